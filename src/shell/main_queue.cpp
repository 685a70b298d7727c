#include "shell/main_queue.hpp"

#include <glib.h>

namespace nuvak::shell {

void MainQueue::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    if (source_ == 0)
        source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

MainQueue::~MainQueue() {
    std::lock_guard lock(mutex_);
    if (source_ != 0) g_source_remove(source_);
}

int MainQueue::drain(void* self) {
    auto* q = static_cast<MainQueue*>(self);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(q->mutex_);
        batch.swap(q->queue_);
        q->source_ = 0;
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
}

}  // namespace nuvak::shell
