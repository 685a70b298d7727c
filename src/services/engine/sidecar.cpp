#include "services/engine/sidecar.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>

#include "app/app_handle.hpp"
#include "app/log.hpp"
#include "app/redaction.hpp"
#include "app/state.hpp"
#include "services/cloud/usage.hpp"
#include "services/engine/line_reader.hpp"
#include "services/storage/storage_paths.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::sidecar";

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point since) {
    auto d = Clock::now() - since;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Logs show only the start of a request id.
std::string_view short_id(std::string_view id) {
    return id.substr(0, 8);
}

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

// ---------------------------------------------------------------------------------------------
// Messages and errors

std::expected<SidecarMessage, std::string> SidecarMessage::parse(std::string_view line) {
    auto doc = util::parse_strict(line);
    if (!doc) return std::unexpected(doc.error());
    util::ObjectReader r(*doc, "struct SidecarMessage");
    auto type = r.required<std::string>("type");
    auto id = r.optional<std::string>("id");
    if (!r.ok()) return std::unexpected(r.error());
    SidecarMessage m;
    m.type = std::move(type);
    m.id = std::move(id);
    if (auto it = doc->find("payload"); it != doc->end()) m.payload = std::move(*it);
    return m;
}

ErrorPayload ErrorPayload::from_json(const json& payload) {
    if (payload.is_object()) {
        auto c = payload.find("code");
        auto m = payload.find("message");
        if (c != payload.end() && m != payload.end() && c->is_string() && m->is_string())
            return {c->get<std::string>(), m->get<std::string>()};
    }
    return {"UNKNOWN", "Unknown error"};
}

std::string format_sidecar_error(const SidecarError& e) {
    using K = SidecarError::Kind;
    switch (e.kind) {
        case K::NotRunning:
            return "Sidecar not running";
        case K::SpawnFailed:
            return fmt::format("Spawn failed: {}", e.text);
        case K::SendFailed:
            return fmt::format("Send failed: {}", e.text);
        case K::Remote:
            return fmt::format("Sidecar returned error: [{}] {}", e.code, e.message);
        case K::ChannelClosed:
            return "Response channel closed";
        case K::Timeout:
            return fmt::format("Sidecar request timed out: type={} elapsed={}ms", e.text,
                               e.elapsed_ms);
    }
    return "Sidecar not running";
}

json sidecar_error_to_string(const SidecarError& error) {
    return json(format_sidecar_error(error));
}

std::string new_request_id() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
        throw std::runtime_error("RAND_bytes");
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
        "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
        b[14], b[15]);
}

