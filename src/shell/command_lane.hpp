// The lane the shells hand page calls to: one thread of its own, one call at a time, in the order
// the calls arrived. A synchronous command may wait on another process (the keychain asks the
// Secret Service, which can sit behind an unlock prompt); on this lane that wait holds only later
// calls, never the main loop that draws the windows and delivers answers and events.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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

    // True when the lane had nothing to run or running: the call starts at once.
    bool post(std::function<void()> fn);

  private:
    void run();

    // One count per call handed over (and one for the stop): a post wakes the lane only when it
    // sleeps, with one system call each side. A condition variable hands the queue's mutex back
    // to the woken lane marked as contended, so every call paid a third for its unlock.
    sem_t ready_;
    std::mutex mutex_;  // the queue; never waited on for long
    std::deque<std::function<void()>> queue_;
    std::size_t unfinished_ = 0;  // calls handed over and not yet run to their end
    bool stopping_ = false;
    std::thread thread_;  // started once the members it reads exist
};

// How long the main thread waits for the answer of a call it handed to an idle lane: long enough
// for the lane to wake and run a command that answers from memory, short against a frame.
inline constexpr std::chrono::microseconds kQuickAnswer{100};

// A page call's answer on its way from the command lane to the main thread. The main thread hands
// the call to an idle lane and waits a moment (kQuickAnswer) for its answer, which it then sends
// itself, with no turn of the main loop between; a call the lane passes on (to another lane, to a
// task) or whose answer comes later is answered through the main queue as any other.
class AnswerSlot {
  public:
    // Any thread, once per call. True: the waiting main thread takes `text`; false: `text` is left
    // as it was, for the caller to deliver.
    bool offer(std::string& text);
    // The lane: the call has left it, answered or passed on; the main thread waits no longer.
    void left_lane();
    // The main thread, once: waits while the call is on the lane and unanswered, at most `limit`
    // (none: it only looks). The answer when it came in time; nothing: it comes the other way.
    std::optional<std::string> wait(std::chrono::nanoseconds limit);

  private:
    enum State : int { kWaiting, kAnswered, kLeft, kGivenUp };
    std::atomic<int> state_{kWaiting};
    std::atomic<bool> sleeping_{false};  // the main thread sleeps on state_ (or is about to)
    std::string text_;                   // the main thread's once the state is kAnswered
};

}  // namespace nuvak::shell
