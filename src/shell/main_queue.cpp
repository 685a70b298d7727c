#include "shell/main_queue.hpp"

#include <glib.h>

namespace nuvak::shell {

struct MainQueue::Source {
    GSource base;
    MainQueue* queue;
};

MainQueue* MainQueue::queue_of(GSource* source) {
    return reinterpret_cast<Source*>(source)->queue;
}

MainQueue::MainQueue() : context_(g_main_context_default()) {
    static GSourceFuncs funcs{
        &MainQueue::prepare, &MainQueue::check, &MainQueue::dispatch, nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source_)->queue = this;
    // Answers and events go out before the loop's idle work, at the priority of input events.
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_static_name(source_, "nuvak main queue");
    g_source_attach(source_, context_);
}

MainQueue::~MainQueue() {
    g_source_destroy(source_);
    g_source_unref(source_);
}

void MainQueue::post(std::function<void()> fn) {
    bool was_pending;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
        was_pending = pending_.exchange(true);
    }
    // Already pending: the post that made it so woke the loop, or the loop has still to prepare
    // and will find it. Awake and not yet prepared: it will find this one too.
    if (!was_pending && may_sleep_.load()) g_main_context_wakeup(context_);
}

int MainQueue::prepare(GSource* source, int* timeout) {
    auto* q = queue_of(source);
    *timeout = -1;
    q->may_sleep_.store(true);
    return q->pending_.load();
}

int MainQueue::check(GSource* source) {
    auto* q = queue_of(source);
    q->may_sleep_.store(false);
    return q->pending_.load();
}

int MainQueue::dispatch(GSource* source, int (*)(void*), void*) {
    queue_of(source)->drain();
    return G_SOURCE_CONTINUE;
}

bool MainQueue::clear() const {
    return !draining_ && !pending_.load();
}

void MainQueue::drain() {
    // The whole queue at once, in order; what the batch posts runs in the next dispatch.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        pending_.store(false);
    }
    draining_ = true;
    for (auto& fn : batch) fn();
    draining_ = false;
}

}  // namespace nuvak::shell
