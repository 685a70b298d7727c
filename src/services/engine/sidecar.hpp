// The engine bridge: the engine process, the JSON-lines protocol on its standard input and
// output, and the one way to ask the engine something (send_engine_request).
//
// Requests carry a fresh UUID `id`; the engine answers each with one line repeating it. Lines
// without `id` are events: published to the observers registered at setup and forwarded to the
// windows as "sidecar:<type with . turned into _>" (an automation run's only while its doctor's
// scope lives: engine_runs.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/runtime.hpp"
#include "services/engine/child_process.hpp"
#include "services/engine/engine_protocol.hpp"
#include "services/engine/engine_reply.hpp"
#include "services/engine/engine_runs.hpp"
#include "services/engine/engine_stdin.hpp"
#include "services/engine/running_automations.hpp"
#include "services/engine/start_gate.hpp"
#include "util/json.hpp"

namespace nuvak {

class AppHandle;
class SidecarRestarts;

// What the engine is started with; kept for restarts.
struct SpawnConfig {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;  // in the order added
    AppHandle* app = nullptr;  // window events; none in tests of the bare bridge
};

// The engine bridge's state, reached through its methods and by the four friends below, which
// start, ask and stop the engine and keep its restarts: they reach its slots (input, pending
// table, child, readiness, end mark, generation) directly, under the lock rule below. Lock rule:
// - Each guarded member has its own std::mutex, held only to read, swap or change that member:
//   never across a co_await, never while writing to the engine (EngineStdin queues the line and
//   keeps its own lock), never while an observer runs, and never two at once, so no lock order
//   exists to get wrong. A request's caller is completed with no lock held (engine_reply.hpp).
// - The engine's output ending is recorded only while the pending requests' mutex is held, and
//   the generation is read under it when a request registers, so a request either sees the
//   engine gone or is failed by that same clean-up. spawn_engine clears the mark and raises the
//   generation without that lock, before the new engine's input is published.
// - The restart hold is the one lock held across awaits: by a restart and over an automation
//   run's request. The rest of the restart bookkeeping lives in SidecarRestarts
//   (sidecar_restarts.hpp), which only the restart and spawn code reach.
class SidecarService {
  public:
    SidecarService();
    ~SidecarService();
    SidecarService(const SidecarService&) = delete;
    SidecarService& operator=(const SidecarService&) = delete;

    // An event line (one without `id`), on the stdout reader's thread, in the engine's order and
    // before the windows get it. Observers must not block: hand slow work elsewhere.
    using EventObserver = std::function<void(const SidecarMessage&)>;
    // An engine's output ended (it exited or its pipe broke), after its waiting requests failed.
    using OutputEndObserver = std::function<void()>;

    // Registered at setup. An engine already running keeps the observers it was started with;
    // the next one started hears every observer registered so far.
    void on_event(EventObserver observer);
    void on_output_end(OutputEndObserver observer);
    // What an engine's reader is started with.
    struct Observers {
        std::vector<EventObserver> events;
        std::vector<OutputEndObserver> output_end;
    };

    // The child: whether it said "engine.ready", whether the output of the latest engine
    // ended, how many engines were started, its process (kept after it ends, for restarts).
    bool is_ready();
    bool has_exited() const;
    std::uint64_t generation() const;
    std::shared_ptr<process::ChildProcess> child();
    // Requests waiting for a reply, and the bytes waiting to be written to the engine.
    std::size_t pending_requests();
    std::size_t input_backlog();
    // Publishes an engine's input (spawn_engine does; a bare pipe where no process is wanted).
    void attach_input(std::shared_ptr<EngineStdin> input);
    // Takes the input out and closes it: the engine reads the end of its input.
    void close_input();

    // Restarts. While a hold is kept no restart stops the engine (an automation run keeps one
    // over its request; a restart keeps one while it works).
    Task<AsyncMutex::Guard> hold_restarts();
    bool restarts_held() const;

    // Automation runs open in the engine: raised by the run command, read by the consultation
    // poll (which defers while one is open).
    RunningAutomations& running_automations() { return *running_; }
    // One unit of that count, held for a run's life.
    RunningAutomations::Mark mark_run_open() { return RunningAutomations::Mark(running_); }
    // The runs asked of the engine and the doctor each is for: their events reach the windows
    // only while that doctor's scope lives.
    EngineRuns& runs() { return *runs_; }
    // Whether the engine started last is not the tests' stand-in: the stand-in is the one
    // started with a scenario or a request log of its own in its environment (set for it, or
    // inherited from the application), as the browser rig and the native tests start it.
    bool runs_real_engine() const { return real_engine_->load(); }

