// The engine bridge: the engine process, the JSON-lines protocol on its standard input and
// output, and the one way to ask the engine something (send_engine_request).
//
// Requests carry a fresh UUID `id`; the engine answers each with one line repeating it. Lines
// without `id` are events, forwarded to the windows as "sidecar:<type with . turned into _>".
#pragma once

#include <atomic>
#include <boost/asio/experimental/concurrent_channel.hpp>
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

#include "app/runtime.hpp"
#include "services/engine/child_process.hpp"
#include "util/json.hpp"

namespace nuvak {

class AppHandle;

// One line read from the engine.
struct SidecarMessage {
    std::string type;
    std::optional<std::string> id;  // absent or null on events
    json payload;                   // null when absent

    // Strict: repeated keys, a missing or non-text `type`, an `id` other than text or null, and
    // anything that is not one JSON object are refused with the reader's message.
    static std::expected<SidecarMessage, std::string> parse(std::string_view line);
};

// The payload of an error reply; anything else than two texts reads as UNKNOWN / Unknown error.
struct ErrorPayload {
    std::string code;
    std::string message;
    static ErrorPayload from_json(const json& payload);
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
std::expected<std::string, std::string> build_request_line(std::string_view id,
                                                           std::string_view type,
                                                           const std::optional<json>& payload);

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

// The engine's standard input, written one whole line at a time.
class EngineStdin {
  public:
    explicit EngineStdin(process::UniqueFd fd) : fd_(std::move(fd)) {}
    std::expected<void, std::string> write_line(std::string_view line) {
        return process::write_all(fd_.get(), line);
    }

  private:
    process::UniqueFd fd_;
};

// A value behind its own mutex, reference-counted on its own so that reader tasks can hold the
// members they need.
template <class T>
struct Guarded {
    std::mutex mutex;
    T value{};
};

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

    bool is_ready() {
        std::lock_guard l(ready->mutex);
        return ready->value;
    }
};

// Asks the engine. No time-out: waits for the reply or the end of the engine's output.
Task<std::expected<json, SidecarError>> send_engine_request(
    std::shared_ptr<SidecarService> svc, std::string type, std::optional<json> payload,
    std::optional<std::chrono::milliseconds> timeout);

// Starts the engine and its two reader tasks (on the calling task's executor).
Task<std::expected<void, SidecarError>> spawn_engine(std::shared_ptr<SidecarService> svc,
                                                     SpawnConfig config);

// What the stdout reader logs for a line it cannot read: the line is cut, since it may carry
// patient data that no redaction rule recognises.
inline constexpr std::size_t kUnreadableLineLogLimit = 512;

}  // namespace nuvak
