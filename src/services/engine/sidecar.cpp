#include "services/engine/sidecar.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>

#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "core/redaction.hpp"
#include "core/state.hpp"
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
    auto doc = util::parse_strict_ordered(line);
    if (!doc) return std::unexpected(doc.error());
    // Only `type` and `id` are read as a record; the payload keeps the engine's member order and
    // is never copied for it.
    json head = json::object();
    if (!doc->is_object())
        head = doc->is_structured() ? json(doc->type()) : json(*doc);
    else
        for (const char* key : {"type", "id"})
            if (auto it = doc->find(key); it != doc->end()) head[key] = *it;
    util::ObjectReader r(head, "struct SidecarMessage");
    auto type = r.required<std::string>("type");
    auto id = r.optional<std::string>("id");
    if (!r.ok()) return std::unexpected(r.error());
    SidecarMessage m;
    m.type = std::move(type);
    m.id = std::move(id);
    if (auto it = doc->find("payload"); it != doc->end()) m.payload = std::move(*it);
    return m;
}

std::string reason_without_input(std::string_view error) {
    std::string out(error.substr(0, error.find("; last read:")));
    for (char quote : {'`', '"'}) {
        auto first = out.find(quote);
        auto last = out.rfind(quote);
        if (first != std::string::npos && last > first) out.replace(first, last - first + 1, "…");
    }
    return out;
}

std::optional<std::string> reply_id_at_start(std::string_view line) {
    // Only the shape the engine writes, byte by byte: {"id":"<id>" with JSON white space
    // allowed between the tokens. Nothing past the id is looked at.
    std::size_t at = 0;
    auto skip_space = [&] {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    };
    auto take = [&](std::string_view token) {
        skip_space();
        if (line.substr(at, token.size()) != token) return false;
        at += token.size();
        return true;
    };
    if (!take("{") || !take("\"id\"") || !take(":") || !take("\"")) return std::nullopt;
    const std::size_t from = at;
    while (at < line.size() && at - from <= kReplyIdMaxBytes) {
        const char c = line[at];
        if (c == '"') {
            if (at == from) return std::nullopt;
            return std::string(line.substr(from, at - from));
        }
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
        if (!plain) return std::nullopt;
        ++at;
    }
    return std::nullopt;
}

ErrorPayload ErrorPayload::from_json(const ordered_json& payload) {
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
    // Random bytes are drawn 64 ids at a time: one call into the generator per id cost more
    // than the rest of a round trip's native side. Ids are not secrets.
    constexpr std::size_t kIdBytes = 16;
    thread_local std::array<unsigned char, kIdBytes * 64> pool{};
    thread_local std::size_t used = pool.size();
    if (used == pool.size()) {
        if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1)
            throw std::runtime_error("RAND_bytes");
        used = 0;
    }
    unsigned char* b = pool.data() + used;
    used += kIdBytes;
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < kIdBytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // the hyphens
        id[at++] = kHex[b[i] >> 4];
        id[at++] = kHex[b[i] & 0x0F];
    }
    return id;
}

