// nuvak-invoke: a test-only, window-less runner of the program's commands.
//
// It starts exactly as the application does (same start-up sequence, same environment: HOME,
// XDG folders, NUVAK_DATA_DIR, and the same setup hook, which starts the engine from the
// resource folder beside the executable; there is no window to give an icon), then reads one JSON
// request per line on standard input and writes one JSON line per answer and per event on standard
// output:
//
//   {"id": 1, "cmd": "file_exists", "args": {"filePath": "/tmp"}}
//       → {"id":1,"cmd":"file_exists","ok":true,"value":true}
//       → {"id":1,"cmd":"x","ok":false,"error":"Command x not found"}
//   every event, as it is emitted:     {"event":"usage:queued","payload":{...}}
//   {"id": 2, "waitEvent": "sidecar:engine_ready", "timeoutMs": 30000}
//       holds further requests until that event has been emitted (each wait consumes one
//       emission, earlier ones count) → {"id":2,"waitEvent":"…","ok":true,"value":<payload>}
//   {"id": 3, "emit": "name", "payload": …}   emits an event through the application handle
//
// "id" is optional and echoed unchanged; "args" is an object, {} when left out; "timeoutMs" a
// whole number of milliseconds up to a day, 10000 when left out; "window" sets the calling
// window's label (default "main"). Synchronous commands run on the main thread, asynchronous
// ones on the runtime, as in the application. At the end of input the runner waits for the
// answers still due and exits cleanly (crash marker removed); SIGTERM, SIGINT and SIGHUP exit
// cleanly at once.
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/key_startup.hpp"
#include "app/setup.hpp"
#include "app/startup.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "services/keys/keyring.hpp"
#include "util/json.hpp"
#include "util/posix.hpp"

namespace nuvak {
namespace {

using Clock = std::chrono::steady_clock;

// Whole lines to standard output, one writer at a time.
class Output {
  public:
    void line(const ordered_json& value) {
        std::string text = util::dump_safe(value);
        text.push_back('\n');
        std::lock_guard l(m_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

  private:
    std::mutex m_;
};

// Everything the main thread waits for: request lines, end of input, an exit request, events.
class Hub {
  public:
    void push_line(std::string line) {
        std::lock_guard l(m_);
        lines_.push_back(std::move(line));
        cv_.notify_all();
    }
    void set_eof() {
        std::lock_guard l(m_);
        eof_ = true;
        cv_.notify_all();
    }
    void request_exit(int code) {
        std::lock_guard l(m_);
        if (!exit_code_) exit_code_ = code;
        cv_.notify_all();
    }
    void record_event(const std::string& name, const ordered_json& payload) {
        std::lock_guard l(m_);
        auto& q = events_[name];
        q.push_back(payload);
        if (q.size() > kKeptPerEvent) q.pop_front();
        cv_.notify_all();
    }
    void call_started() {
        std::lock_guard l(m_);
        ++in_flight_;
    }
    void call_answered() {
        std::lock_guard l(m_);
        --in_flight_;
        cv_.notify_all();
    }

    // The next request line; nothing once an exit was asked for, or at end of input after the
    // last answer went out.
    std::optional<std::string> next_line() {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return exit_code_ || !lines_.empty() || (eof_ && in_flight_ == 0); });
        if (exit_code_ || lines_.empty()) return std::nullopt;
        auto line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

    enum class WaitEnd { Seen, TimedOut, Exiting };
    WaitEnd wait_event(const std::string& name, Clock::time_point deadline, ordered_json& payload) {
        std::unique_lock l(m_);
        bool done = cv_.wait_until(l, deadline, [&] {
            return exit_code_ || (events_.contains(name) && !events_[name].empty());
        });
        if (exit_code_) return WaitEnd::Exiting;
        if (!done) return WaitEnd::TimedOut;
        payload = std::move(events_[name].front());
        events_[name].pop_front();
        return WaitEnd::Seen;
    }

    int exit_code() {
        std::lock_guard l(m_);
        return exit_code_.value_or(0);
    }

  private:
    static constexpr size_t kKeptPerEvent = 1000;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::string> lines_;
    bool eof_ = false;
    std::optional<int> exit_code_;
    int in_flight_ = 0;
    std::map<std::string, std::deque<ordered_json>> events_;
};

// The setup hook's view of a runner without windows.
class NoWindows : public SetupTarget {
  public:
    bool has_window(std::string_view) const override { return false; }
    std::expected<void, IconError> set_window_icon(std::string_view,
                                                   std::span<const std::uint8_t>) override {
        return std::unexpected(IconError{IconError::Stage::Set, "no window"});
    }
    // No window paints: what waits for a first paint goes on at once.
    void after_first_paint(std::function<void()> fn) override { fn(); }
};

class HeadlessApp : public AppHandle {
  public:
    HeadlessApp(std::shared_ptr<AppState> state, Output& out, Hub& hub)
        : state_(std::move(state)), out_(out), hub_(hub) {}

