// The lane the shells hand page calls to: one thread of its own, one call at a time, in the order
// the calls arrived. A synchronous command may wait on another process (the keychain asks the
// Secret Service, which can sit behind an unlock prompt); on this lane that wait holds only later
// calls, never the main loop that draws the windows and delivers answers and events.
#pragma once

#include <semaphore.h>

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

    // One count per call handed over (and one for the stop): a post wakes the lane only when it
    // sleeps, with one system call each side. A condition variable hands the queue's mutex back
    // to the woken lane marked as contended, so every call paid a third for its unlock.
    sem_t ready_;
    std::mutex mutex_;  // the queue; never waited on for long
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;  // started once the members it reads exist
};

}  // namespace nuvak::shell