std::expected<std::string, std::string> build_request_line(std::string_view id,
                                                           std::string_view type,
                                                           const std::optional<json>& payload) {
    try {
        std::string line = "{\"id\":" + json(std::string(id)).dump() +
                           ",\"type\":" + json(std::string(type)).dump();
        if (payload) line += ",\"payload\":" + payload->dump();
        line += "}\n";
        return line;
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::string sidecar_event_name(std::string_view type) {
    std::string name = "sidecar:";
    for (char c : type) name += c == '.' ? '_' : c;
    return name;
}

// ---------------------------------------------------------------------------------------------
// Requests

namespace {

// Removes a request's own entry unless the reply router or the end-of-output cleanup already
// did; also runs when the waiting task is destroyed, so abandoned requests cannot pile up.
class PendingEntry {
  public:
    PendingEntry(std::shared_ptr<Guarded<std::map<std::string, PendingRequest>>> pending,
                 std::string id, std::shared_ptr<ReplyChannel> reply)
        : pending_(std::move(pending)), id_(std::move(id)), reply_(std::move(reply)) {}
    ~PendingEntry() { remove(); }
    PendingEntry(const PendingEntry&) = delete;
    PendingEntry& operator=(const PendingEntry&) = delete;

    void remove() {
        std::lock_guard l(pending_->mutex);
        auto it = pending_->value.find(id_);
        if (it != pending_->value.end() && it->second.reply == reply_) pending_->value.erase(it);
    }

  private:
    std::shared_ptr<Guarded<std::map<std::string, PendingRequest>>> pending_;
    std::string id_;
    std::shared_ptr<ReplyChannel> reply_;
};

}  // namespace

Task<std::expected<json, SidecarError>> send_engine_request(
    std::shared_ptr<SidecarService> svc, std::string type, std::optional<json> payload,
    std::optional<std::chrono::milliseconds> timeout) {
    using namespace asio::experimental::awaitable_operators;
    const std::string id = new_request_id();
    const auto start = Clock::now();
    auto ex = co_await asio::this_coro::executor;
    auto reply = std::make_shared<ReplyChannel>(ex, 1);

    {
        std::lock_guard l(svc->pending->mutex);
        if (svc->exited->load()) co_return std::unexpected(SidecarError::not_running());
        svc->pending->value[id] = PendingRequest{svc->engine_generation->load(), reply};
    }
    PendingEntry entry(svc->pending, id, reply);

    auto line = build_request_line(id, type, payload);
    if (!line) co_return std::unexpected(SidecarError::send_failed(line.error()));

    {
        std::lock_guard l(svc->stdin_slot->mutex);
        if (!svc->stdin_slot->value) co_return std::unexpected(SidecarError::not_running());
        // One whole line under the lock, so lines of concurrent requests never interleave.
        if (auto w = svc->stdin_slot->value->write_line(*line); !w)
            co_return std::unexpected(SidecarError::send_failed(w.error()));
    }

    boost::system::error_code ec;
    SidecarMessage message;
    if (timeout) {
        asio::steady_timer timer(ex, *timeout);
        auto r = co_await (reply->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (r.index() == 1) {
            entry.remove();
            auto ms = elapsed_ms(start);
            log::warn(kLog, "request timeout: type={} id={} elapsed={}ms", type, short_id(id), ms);
            co_return std::unexpected(SidecarError::timeout(type, ms));
        }
        std::tie(ec, message) = std::move(std::get<0>(r));
    } else {
        std::tie(ec, message) = co_await reply->async_receive(asio::as_tuple(asio::use_awaitable));
    }
    if (ec) co_return std::unexpected(SidecarError::channel_closed());

    auto ms = elapsed_ms(start);
    if (message.type == "error") {
        auto err = ErrorPayload::from_json(message.payload);
        log::warn(kLog, "request failed: type={} id={} code={} elapsed={}ms", type, short_id(id),
                  err.code, ms);
        co_return std::unexpected(
            SidecarError::remote(std::move(err.code), std::move(err.message)));
    }
    if (ms > 2000)
        log::info(kLog, "slow request: type={} id={} elapsed={}ms", type, short_id(id), ms);
    co_return std::move(message.payload);
}

// ---------------------------------------------------------------------------------------------
// Readers

namespace {

struct StdoutReaderState {
    AppHandle* app;
    std::shared_ptr<Guarded<std::map<std::string, PendingRequest>>> pending;
    std::shared_ptr<Guarded<bool>> ready;
    std::shared_ptr<std::atomic<bool>> exited;
    std::shared_ptr<std::atomic<std::uint64_t>> engine_generation;
    std::uint64_t generation;
    std::shared_ptr<process::ChildProcess> child;
};

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

UsageTracker* usage_of(AppHandle* app) {
    if (!app) return nullptr;
    return app->state().usage.get();
}

void handle_stdout_line(const StdoutReaderState& s, const std::string& line) {
    if (blank(line)) return;
    auto parsed = SidecarMessage::parse(line);
    if (!parsed) {
        auto shown = util::to_utf8_lossy(std::string_view(line).substr(0, kUnreadableLineLogLimit));
        log::error(kLog, "stdout parse error: {} | line={}", parsed.error(), shown);
        return;
    }
    SidecarMessage& m = *parsed;
    if (m.id) {
        std::lock_guard l(s.pending->mutex);
        auto it = s.pending->value.find(*m.id);
        if (it == s.pending->value.end()) return;  // timed out, or an id nobody asked with
        auto reply = std::move(it->second.reply);
        s.pending->value.erase(it);
        reply->try_send(boost::system::error_code{}, std::move(m));
        return;
    }
    if (m.type == "engine.ready") {
        std::lock_guard l(s.ready->mutex);
        s.ready->value = true;
    }
    if (auto* usage = usage_of(s.app);
        usage && m.type == "automation.lifecycle" && m.payload.is_object()) {
        auto run_id = m.payload.find("runId");
        if (run_id != m.payload.end() && run_id->is_string()) {
            if (usage->record_lifecycle(m.payload, std::chrono::system_clock::now(),
                                        storage::current_user()))
                s.app->emit("usage:queued", nullptr);
        }
    }
    auto name = sidecar_event_name(m.type);
    if (s.app && is_valid_event_name(name)) s.app->emit(name, m.payload);
}

void end_of_stdout(const StdoutReaderState& s) {
    std::size_t dropped = 0;
    {
        std::lock_guard l(s.pending->mutex);
        if (s.engine_generation->load() == s.generation) s.exited->store(true);
        for (auto it = s.pending->value.begin(); it != s.pending->value.end();) {
            if (it->second.generation <= s.generation) {
                it->second.reply->close();
                it = s.pending->value.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
    }
    log::warn(kLog, "stdout closed (sidecar exited or pipe broke); dropped {} pending request(s)",
              dropped);
    if (auto* usage = usage_of(s.app)) {
        if (usage->fail_runs_in_flight(std::chrono::system_clock::now()) > 0)
            s.app->emit("usage:queued", nullptr);
    }
}

Task<void> read_engine_stdout(StdoutReaderState state, asio::posix::stream_descriptor out) {
    process::LineReader reader(out);
    while (auto line = co_await reader.next()) handle_stdout_line(state, *line);
    end_of_stdout(state);
    // An engine that ended by itself is reaped here; its handle stays in the slot for restarts.
    if (state.child) co_await state.child->wait();
}

Task<void> read_engine_stderr(asio::posix::stream_descriptor err) {
    process::LineReader reader(err);
    // Bytes that are not UTF-8 are replaced, never a reason to stop: a reader that stops would
    // let the pipe fill up and block the engine.
    while (auto line = co_await reader.next()) {
        auto text = util::to_utf8_lossy(*line);
        auto shown = "[engine] " + redact(text) + "\n";
        std::fwrite(shown.data(), 1, shown.size(), stderr);
        log::write_log_line("STDERR", "engine", text);
    }
}

}  // namespace

Task<std::expected<void, SidecarError>> spawn_engine(std::shared_ptr<SidecarService> svc,
                                                     SpawnConfig config) {
    {
        std::lock_guard l(svc->spawn_config->mutex);
        svc->spawn_config->value = config;
    }
    process::SpawnSpec spec{config.program, config.arguments, config.environment};
    const auto args = quoted_list(config.arguments);
    log::info(kLog, "spawning sidecar: command={} args={}", config.program, args);
    auto spawned = process::spawn(spec);
    if (!spawned) {
        auto text = util::os_error_text(spawned.error());
        log::error(kLog, "spawn failed: command={} args={} error={}", config.program, args, text);
        co_return std::unexpected(SidecarError::spawn_failed(text));
    }
    if (!spawned->in)
        co_return std::unexpected(SidecarError::spawn_failed("Failed to capture stdin"));
    const std::uint64_t generation = svc->engine_generation->fetch_add(1) + 1;
    svc->exited->store(false);
    {
        std::lock_guard l(svc->stdin_slot->mutex);
        svc->stdin_slot->value = std::make_shared<EngineStdin>(std::move(spawned->in));
    }
    if (!spawned->out)
        co_return std::unexpected(SidecarError::spawn_failed("Failed to capture stdout"));
    if (!spawned->err) {
        spawned->out.reset();
        co_return std::unexpected(SidecarError::spawn_failed("Failed to capture stderr"));
    }
    {
        std::lock_guard l(svc->child_slot->mutex);
        svc->child_slot->value = spawned->child;
    }
    auto ex = co_await asio::this_coro::executor;
    StdoutReaderState state{config.app,    svc->pending,           svc->ready,
                            svc->exited,   svc->engine_generation, generation,
                            spawned->child};
    asio::posix::stream_descriptor out(ex, spawned->out.release());
    asio::posix::stream_descriptor err(ex, spawned->err.release());
    asio::co_spawn(ex, read_engine_stdout(std::move(state), std::move(out)),
                   [](std::exception_ptr e) { log_task_failure("stdout okuyucu", e); });
    asio::co_spawn(ex, read_engine_stderr(std::move(err)),
                   [](std::exception_ptr e) { log_task_failure("stderr okuyucu", e); });
    co_return std::expected<void, SidecarError>{};
}

}  // namespace nuvak