    void emit(std::string_view event, const ordered_json& payload) override {
        if (!is_valid_event_name(event)) return;
        try {
            (void)payload.dump();  // an event that cannot be written is refused, as in the shell
        } catch (const ordered_json::exception&) {
            return;
        }
        std::string name(event);
        out_.line({{"event", name}, {"payload", payload}});
        hub_.record_event(name, payload);
    }
    AppState& state() override { return *state_; }
    Runtime& runtime() override { return runtime_; }
    void restart(const std::filesystem::path& executable) override {
        out_.line({{"restart", executable.string()}});
        hub_.request_exit(0);
    }
    void exit(int code) override { hub_.request_exit(code); }

  private:
    std::shared_ptr<AppState> state_;
    Output& out_;
    Hub& hub_;
    Runtime runtime_;
};

void read_input(Hub& hub) {
    std::string pending;
    char buf[65536];
    for (;;) {
        auto n = util::posix::read_some(STDIN_FILENO, buf, sizeof buf);
        if (!n || *n == 0) break;
        pending.append(buf, *n);
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            hub.push_line(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    if (!pending.empty()) hub.push_line(std::move(pending));
    hub.set_eof();
}

constexpr std::uint64_t kLongestWaitMs = 24ull * 60 * 60 * 1000;

// The id of a line the strict reader refused (nested too deep, a broken member elsewhere), when
// the line is shaped as one object with one readable "id": the caller can then match the refusal.
ordered_json readable_id(std::string_view line) {
    auto members = util::object_members(line);
    if (!members) return nullptr;
    std::optional<ordered_json> id;
    for (const auto& [key, text] : *members) {
        if (key != "id") continue;
        auto value = util::parse_strict_ordered(text);
        // An id repeated with the same value still names one caller; two different ids none.
        if (!value || (id && *id != *value)) return nullptr;
        id = std::move(*value);
    }
    return id.value_or(nullptr);
}

// A wait's time limit: a whole number of milliseconds up to a day (10 s when left out).
std::optional<std::chrono::milliseconds> wait_limit(const ordered_json& req) {
    auto it = req.find("timeoutMs");
    if (it == req.end()) return std::chrono::milliseconds(10000);
    if (!it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto ms = it->get<std::uint64_t>();
        if (ms > kLongestWaitMs) return std::nullopt;
        return std::chrono::milliseconds(ms);
    }
    auto ms = it->get<std::int64_t>();
    if (ms < 0 || ms > static_cast<std::int64_t>(kLongestWaitMs)) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

void handle(const std::string& line, Dispatcher& dispatcher, HeadlessApp& app, Output& out,
            Hub& hub) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    // Read in the line's order, as a page's call is: arguments and payloads keep their members'.
    auto parsed = util::parse_strict_ordered(line);
    if (!parsed || !parsed->is_object()) {
        out.line({{"id", readable_id(line)},
                  {"ok", false},
                  {"error", "invalid request line: " +
                                (parsed ? std::string("not an object") : parsed.error())}});
        return;
    }
    const ordered_json& req = *parsed;
    ordered_json id = req.contains("id") ? req["id"] : ordered_json(nullptr);

    if (auto it = req.find("waitEvent"); it != req.end() && it->is_string()) {
        std::string name = it->get<std::string>();
        auto limit = wait_limit(req);
        if (!limit) {
            out.line({{"id", id},
                      {"waitEvent", name},
                      {"ok", false},
                      {"error", fmt::format("invalid request line: \"timeoutMs\" is not a whole "
                                            "number of milliseconds from 0 to {}",
                                            kLongestWaitMs)}});
            return;
        }
        ordered_json payload;
        switch (hub.wait_event(name, Clock::now() + *limit, payload)) {
            case Hub::WaitEnd::Seen:
                out.line({{"id", id}, {"waitEvent", name}, {"ok", true}, {"value", payload}});
                break;
            case Hub::WaitEnd::TimedOut:
                out.line({{"id", id},
                          {"waitEvent", name},
                          {"ok", false},
                          {"error", "timed out waiting for event " + name}});
                break;
            case Hub::WaitEnd::Exiting:
                break;
        }
        return;
    }
    if (auto it = req.find("emit"); it != req.end() && it->is_string()) {
        app.emit(it->get<std::string>(), req.value("payload", ordered_json(nullptr)));
        out.line({{"id", id}, {"emit", *it}, {"ok", true}, {"value", nullptr}});
        return;
    }
    auto cmd = req.find("cmd");
    if (cmd == req.end() || !cmd->is_string()) {
        out.line({{"id", id}, {"ok", false}, {"error", "invalid request line: no \"cmd\" text"}});
        return;
    }

    // As the page bridge: arguments that are not an object are refused, whatever the command.
    auto args = req.find("args");
    if (args != req.end() && !args->is_object()) {
        out.line({{"id", id},
                  {"cmd", *cmd},
                  {"ok", false},
                  {"error", "invalid request line: the arguments are not an object"}});
        return;
    }

    Call call;
    call.name = cmd->get<std::string>();
    call.body = args != req.end() ? *args : ordered_json::object();
    if (auto w = req.find("window"); w != req.end() && w->is_string()) call.window_label = *w;
    call.responder =
        Responder([&out, &hub, id, name = call.name](bool ok, const ordered_json& value) {
            out.line({{"id", id}, {"cmd", name}, {"ok", ok}, {ok ? "value" : "error", value}});
            hub.call_answered();
        });
    hub.call_started();
    Responder responder = call.responder;
    std::string name = call.name;
    if (!dispatcher.invoke_handler(std::move(call)))
        responder.reject(json(Dispatcher::not_found_text(name)));
}

int run(int, char**) {
    std::signal(SIGPIPE, SIG_IGN);  // as the application's entry does
    auto state = start_up();
    if (!state) return state.error().exit_status;

    // Declared before the application, so they outlive its runtime: what is still in flight
    // at the exit (a run's task, its answer, a job on a lane) holds them until the runtime has
    // ended and dropped it.
    Output out;
    // Shared with the input's reader, which is left behind at exit.
    auto hub_kept = std::make_shared<Hub>();
    Hub& hub = *hub_kept;
    NoWindows no_windows;
    std::optional<Dispatcher> dispatcher;
    HeadlessApp app(std::move(*state), out, hub);
    dispatcher.emplace(app);

    asio::signal_set signals(app.runtime().io(), SIGTERM, SIGINT, SIGHUP);
    signals.async_wait([&hub](const boost::system::error_code& ec, int) {
        if (!ec) hub.request_exit(0);
    });

    // Standard input may be a pipe or a file; a plain thread reads either. It is left behind at
    // exit, blocked in read().
    std::thread([hub_kept] { read_input(*hub_kept); }).detach();

    // The background tasks the window's setup hook starts: the engine, and the alarm loop.
    setup_app(no_windows, app, {}, app.state().sidecar, app.state().alarms);

    while (auto line = hub.next_line()) handle(*line, *dispatcher, app, out, hub);

    // The lanes' jobs end first: the device key's late check may still stop the start, and a
    // keychain that answers gets its key files written. A keychain found silent holds no exit:
    // its waits end first. One not yet found silent is found so within the answer limit, and
    // from then on answers at once.
    if (KeychainInflight::process_wide()->silent()) quit_keychain_waits();
    app.runtime().drain(Lane::keychain);
    quit_keychain_waits();
    app.runtime().drain(Lane::storage);
    int code = hub.exit_code();
    signals.cancel();
    end_engine_at_exit(app.state(), app.runtime());
    app.runtime().shutdown();
    if (!startup::device_key_stopped()) remove_crash_marker();
    return code;
}

}  // namespace
}  // namespace nuvak

int main(int argc, char** argv) {
    int code = nuvak::run(argc, argv);
    std::fflush(stdout);
    // The input reader may still be blocked in read(); end without waiting for it.
    std::_Exit(code);
}
