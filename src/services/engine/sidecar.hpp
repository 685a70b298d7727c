// The engine bridge: the engine process, the JSON-lines protocol on its standard input and
// output, and the one way to ask the engine something (send_engine_request).
//
// Requests carry a fresh UUID `id`; the engine answers each with one line repeating it. Lines
// without `id` are events, forwarded to the windows as "sidecar:<type with . turned into _>".
#pragma once

#include <atomic>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/runtime.hpp"
#include "services/engine/child_process.hpp"
#include "util/json.hpp"

namespace nuvak {

class AppHandle;

// One line read from the engine.
struct SidecarMessage {
    std::string type;
    std::optional<std::string> id;  // absent or null on events
    ordered_json payload;           // null when absent; the engine's member order kept

    // Strict: repeated keys, a missing or non-text `type`, an `id` other than text or null, and
    // anything that is not one JSON object are refused with the reader's message.
    static std::expected<SidecarMessage, std::string> parse(std::string_view line);
};

// A reader's message without the input it quotes (the text nlohmann calls "last read", and a
// quoted key or value), for the log: an engine line may carry patient data.
std::string reason_without_input(std::string_view error);

// The id that opens a reply line, `{"id":"<id>"`, read from the line's first bytes only; none when
// the line does not start that way or the id is not a plain one (letters, digits, "-", "_", at
// most kReplyIdMaxBytes). Used for lines too long to read: nothing else of them is parsed.
inline constexpr std::size_t kReplyIdMaxBytes = 64;
std::optional<std::string> reply_id_at_start(std::string_view line);

// What a request whose reply line was too long to read fails with.
inline constexpr std::string_view kReplyTooLargeCode = "REPLY_TOO_LARGE";
inline constexpr std::string_view kReplyTooLargeMessage =
    "Motor yanıtı {} MiB sınırını aştı, okunmadı";

// The payload of an error reply; anything else than two texts reads as UNKNOWN / Unknown error.
struct ErrorPayload {
    std::string code;
    std::string message;
    static ErrorPayload from_json(const ordered_json& payload);
};

struct SidecarError {
    enum class Kind { NotRunning, SpawnFailed, SendFailed, Remote, ChannelClosed, Timeout };
    Kind kind = Kind::NotRunning;
    std::string text;              // SpawnFailed / SendFailed detail; Timeout: message type
    std::string code;              // Remote
    std::string message;           // Remote
    std::uint64_t elapsed_ms = 0;  // Timeout

    static SidecarError not_running() { return {Kind::NotRunning}; }
    static SidecarError spawn_failed(std::string t) { return {Kind::SpawnFailed, std::move(t)}; }
    static SidecarError send_failed(std::string t) { return {Kind::SendFailed, std::move(t)}; }
    static SidecarError remote(std::string c, std::string m) {
        return {Kind::Remote, {}, std::move(c), std::move(m)};
    }
    static SidecarError channel_closed() { return {Kind::ChannelClosed}; }
    static SidecarError timeout(std::string type, std::uint64_t ms) {
        return {Kind::Timeout, std::move(type), {}, {}, ms};
    }
    bool operator==(const SidecarError&) const = default;
};

// The display text ("Sidecar not running", "Sidecar returned error: [CODE] message", ...).
std::string format_sidecar_error(const SidecarError& error);
// The same text as a JSON string: the error value of commands that pass engine failures on.
json sidecar_error_to_string(const SidecarError& error);

// A fresh version-4 UUID, lower-case and hyphenated.
std::string new_request_id();

// The request line: compact JSON with keys id, type and (only when given) payload, plus "\n".
// Fails with the serialiser's message (text that is not UTF-8).
std::expected<std::string, std::string> build_request_line(
    std::string_view id, std::string_view type, const std::optional<ordered_json>& payload);

// "sidecar:" + type with every "." turned into "_".
std::string sidecar_event_name(std::string_view type);

using ReplyChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, SidecarMessage)>;

struct PendingRequest {
    std::uint64_t generation = 0;
    std::shared_ptr<ReplyChannel> reply;  // closing it fails the waiter with ChannelClosed
};

