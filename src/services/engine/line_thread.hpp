// Reading a child's output pipe line by line on a thread of its own, in a blocking wait rather
// than on the runtime's reactor: a line then wakes only this thread. On a reactor run by several
// threads, every line woke one runtime thread to handle it and a second one to go on watching.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "services/engine/child_process.hpp"
#include "services/engine/line_reader.hpp"

namespace nuvak::process {

class LineThread {
  public:
    struct Handlers {
        // Each line, in order, on the thread.
        std::function<void(std::string& line)> line;
        LineSplitter::OverlongLine overlong;
        // Every whole line read so far was handed out, on the thread: before it waits for more
        // bytes, and when it stops.
        std::function<void()> drained;
        // The stream ended or could not be read any more, on the thread; never called once
        // stopped.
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

    struct State;

  private:
    explicit LineThread(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace nuvak::process