    // The engine's first start when it waits for the window's first paint (setup holds it): a
    // request that finds no engine starts it then and goes on once it has started.
    EngineStartGate& first_start() { return first_start_; }

  private:
    friend void start_engine_request(std::shared_ptr<SidecarService>, std::string,
                                     std::optional<ordered_json>,
                                     std::optional<std::chrono::milliseconds>, EngineReplyHandler);
    friend Task<std::expected<void, SidecarError>> spawn_engine(std::shared_ptr<SidecarService>,
                                                                SpawnConfig);
    friend Task<void> stop_engine(std::shared_ptr<SidecarService>, std::string);
    friend SidecarRestarts& restarts_of(SidecarService&);

    std::shared_ptr<Guarded<std::shared_ptr<EngineStdin>>> stdin_slot_ =
        std::make_shared<Guarded<std::shared_ptr<EngineStdin>>>();
    std::shared_ptr<PendingTable> pending_ = std::make_shared<PendingTable>();
    std::shared_ptr<Guarded<std::shared_ptr<process::ChildProcess>>> child_slot_ =
        std::make_shared<Guarded<std::shared_ptr<process::ChildProcess>>>();
    std::shared_ptr<Guarded<bool>> ready_ = std::make_shared<Guarded<bool>>();
    std::shared_ptr<std::atomic<bool>> exited_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> real_engine_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> engine_generation_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    // Copied into each engine's reader when it starts.
    Guarded<std::shared_ptr<const Observers>> observers_{std::make_shared<const Observers>()};
    AsyncMutex restart_lock_;
    std::unique_ptr<SidecarRestarts> restarts_;
    std::shared_ptr<RunningAutomations> running_ = std::make_shared<RunningAutomations>();
    std::shared_ptr<EngineRuns> runs_ = std::make_shared<EngineRuns>();
    EngineStartGate first_start_;
};

// Asks the engine and waits for its reply. With a time-out the request fails with `Timeout` once
// that time has passed since the call, the time its line waited to be written included; without
// one it waits until the engine answers or its output ends. A request made while the engine's
// first start is held (first_start) starts it and is sent once it has started.
Task<EngineReply> send_engine_request(std::shared_ptr<SidecarService> svc, std::string type,
                                      std::optional<ordered_json> payload,
                                      std::optional<std::chrono::milliseconds> timeout);

// The same request for any completion token. The stdout reader never runs a caller's completion:
// it hands it to the runtime, which runs it on the caller's own executor, so a caller that is not
// a task (a thread waiting on a future) is completed on a runtime thread.
void start_engine_request(std::shared_ptr<SidecarService> svc, std::string type,
                          std::optional<ordered_json> payload,
                          std::optional<std::chrono::milliseconds> timeout,
                          EngineReplyHandler handler);

template <asio::completion_token_for<void(EngineReply)> Token>
auto async_engine_request(std::shared_ptr<SidecarService> svc, std::string type,
                          std::optional<ordered_json> payload,
                          std::optional<std::chrono::milliseconds> timeout, Token&& token) {
    return asio::async_initiate<Token, void(EngineReply)>(
        [](EngineReplyHandler handler, std::shared_ptr<SidecarService> svc, std::string type,
           std::optional<ordered_json> payload, std::optional<std::chrono::milliseconds> timeout) {
            start_engine_request(std::move(svc), std::move(type), std::move(payload), timeout,
                                 std::move(handler));
        },
        token, std::move(svc), std::move(type), std::move(payload), timeout);
}

// Starts the engine, its stdout reader's thread and its stderr reader task (on the calling
// task's executor, which also runs what the stdout reader hands on).
Task<std::expected<void, SidecarError>> spawn_engine(std::shared_ptr<SidecarService> svc,
                                                     SpawnConfig config);

// How long an engine whose input was closed may take to end before its process group is killed.
inline constexpr std::chrono::milliseconds kEngineExitGrace{7000};

// Takes the engine's input and process out of their slots, closes the input (the engine reads its
// end and is expected to exit) and waits up to kEngineExitGrace; an engine still running then is
// killed with its whole process group, after a warning line with `kill_warning`, and reaped.
Task<void> stop_engine(std::shared_ptr<SidecarService> svc, std::string kill_warning);

}  // namespace nuvak
