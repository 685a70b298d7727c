// Work handed to the GLib main loop from any thread, run there in the order it was posted.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace nuvak::shell {

class MainQueue {
  public:
    // Runs `fn` on the default main context after everything posted before it.
    void post(std::function<void()> fn);

    MainQueue() = default;
    // A wake-up still pending is taken back: it would otherwise run on a queue that is gone.
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

  private:
    // One wake-up drains the whole queue: separate idle sources would not keep the order.
    static int drain(void* self);

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    unsigned source_ = 0;  // the pending wake-up, 0 when none
};

}  // namespace nuvak::shell
