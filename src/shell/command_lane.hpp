// The lane the shells hand page calls to: one thread of its own, one call at a time, in the order
// the calls arrived. A synchronous command may wait on another process (the keychain asks the
// Secret Service, which can sit behind an unlock prompt); on this lane that wait holds only later
// calls, never the main loop that draws the windows and delivers answers and events.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace nuvak::shell {

class CommandLane {
  public:
    CommandLane();
    // Runs every call already handed over, then ends the thread: a call the page made (a settings
    // save) is never dropped at exit.
    ~CommandLane();
    CommandLane(const CommandLane&) = delete;
    CommandLane& operator=(const CommandLane&) = delete;

    void post(std::function<void()> fn);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the members it reads exist
};

}  // namespace nuvak::shell