std::expected<std::string, std::string> build_request_line(
    std::string_view id, std::string_view type, const std::optional<ordered_json>& payload) {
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
// The engine's standard input

EngineStdin::EngineStdin(asio::any_io_executor ex, process::UniqueFd fd)
    : executor_(std::move(ex)), fd_(std::move(fd)) {
    int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        broken_ = util::os_error_text(errno);
}

std::expected<void, std::string> EngineStdin::enqueue(std::string line,
                                                      std::shared_ptr<ReplyChannel> reply) {
    std::lock_guard l(mutex_);
    if (broken_) return std::unexpected(*broken_);
    queued_.push_back(Line{std::move(line), std::move(reply)});
    if (!busy_) start_write();
    return {};
}

void EngineStdin::withdraw(const ReplyChannel* reply) {
    std::lock_guard l(mutex_);
    for (auto it = queued_.begin(); it != queued_.end(); ++it) {
        if (it->reply.get() == reply) {
            queued_.erase(it);
            return;
        }
    }
}

void EngineStdin::close() {
    std::lock_guard l(mutex_);
    if (!broken_) broken_ = util::os_error_text(EPIPE);
    queued_.clear();
    writing_.clear();
    out_.clear();
    sent_ = 0;
    busy_ = false;
    fd_.reset();
    // The watching copy must go too, or the engine would never read the end of its input.
    if (auto waiter = std::exchange(waiting_, nullptr))
        asio::post(executor_, [waiter] {
            boost::system::error_code ignored;
            waiter->close(ignored);
        });
}

std::size_t EngineStdin::backlog() {
    std::lock_guard l(mutex_);
    // sent_ counts into out_ only while a write is under way.
    std::size_t bytes = busy_ ? out_.size() - sent_ : 0;
    for (const auto& line : queued_) bytes += line.text.size();
    return bytes;
}

void EngineStdin::start_write() {
    out_.clear();
    writing_.clear();
    sent_ = 0;
    if (queued_.size() == 1) {
        out_ = std::move(queued_.front().text);
    } else {
        std::size_t size = 0;
        for (const auto& line : queued_) size += line.text.size();
        out_.reserve(size);
        for (const auto& line : queued_) out_ += line.text;
    }
    for (auto& line : queued_) writing_.push_back(std::move(line.reply));
    queued_.clear();
    busy_ = true;
    write_some();
}

void EngineStdin::write_some() {
    while (sent_ < out_.size()) {
        ssize_t n = ::write(fd_.get(), out_.data() + sent_, out_.size() - sent_);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The engine is not reading: wait on the runtime for room, holding no thread.
            int copy = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
            if (copy < 0) return finish({errno, boost::system::system_category()});
            waiting_ = std::make_shared<asio::posix::stream_descriptor>(executor_, copy);
            waiting_->async_wait(
                asio::posix::descriptor_base::wait_write,
                [self = shared_from_this(), waiter = waiting_](boost::system::error_code ec) {
                    std::lock_guard l(self->mutex_);
                    if (self->waiting_ != waiter) return;  // closed meanwhile
                    self->waiting_.reset();
                    if (ec) return self->finish(ec);
                    self->write_some();
                });
            return;
        }
        return finish({n < 0 ? errno : EIO, boost::system::system_category()});
    }
    // Written. The writer stays busy until the runtime's next turn, so lines queued meanwhile
    // (a burst of requests) leave together in one write rather than one each.
    asio::post(executor_, [self = shared_from_this()] {
        std::lock_guard l(self->mutex_);
        if (self->busy_ && self->sent_ == self->out_.size() && !self->waiting_) self->finish({});
    });
}

void EngineStdin::finish(boost::system::error_code ec) {
    busy_ = false;
    if (ec) {
        if (!broken_) {
            broken_ = util::os_error_text(ec.value());
            // The requests whose lines did not go out fail with the write's error; lines still
            // queued cannot go out either.
            for (auto& reply : writing_) reply->try_send(ec, SidecarMessage{});
            for (auto& line : queued_) line.reply->try_send(ec, SidecarMessage{});
        }
        writing_.clear();
        queued_.clear();
        out_.clear();
        sent_ = 0;
        return;
    }
    writing_.clear();
    // Lines queued while this write waited leave together in the next one.
    if (!queued_.empty()) {
        start_write();
    } else {
        out_ = std::string();  // a big line's buffer is not kept
        sent_ = 0;
    }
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

    // The line is taken back from the writer when it has not gone out yet.
    void queued_on(std::shared_ptr<EngineStdin> writer) { writer_ = std::move(writer); }

    void remove() {
        if (writer_) std::exchange(writer_, nullptr)->withdraw(reply_.get());
        std::lock_guard l(pending_->mutex);
        auto it = pending_->value.find(id_);
        if (it != pending_->value.end() && it->second.reply == reply_) pending_->value.erase(it);
    }

  private:
    std::shared_ptr<Guarded<std::map<std::string, PendingRequest>>> pending_;
    std::string id_;
    std::shared_ptr<ReplyChannel> reply_;
    std::shared_ptr<EngineStdin> writer_;
};

bool channel_ended(const boost::system::error_code& ec) {
    return ec == asio::experimental::error::channel_closed ||
           ec == asio::experimental::error::channel_cancelled;
}

}  // namespace

