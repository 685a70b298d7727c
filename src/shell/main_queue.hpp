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

  private:
    // One wake-up drains the whole queue: separate idle sources would not keep the order.
    static int drain(void* self);

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
};

}  // namespace nuvak::shell
