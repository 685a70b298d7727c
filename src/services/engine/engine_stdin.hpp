// The engine's standard input: the one writer of request lines.
#pragma once

#include <boost/asio/experimental/concurrent_channel.hpp>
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
#include "services/engine/engine_protocol.hpp"

namespace nuvak {

using ReplyChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, SidecarMessage)>;

// The engine's standard input. The pipe is non-blocking and written by the runtime, so an
// engine that stops reading can never hold a thread: lines wait in a queue instead. Each line
// goes out whole and lines never interleave; the lines queued while a write is under way leave
// together in the next write. A failed write is reported to the requests of its lines through
// their reply channels (the OS error as the channel's error code).
class EngineStdin : public std::enable_shared_from_this<EngineStdin> {
  public:
    EngineStdin(asio::any_io_executor ex, process::UniqueFd fd);
    EngineStdin(const EngineStdin&) = delete;
    EngineStdin& operator=(const EngineStdin&) = delete;

    // Queues one whole line for the request waiting on `reply`. Fails at once, with the error
    // text, once a write has failed or the input was closed.
    std::expected<void, std::string> enqueue(std::string line, std::shared_ptr<ReplyChannel> reply);
    // Takes back the line of `reply` unless its write has begun (a request that timed out or
    // was abandoned is then never sent).
    void withdraw(const ReplyChannel* reply);
    // Closes the pipe, so the engine reads the end of its input. Lines not yet written are
    // dropped; their requests fail when the engine's output ends.
    void close();

    // Bytes queued or being written (tests and diagnostics).
    std::size_t backlog();

  private:
    struct Line {
        std::string text;
        std::shared_ptr<ReplyChannel> reply;
    };
    void start_write();  // with mutex_ held
    void write_some();   // with mutex_ held: writes what the pipe takes now, or waits for room
    void finish(boost::system::error_code ec);  // with mutex_ held

    // Held only to change the queue and to write without blocking (the descriptor is
    // non-blocking); waiting for room in the pipe happens on the runtime.
    std::mutex mutex_;
    asio::any_io_executor executor_;
    process::UniqueFd fd_;
    // While the pipe is full: a copy of the descriptor watched for room. It lives only for that
    // wait, so nothing of the runtime outlives it in this object.
    std::shared_ptr<asio::posix::stream_descriptor> waiting_;
    std::deque<Line> queued_;
    std::vector<std::shared_ptr<ReplyChannel>> writing_;  // the lines of the write under way
    std::string out_;                                     // its bytes
    std::size_t sent_ = 0;                                // how many of them went out
    bool busy_ = false;
    std::optional<std::string> broken_;  // why no further line can be written
};

}  // namespace nuvak
