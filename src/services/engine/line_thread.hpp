// Reading a child's output pipe line by line on a thread of its own, in a blocking wait rather
// than on the runtime's reactor: a line then wakes only this thread. On a reactor run by several
// threads, every line woke one runtime thread to handle it and a second one to go on watching.
//
// A thread that waits for something the lines will bring may read them itself instead
// (wait_reading): while it waits, whichever waiting thread holds the reading role reads and hands
// on every line, so the line it waits for wakes only that thread. The role passes between
// waiting threads without a wake-up; the pipe's own thread takes it back once it has been left
// unheld for a while (kTakeBackAfter) or when a waiting thread is not the only one awaiting a
// line, and gives it up once the last awaited line was answered while a thread waits, so a
// caller that asks and waits again and again soon reads its answers itself.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "services/engine/child_process.hpp"
#include "services/engine/line_reader.hpp"

namespace nuvak::process {

// How long the reading role must stay unheld before the pipe's own thread takes it back: the
// longest a line waits when no thread reads.
inline constexpr std::chrono::milliseconds kTakeBackAfter{2};

class LineThread {
  public:
    struct Handlers {
        // Each line, in order, on the thread that holds the reading role. True when the line
        // answered the last thing awaited: a waiting thread may read the next lines itself.
        std::function<bool(std::string& line)> line;
        LineSplitter::OverlongLine overlong;
        // The stream ended or could not be read any more, on the thread that found it; never
        // called once stopped.
        std::function<void()> end;
        // Called by stop() on the stopping thread: to end a wait inside a handler.
        std::function<void()> stopping;
    };

    // Starts reading `fd` at once on a thread called `name` (at most 15 bytes, as the system
    // shows it). The error is the OS error (errno).
    static std::expected<std::shared_ptr<LineThread>, int> start(UniqueFd fd, Handlers handlers,
                                                                 const char* name);

    // Stops and waits for the thread.
    ~LineThread();
    LineThread(const LineThread&) = delete;
    LineThread& operator=(const LineThread&) = delete;

    // Wakes the thread from its wait for bytes and lets it end without handing on another line;
    // a handler running now finishes first. The pipe stays open until the thread has ended.
    void stop();
    // Whether the thread has done its work (it may still be returning).
    bool finished() const;

    // Returns once `done()` holds, reading and handing on lines on the calling thread while no
    // other thread reads and `alone()` holds (nothing but its own line is awaited; else the pipe's
    // thread reads them, beside the caller); or early, without `done()`, once the stream ended or
    // stop() was called. `done()` is tested between lines and after wake_waiters().
    void wait_reading(const std::function<bool()>& done, const std::function<bool()>& alone = {});
    // What a wait_reading() waits for may have changed (from any thread).
    void wake_waiters();

    struct State;

  private:
    explicit LineThread(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace nuvak::process
