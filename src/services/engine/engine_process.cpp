// The engine's process and its two readers: standard output carries replies and events and is
// read on a thread of its own, standard error is relayed to the log by a runtime task.
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <cstdlib>

#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "services/engine/bridge_shutdown.hpp"
#include "services/engine/line_reader.hpp"
#include "services/engine/line_thread.hpp"
#include "services/engine/sidecar.hpp"
#include "services/engine/sidecar_restarts.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::sidecar";

// The tests' stand-in engine is started with its scenario or its request log in its environment:
// set for it here, or inherited from the application.
bool standin_environment(const std::vector<std::pair<std::string, std::string>>& environment) {
    for (const std::string_view name : {"NUVAK_STANDIN_SCENARIO", "NUVAK_STANDIN_LOG"}) {
        auto set =
            std::ranges::find(environment, name, &std::pair<std::string, std::string>::first);
        if (set != environment.end()) {
            if (!set->second.empty()) return true;
            continue;
        }
        if (const char* inherited = std::getenv(std::string(name).c_str()); inherited && *inherited)
            return true;
    }
    return false;
}

using Observers = SidecarService::Observers;

// As the system lists the reader's thread.
constexpr const char* kStdoutReaderName = "engine-stdout";

// Arguments as a bracketed list of quoted texts: ["/p/engine.bundle.cjs"].
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

void log_task_failure(std::string_view what, std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        log::error(kLog, "[sidecar] {} beklenmedik hatayla bitti: {}", what, ex.what());
    } catch (...) {
        log::error(kLog, "[sidecar] {} beklenmedik hatayla bitti", what);
    }
}

}  // namespace

namespace {

struct StdoutReaderState {
    AppHandle* app;
    std::shared_ptr<const Observers> observers;
    std::shared_ptr<PendingTable> pending;
    std::shared_ptr<Guarded<bool>> ready;
    std::shared_ptr<std::atomic<bool>> exited;
    std::shared_ptr<std::atomic<std::uint64_t>> engine_generation;
    std::uint64_t generation;
    std::shared_ptr<process::ChildProcess> child;
    // The bridge's process slot: an engine that was stopped has left it before its output ends.
    std::shared_ptr<Guarded<std::shared_ptr<process::ChildProcess>>> child_slot;
    asio::any_io_executor runtime;     // where callers' tasks run and the child is reaped
    std::shared_ptr<EngineRuns> runs;  // whose doctor each run's events belong to
    std::shared_ptr<ReplyTurns> turns = std::make_shared<ReplyTurns>();
    // The completions of the replies read since the reader last handed them over; touched only
    // on the reader's thread.
    ReplyBatch batch{runtime, turns};