Task<std::expected<ordered_json, SidecarError>> send_engine_request(
    std::shared_ptr<SidecarService> svc, std::string type, std::optional<ordered_json> payload,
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

    std::shared_ptr<EngineStdin> input;
    {
        std::lock_guard l(svc->stdin_slot->mutex);
        input = svc->stdin_slot->value;
    }
    if (!input) co_return std::unexpected(SidecarError::not_running());
    // The writer keeps lines whole and in order; the lock above is never held while writing.
    if (auto queued = input->enqueue(std::move(*line), reply); !queued)
        co_return std::unexpected(SidecarError::send_failed(queued.error()));
    entry.queued_on(std::move(input));

    boost::system::error_code ec;
    SidecarMessage message;
    if (timeout) {
        // Counted from the call: a line that waits behind an engine that stopped reading uses
        // up the same time as a reply that does not come.
        asio::steady_timer timer(ex, start + *timeout);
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
    if (ec) {
        if (channel_ended(ec)) co_return std::unexpected(SidecarError::channel_closed());
        co_return std::unexpected(SidecarError::send_failed(util::os_error_text(ec.value())));
    }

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
        log::error(kLog, "stdout parse error: {} | line={}", reason_without_input(parsed.error()),
                   shown);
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

void log_overlong(std::string_view stream, std::size_t dropped) {
    log::error(kLog,
               "[sidecar] {} satırı {} MiB sınırını aştı ({} bayt atıldı); satır sonuna kadar "
               "okunmadan geçiliyor",
               stream, process::kMaxLineBytes >> 20, dropped);
}

// A reply too long to read still ends its request, at once, instead of leaving it to its
// time-out: the waiter gets an error reply of our own.
void fail_dropped_reply(const StdoutReaderState& s, std::string_view line_start) {
    auto id = reply_id_at_start(line_start);
    if (!id) return;
    std::lock_guard l(s.pending->mutex);
    auto it = s.pending->value.find(*id);
    if (it == s.pending->value.end()) return;
    auto reply = std::move(it->second.reply);
    s.pending->value.erase(it);
    SidecarMessage m;
    m.type = "error";
    m.id = std::move(*id);
    m.payload = {{"code", std::string(kReplyTooLargeCode)},
                 {"message", fmt::format(kReplyTooLargeMessage, process::kMaxLineBytes >> 20)}};
    reply->try_send(boost::system::error_code{}, std::move(m));
}

Task<void> read_engine_stdout(StdoutReaderState state, asio::posix::stream_descriptor out) {
    process::LineReader reader(out, [&state](std::size_t n, std::string_view start) {
        log_overlong("stdout", n);
        fail_dropped_reply(state, start);
    });
    while (auto line = co_await reader.next()) handle_stdout_line(state, *line);
    end_of_stdout(state);
    // An engine that ended by itself is reaped here; its handle stays in the slot for restarts.
    if (state.child) co_await state.child->wait();
}

Task<void> read_engine_stderr(asio::posix::stream_descriptor err) {
    process::LineReader reader(err,
                               [](std::size_t n, std::string_view) { log_overlong("stderr", n); });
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
    const std::uint64_t generation = svc->engine_generation->fetch_add(1) + 1;
    svc->exited->store(false);
    {
        std::lock_guard l(svc->child_slot->mutex);
        svc->child_slot->value = spawned->child;
    }
    StdoutReaderState state{config.app,    svc->pending,           svc->ready,
                            svc->exited,   svc->engine_generation, generation,
                            spawned->child};
    asio::posix::stream_descriptor out(ex, spawned->out.release());
    asio::posix::stream_descriptor err(ex, spawned->err.release());
    asio::co_spawn(ex, read_engine_stdout(std::move(state), std::move(out)),
                   [](std::exception_ptr e) { log_task_failure("stdout okuyucu", e); });
    asio::co_spawn(ex, read_engine_stderr(std::move(err)),
                   [](std::exception_ptr e) { log_task_failure("stderr okuyucu", e); });
    // Published last: from here on requests reach the new engine.
    auto input = std::make_shared<EngineStdin>(ex, std::move(spawned->in));
    {
        std::lock_guard l(svc->stdin_slot->mutex);
        std::swap(svc->stdin_slot->value, input);
    }
    if (input) input->close();  // a previous engine's input that a restart left in the slot
    co_return std::expected<void, SidecarError>{};
}

Task<void> stop_engine(std::shared_ptr<SidecarService> svc, std::string kill_warning) {
    std::shared_ptr<EngineStdin> input;
    {
        std::lock_guard l(svc->stdin_slot->mutex);
        input = std::move(svc->stdin_slot->value);
    }
    if (input) input->close();
    std::shared_ptr<process::ChildProcess> child;
    {
        std::lock_guard l(svc->child_slot->mutex);
        child = std::move(svc->child_slot->value);
    }
    if (!child) co_return;
    const std::chrono::milliseconds grace = kEngineExitGrace;
    if (co_await child->wait_for(grace)) co_return;
    log::warn(kLog, "{}", kill_warning);
    co_await child->kill_and_wait();
}

}  // namespace nuvak
