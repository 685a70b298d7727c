// The engine's standard input: the one writer of request lines.
#pragma once

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "services/engine/child_process.hpp"

namespace nuvak {

// The request a queued line belongs to: told when its line cannot be written.
class ReplyWaiter {
  public:
    // Called at most once, with the writer's lock held: it must not call back into the writer.
    virtual void write_failed(boost::system::error_code ec) = 0;

  protected:
    ~ReplyWaiter() = default;
};

// The engine's standard input. The pipe is non-blocking and written by whoever queues a line, so
// an engine that stops reading can never hold a thread: lines wait in a queue instead while the
// runtime waits for room. Each line goes out whole and lines never interleave. A line queued
// while the writer is idle goes out at once; the lines queued while a write waits for room, or
// until the runtime has run what waited for it when a write went out, leave together in the
// next write. A failed write is reported to the requests of its lines (the OS error as the error
// code).
class EngineStdin : public std::enable_shared_from_this<EngineStdin> {
  public:
    EngineStdin(asio::any_io_executor ex, process::UniqueFd fd);
    EngineStdin(const EngineStdin&) = delete;
    EngineStdin& operator=(const EngineStdin&) = delete;

    // Queues one whole line for the request `waiter`. Fails at once, with the error text, once a
    // write has failed or the input was closed.
    std::expected<void, std::string> enqueue(std::string line, std::shared_ptr<ReplyWaiter> waiter);
    // Takes back the line of `waiter` unless its write has begun (a request that timed out or was
    // abandoned is then never sent).
    void withdraw(const ReplyWaiter* waiter);
    // Closes the pipe, so the engine reads the end of its input. Lines not yet written are
    // dropped; their requests fail when the engine's output ends.
    void close();

    // Bytes queued or being written (tests and diagnostics).
    std::size_t backlog();
    // The runtime that waits for room in the pipe.
    const asio::any_io_executor& executor() const { return executor_; }
    // The runtime is ending: the descriptor it watches goes now, while the runtime still exists.
    void leave_runtime();

  private:
    struct Line {
        std::string text;
        std::shared_ptr<ReplyWaiter> waiter;
    };
    void start_write();  // with mutex_ held
    void write_some();   // with mutex_ held: writes what the pipe takes now, or waits for room
    void finish(boost::system::error_code ec);  // with mutex_ held

    // Held only to change the queue and to write without blocking (the descriptor is
    // non-blocking); waiting for room in the pipe happens on the runtime.
    std::mutex mutex_;
    asio::any_io_executor executor_;
    process::UniqueFd fd_;
    // A copy of the descriptor that the runtime watches for room, made the first time the pipe
    // is full and kept, so that it is registered with the runtime once for the input's life.
    std::optional<asio::posix::stream_descriptor> room_;
    std::deque<Line> queued_;
    std::vector<std::shared_ptr<ReplyWaiter>> writing_;  // the lines of the write under way
    std::string out_;                                    // its bytes
    std::size_t sent_ = 0;                               // how many of them went out
    bool busy_ = false;
    std::optional<std::string> broken_;  // why no further line can be written
};

}  // namespace nuvak