    // Before an event or the end of the output: the tasks of every reply before it have run.
    void replies_seen() {
        batch.hand_over();
        turns->wait();
    }
};

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The requests a line that cannot be read may answer, taken out of the table: the one its id
// names (opening the line, or as its one top-level `id` wherever it stands), or when no id can be
// told, every waiting request whose id the line holds as a text. Nothing else of the line is
// trusted.
std::vector<std::pair<std::string, std::shared_ptr<PendingReply>>> take_requests_of_line(
    StdoutReaderState& s, std::string_view line) {
    std::vector<std::pair<std::string, std::shared_ptr<PendingReply>>> taken;
    auto id = reply_id_at_start(line);
    if (!id) id = reply_id_in_line(line);
    auto l = s.pending->lock();
    auto& table = *l;
    for (auto it = table.begin(); it != table.end();) {
        const bool named =
            id ? it->first == *id
               : line.find(fmt::format("\"{}\"", it->first)) != std::string_view::npos;
        if (!named) {
            ++it;
            continue;
        }
        taken.emplace_back(it->first, std::move(it->second.reply));
        it = table.erase(it);
    }
    return taken;
}

// Ends the taken requests at once with an error reply of our own: with the replies of its read,
// or (outside the line loop) on their own.
void fail_unreadable_replies(
    StdoutReaderState& s, std::vector<std::pair<std::string, std::shared_ptr<PendingReply>>> taken,
    const std::string& message, std::string_view code, bool with_replies) {
    for (auto& [id, reply] : taken) {
        SidecarMessage m;
        m.type = "error";
        m.id = std::move(id);
        m.payload = {{"code", std::string(code)}, {"message", message}};
        reply->answer(std::move(m), with_replies ? &s.batch : nullptr);
    }
}

// The ids of the taken requests as the log shows request ids (whole: the redaction knows a UUID
// for what it is, while its first group alone may read as a number); "-" for none.
std::string logged_ids(
    const std::vector<std::pair<std::string, std::shared_ptr<PendingReply>>>& taken) {
    std::string out;
    for (const auto& [id, reply] : taken) {
        if (!out.empty()) out += ',';
        out += id;
    }
    return out.empty() ? "-" : out;
}

void handle_stdout_line(StdoutReaderState& s, const std::string& line) {
    if (blank(line)) return;
    auto parsed = SidecarMessage::parse(line);
    if (!parsed) {
        // Logged by its reason, the requests it ends and its length: never its content, which
        // may hold a patient's record.
        const auto reason = reason_without_input(parsed.error());
        auto taken = take_requests_of_line(s, line);
        log::error(kLog, "stdout parse error: {} | id={} length={} bytes", reason,
                   logged_ids(taken), line.size());
        // A reply that cannot be read still ends its request now, not at its time-out.
        fail_unreadable_replies(s, std::move(taken), fmt::format(kReplyUnreadableMessage, reason),
                                kReplyUnreadableCode, /*with_replies=*/true);
        return;
    }
    SidecarMessage& m = *parsed;
    if (m.id) {
        std::shared_ptr<PendingReply> reply;
        {
            auto l = s.pending->lock();
            auto it = l->find(*m.id);
            // Timed out, or an id nobody asked with.
            if (it == l->end()) return;
            reply = std::move(it->second.reply);
            l->erase(it);
        }
        reply->answer(std::move(m), &s.batch);
        return;
    }
    // An event: a task that got an earlier reply runs first (a run learns its id before the
    // run's events).
    s.replies_seen();
    if (m.type == "engine.ready") {
        auto l = s.ready->lock();
        *l = true;
    }
    // The runs hear it first: a run it names with an id of the engine's own is known (and
    // metered to its doctor) under that id before anyone else reads the event.
    const auto hearing = s.runs ? s.runs->hear(m) : EngineRuns::Hearing{};
    for (const auto& observer : s.observers->events) observer(m);
    auto name = sidecar_event_name(m.type);
    if (!s.app || !is_valid_event_name(name)) return;
    auto forward = [&] { s.app->emit(name, m.payload); };
    EngineRuns::tell(hearing, forward);
}

void end_of_stdout(StdoutReaderState& s) {
    s.replies_seen();
    std::vector<std::shared_ptr<PendingReply>> dropped;
    {
        auto l = s.pending->lock();
        if (s.engine_generation->load() == s.generation) s.exited->store(true);
        for (auto it = l->begin(); it != l->end();) {
            if (it->second.generation <= s.generation) {
                dropped.push_back(std::move(it->second.reply));
                it = l->erase(it);
            } else {
                ++it;
            }
        }
    }
    bool stopped = false;
    if (s.child && s.child_slot) {
        auto l = s.child_slot->lock();
        stopped = *l != s.child;
    }
    // Logged first: a caller that learns of the end may read the log at once. An engine we
    // stopped (the program's end, a restart) ended as asked: no warning on the terminal.
    if (stopped)
        log::info(kLog, "stdout closed (engine stopped); dropped {} pending request(s)",
                  dropped.size());
    else
        log::warn(kLog,
                  "stdout closed (sidecar exited or pipe broke); dropped {} pending request(s)",
                  dropped.size());
    for (auto& reply : dropped) reply->end(SidecarError::channel_closed());
    if (s.runs && s.engine_generation->load() == s.generation) s.runs->engine_ended();
    for (const auto& observer : s.observers->output_end) observer();
}

void log_overlong(std::string_view stream, std::size_t dropped) {
    log::error(kLog,
               "[sidecar] {} satırı {} MiB sınırını aştı ({} bayt atıldı); satır sonuna kadar "
               "okunmadan geçiliyor",
               stream, process::kMaxLineBytes >> 20, dropped);
}

// The stdout reader: its lines are handled on its thread, in order; at the end of the output
// its requests fail and an engine that ended by itself is reaped by the runtime (its handle stays
// in the slot for restarts).
std::expected<std::shared_ptr<process::LineThread>, int> start_stdout_reader(
    std::shared_ptr<StdoutReaderState> state, process::UniqueFd out) {
    process::LineThread::Handlers handlers;
    handlers.line = [state](std::string& line) { handle_stdout_line(*state, line); };
    handlers.overlong = [state](std::size_t n, std::string_view start) {
        log_overlong("stdout", n);
        // Posted: this runs inside the line reader, which is still dropping the line.
        fail_unreadable_replies(*state, take_requests_of_line(*state, start),
                                fmt::format(kReplyTooLargeMessage, process::kMaxLineBytes >> 20),
                                kReplyTooLargeCode, /*with_replies=*/false);
    };
    handlers.end = [state] {
        end_of_stdout(*state);
        if (!state->child) return;
        // WORKAROUND(gcc12-coroutine): the coroutine lambda captures nothing; the child is its
        // parameter.
        asio::co_spawn(
            state->runtime,
            [](std::shared_ptr<process::ChildProcess> child) -> Task<void> {
                co_await child->wait();
            }(state->child),
            [](std::exception_ptr e) { log_task_failure("süreç bekleyici", e); });
    };
    // The replies of one read go to the runtime together once the read's lines are handled.
    handlers.drained = [state] { state->batch.hand_over(); };
    handlers.stopping = [turns = state->turns] { turns->stop(); };
    return process::LineThread::start(std::move(out), std::move(handlers), kStdoutReaderName);
}

Task<void> read_engine_stderr(asio::posix::stream_descriptor err) {
    process::LineReader reader(err,
                               [](std::size_t n, std::string_view) { log_overlong("stderr", n); });
    // Bytes that are not UTF-8 are replaced, never a reason to stop: a reader that stops would
    // let the pipe fill up and block the engine.
    while (auto line = co_await reader.next()) {
        auto text = util::to_utf8_lossy(*line);
        // As the log keeps it: redacted, and inert on the terminal.
        auto shown = "[engine] " + log::record_text(text) + "\n";
        std::fwrite(shown.data(), 1, shown.size(), stderr);
        log::write_log_line("STDERR", "engine", text);
    }
}

}  // namespace