// What the engine is started with; kept for restarts.
struct SpawnConfig {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;  // in the order added
    AppHandle* app = nullptr;  // events and the shared state; none in tests of the bare bridge
};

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

// A value behind its own mutex, reference-counted on its own so that reader tasks can hold the
// members they need.
template <class T>
struct Guarded {
    std::mutex mutex;
    T value{};
};

// The engine bridge's state. Lock rule:
// - Each Guarded member has its own std::mutex, held only to read, swap or change that member:
//   never across a co_await, never while writing to the engine (EngineStdin queues the line and
//   keeps its own lock), and never two at once, so no lock order exists to get wrong.
// - `exited` is set only while `pending`'s mutex is held (the stdout reader's end of output), and
//   `engine_generation` is read under it when a request registers, so a request either sees the
//   engine gone or is failed by that same clean-up. spawn_engine clears `exited` and raises the
//   generation without that lock, before the new engine's input is published.
// - `restart_lock` is the one lock held across awaits: by a restart and over an automation run's
//   request. `restart_epoch`, `restart_deferred` and `respawn_failed` are atomics read and changed
//   on their own; `pending_packages` is one more Guarded member under the first rule.
class SidecarService {
  public:
    std::shared_ptr<Guarded<std::shared_ptr<EngineStdin>>> stdin_slot =
        std::make_shared<Guarded<std::shared_ptr<EngineStdin>>>();
    std::shared_ptr<Guarded<std::map<std::string, PendingRequest>>> pending =
        std::make_shared<Guarded<std::map<std::string, PendingRequest>>>();
    std::shared_ptr<Guarded<std::shared_ptr<process::ChildProcess>>> child_slot =
        std::make_shared<Guarded<std::shared_ptr<process::ChildProcess>>>();
    std::shared_ptr<Guarded<bool>> ready = std::make_shared<Guarded<bool>>();
    std::shared_ptr<std::atomic<bool>> exited = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> engine_generation =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<Guarded<std::optional<SpawnConfig>>> spawn_config =
        std::make_shared<Guarded<std::optional<SpawnConfig>>>();
    AsyncMutex restart_lock;
    std::atomic<std::uint64_t> restart_epoch{0};
    std::atomic<bool> restart_deferred{false};
    // The packages changed since the engine last started whose change waits for the restart
    // (a run, the HBYS session or the consultation watch holds it off), in order of change.
    std::shared_ptr<Guarded<std::vector<std::string>>> pending_packages =
        std::make_shared<Guarded<std::vector<std::string>>>();
    // The last restart stopped the engine but could not start a new one.
    std::atomic<bool> respawn_failed{false};

    bool is_ready() {
        std::lock_guard l(ready->mutex);
        return ready->value;
    }
};

// Asks the engine and waits for its reply. With a time-out the request fails with `Timeout` once
// that time has passed since the call, the time its line waited to be written included; without
// one it waits until the engine answers or its output ends.
Task<std::expected<ordered_json, SidecarError>> send_engine_request(
    std::shared_ptr<SidecarService> svc, std::string type, std::optional<ordered_json> payload,
    std::optional<std::chrono::milliseconds> timeout);

// Starts the engine and its two reader tasks (on the calling task's executor).
Task<std::expected<void, SidecarError>> spawn_engine(std::shared_ptr<SidecarService> svc,
                                                     SpawnConfig config);

// How long an engine whose input was closed may take to end before its process group is killed.
inline constexpr std::chrono::milliseconds kEngineExitGrace{7000};

// Takes the engine's input and process out of their slots, closes the input (the engine reads its
// end and is expected to exit) and waits up to kEngineExitGrace; an engine still running then is
// killed with its whole process group, after a warning line with `kill_warning`, and reaped.
Task<void> stop_engine(std::shared_ptr<SidecarService> svc, std::string kill_warning);

// What the stdout reader logs for a line it cannot read: the line is cut, since it may carry
// patient data that no redaction rule recognises.
inline constexpr std::size_t kUnreadableLineLogLimit = 512;

}  // namespace nuvak