Task<std::expected<void, SidecarError>> spawn_engine(std::shared_ptr<SidecarService> svc,
                                                     SpawnConfig config) {
    restarts_of(*svc).set_spawn_config(config);
    process::SpawnSpec spec{config.program, config.arguments, config.environment};
    const auto args = quoted_list(config.arguments);
    log::info(kLog, "spawning sidecar: command={} args={}", config.program, args);
    auto spawned = process::spawn(spec);
    if (!spawned) {
        auto text = util::os_error_text(spawned.error());
        log::error(kLog, "spawn failed: command={} args={} error={}", config.program, args, text);
        co_return std::unexpected(SidecarError::spawn_failed(text));
    }
    // Every pipe is checked before anything is published: an input published first, with no
    // reader behind it, would take requests that nothing could ever answer or end.
    if (!spawned->in)
        co_return std::unexpected(SidecarError::spawn_failed("Failed to capture stdin"));
    if (!spawned->out)
        co_return std::unexpected(SidecarError::spawn_failed("Failed to capture stdout"));
    if (!spawned->err) {
        spawned->out.reset();
        co_return std::unexpected(SidecarError::spawn_failed("Failed to capture stderr"));
    }
    auto ex = co_await asio::this_coro::executor;
    const std::uint64_t generation = svc->engine_generation_->fetch_add(1) + 1;
    svc->exited_->store(false);
    svc->real_engine_->store(!standin_environment(config.environment));
    {
        auto l = svc->child_slot_->lock();
        *l = spawned->child;
    }
    std::shared_ptr<const SidecarService::Observers> observers;
    {
        auto l = svc->observers_.lock();
        observers = *l;
    }
    auto state = std::make_shared<StdoutReaderState>(StdoutReaderState{
        config.app, std::move(observers), svc->pending_, svc->ready_, svc->exited_,
        svc->engine_generation_, generation, spawned->child, svc->child_slot_, ex, svc->runs_});
    svc->runs_->tell_windows_through(config.app);
    auto reader = start_stdout_reader(std::move(state), std::move(spawned->out));
    if (!reader) {
        auto text = util::os_error_text(reader.error());
        log::error(kLog, "stdout reader failed to start: {}", text);
        svc->exited_->store(true);
        co_await spawned->child->kill_and_wait();
        co_return std::unexpected(SidecarError::spawn_failed(text));
    }
    // The runtime stops it when it ends: the reader hands its work to the runtime.
    BridgeShutdown::of(ex).watch(std::move(*reader));
    asio::posix::stream_descriptor err(ex, spawned->err.release());
    asio::co_spawn(ex, read_engine_stderr(std::move(err)),
                   [](std::exception_ptr e) { log_task_failure("stderr okuyucu", e); });
    // Published last: from here on requests reach the new engine.
    // A previous engine's input that a restart left in the slot is closed.
    svc->attach_input(std::make_shared<EngineStdin>(ex, std::move(spawned->in)));
    co_return std::expected<void, SidecarError>{};
}

Task<void> stop_engine(std::shared_ptr<SidecarService> svc, std::string kill_warning) {
    {
        auto l = svc->ready_->lock();
        *l = false;
    }
    // The process leaves its slot before its input closes: an output that ends then was stopped,
    // not lost, and the exit watch leaves it alone.
    std::shared_ptr<process::ChildProcess> child;
    {
        auto l = svc->child_slot_->lock();
        child = std::move(*l);
    }
    svc->close_input();
    if (!child) co_return;
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    const std::chrono::milliseconds grace = kEngineExitGrace;
    if (co_await child->wait_for(grace)) co_return;
    log::warn(kLog, "{}", kill_warning);
    co_await child->kill_and_wait();
}

}  // namespace nuvak
