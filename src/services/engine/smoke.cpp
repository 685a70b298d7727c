/*
 * Runs a standalone check of the bundled engine: it finds the resource folder, checks that the
 * desktop agent, when bundled, answers a hello, then starts the engine, waits for engine.ready,
 * sends a ping and waits for the pong, each under a deadline. Progress and the engine's standard
 * error go through SmokeLog to standard error and a size-capped log file. The result is an exit
 * code: 0 on a pass, 1 on any failure.
 */
#include "services/engine/smoke.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "services/engine/child_process.hpp"
#include "services/engine/engine_startup.hpp"
#include "services/engine/line_reader.hpp"
#include "util/fs.hpp"
#include "util/posix.hpp"
#include "util/utf8.hpp"

namespace nuvak {

namespace {

namespace fs = std::filesystem;

// The replies are found by these ids: smoke-agent for the agent's hello, smoke-1 for the ping.
constexpr std::string_view kAgentHello = "{\"id\":\"smoke-agent\",\"type\":\"hello\"}\n";
constexpr std::string_view kPing = "{\"id\":\"smoke-1\",\"type\":\"ping\"}\n";

bool contains(std::string_view line, std::string_view part) {
    return line.find(part) != std::string_view::npos;
}

// Progress lines go to standard error and, when it could be opened, to the log file. The file
// stops at kSmokeLogLimit, whatever the engine writes, with one closing line that says so.
class SmokeLog {
  public:
    explicit SmokeLog(const fs::path& path) {
        // A fixed name in a shared folder: never follow a planted link, keep it private.
        auto fd = util::posix::open(path.c_str(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        // When the open fails, fd_ stays empty and line() writes to standard error only.
        if (fd) fd_ = process::UniqueFd(*fd);
    }
    void line(std::string_view text) {
        std::string l = std::string(text) + "\n";
        // The lock keeps a line's writes and the byte count together.
        std::lock_guard lock(m_);
        std::fwrite(l.data(), 1, l.size(), stderr);
        if (!fd_ || cut_) return;
        // Room for the cut line is always reserved: taking it as 90 bytes for the example, with
        // 100 bytes left below the limit, a 20-byte line gives 20 + 90 > 100, so the cut line is
        // written in its place and cut_ stops every later file write.
        if (written_ + l.size() + kCutLine.size() > kSmokeLogLimit) {
            cut_ = true;
            l = kCutLine;
        }
        // written_ grows only on a successful write.
        if (process::write_all(fd_.get(), l)) written_ += l.size();
    }

  private:
    static constexpr std::string_view kCutLine =
        "[smoke] log 1 MiB sınırında kesildi; sonraki satırlar yalnızca standart hataya yazıldı\n";
    std::mutex m_;
    process::UniqueFd fd_;
    std::size_t written_ = 0;
    bool cut_ = false;
};

void log_overlong(SmokeLog& log, std::size_t dropped) {
    log.line(fmt::format("[smoke] {} MiB sınırını aşan satır atıldı ({} bayt)",
                         process::kMaxLineBytes >> 20, dropped));
}

enum class Outcome { Passed, PipeClosed, TimedOut };

// Relays each standard-error line, made valid UTF-8, into the log until the pipe ends; lines the
// reader reports as over-long are logged with their size instead.
Task<void> relay_smoke_stderr(SmokeLog& log, asio::posix::stream_descriptor& err) {
    process::LineReader reader(err,
                               [&log](std::size_t n, std::string_view) { log_overlong(log, n); });
    while (auto line = co_await reader.next())
        log.line("[smoke stderr] " + util::to_utf8_lossy(*line));
}

// Arms a timer that cancels reads on `fd` when the deadline passes.
struct Deadline {
    asio::steady_timer timer;
    bool passed = false;
    // The timer cancels pending reads on fd, so a silent pipe still ends the read loop; passed
    // tells the loop that the end came from the deadline.
    Deadline(asio::any_io_executor ex, std::chrono::milliseconds limit,
             asio::posix::stream_descriptor& fd)
        : timer(ex, limit) {
        timer.async_wait([this, &fd](boost::system::error_code ec) {
            // A cancelled wait reports an error and changes nothing.
            if (ec) return;
            passed = true;
            boost::system::error_code ignored;
            fd.cancel(ignored);
        });
    }
    ~Deadline() { timer.cancel(); }
};

// The agent's hello; the failure reason, or none on success.
Task<std::optional<std::string>> agent_hello(const fs::path& agent,
                                             std::chrono::milliseconds limit) {
    auto ex = co_await asio::this_coro::executor;
    process::SpawnSpec spec{
        path_text(agent),        {}, {}, process::StdioMode::Pipe, process::StdioMode::Pipe,
        process::StdioMode::Null};
    auto spawned = process::spawn(spec);
    if (!spawned) co_return fmt::format("başlatılamadı: {}", util::os_error_text(spawned.error()));
    auto child = spawned->child;
    std::optional<std::string> reason;
    // The checks stop at the first failure, which sets the reason and skips the read.
    if (!spawned->in)
        reason = "stdin yok";
    else if (!spawned->out)
        reason = "stdout yok";
    else if (auto w = process::write_all(spawned->in.get(), kAgentHello); !w)
        reason = fmt::format("yazılamadı: {}", w.error());
    if (!reason) {
        // release() hands the descriptor over to asio, which closes it from then on.
        asio::posix::stream_descriptor out(ex, spawned->out.release());
        Deadline deadline(ex, limit, out);
        process::LineReader reader(out);
        bool ok = false;
        // Lines with other ids are skipped; the first line with smoke-agent decides, and it passes
        // only as a result carrying protocol.
        while (auto line = co_await reader.next()) {
            if (deadline.passed) break;
            if (!contains(*line, "\"id\":\"smoke-agent\"")) continue;
            ok = contains(*line, "\"type\":\"result\"") && contains(*line, "\"protocol\"");
            break;
        }
        if (deadline.passed)
            reason = "15 sn içinde yanıt yok";
        else if (!ok)
            reason = "hello yanıtı gelmedi ya da hata döndü";
    }
    // The agent is killed and reaped on every path before the reason is returned.
    co_await child->kill_and_wait();
    co_return reason;
}

Task<int> smoke_check(const SmokeOptions& opt) {
    auto ex = co_await asio::this_coro::executor;
    SmokeLog log(opt.log_path);
    log.line(fmt::format("[smoke] log dosyası → {}", path_text(opt.log_path)));

    ResourceBases bases;
    // The options may name the executable to search from; otherwise the running one is used.
    bases.executable = opt.executable ? opt.executable : current_executable();
    auto dir = find_resource_dir(bases, /*log_failure=*/false);
    if (!dir) {
        log.line("[smoke] FAIL: resource dir not found (looked at exe parent)");
        co_return 1;
    }
    auto node = path_text(*dir / engine_files::kNode);
    auto script = path_text(*dir / engine_files::kScript);
    log.line(fmt::format("[smoke] resource dir = {}", path_text(*dir)));
    log.line(fmt::format("[smoke] node = {}", node));
    log.line(fmt::format("[smoke] engine = {}", script));
    if (process::has_non_ascii(node))
        log.line("[smoke] non-ASCII char in node path — Türkçe karakter testi");

    auto agent = desktop_agent_path(*dir);
    // A build without the agent skips this check; an agent that fails ends the whole run with 1
    // before the engine is started.
    if (!agent) {
        log.line("[smoke] masaüstü ajanı yok (bu derlemede bundle edilmemiş)");
    } else {
        log.line(fmt::format("[smoke] masaüstü ajanı = {}", path_text(*agent)));
        if (auto reason = co_await agent_hello(*agent, opt.agent_deadline)) {
            log.line(fmt::format("[smoke] FAIL: masaüstü ajanı: {}", *reason));
            co_return 1;
        }
        log.line("[smoke] masaüstü ajanı hello yanıtı verdi");
    }

    process::SpawnSpec spec{node, {script}, engine_environment(*dir, false, agent)};
    auto spawned = process::spawn(spec);
    if (!spawned) {
        log.line(fmt::format("[smoke] FAIL: spawn: {}", util::os_error_text(spawned.error())));
        co_return 1;
    }
    auto child = spawned->child;
    asio::posix::stream_descriptor err(ex, spawned->err.release());
    // The relay runs alongside the stdout loop; its completion handler sets relay_done and cancels
    // relay_end, a timer that never expires on its own, which the end of this function waits on.
    bool relay_done = false;
    asio::steady_timer relay_end(ex, std::chrono::steady_clock::time_point::max());
    asio::co_spawn(ex, relay_smoke_stderr(log, err), [&](std::exception_ptr) {
        relay_done = true;
        relay_end.cancel();
    });

    asio::posix::stream_descriptor out(ex, spawned->out.release());
    // Starts as PipeClosed: a loop that ends with neither the pong nor the deadline means the
    // output ended or the ping could not be written.
    Outcome outcome = Outcome::PipeClosed;
    {
        Deadline deadline(ex, opt.deadline, out);
        process::LineReader reader(
            out, [&log](std::size_t n, std::string_view) { log_overlong(log, n); });
        bool ready = false;
        // The deadline is checked at every line too: an engine that never stops writing would
        // otherwise keep a read ready for ever, and the timer's cancel would find none pending.
        while (auto line = co_await reader.next()) {
            if (deadline.passed) break;
            if (line->find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
            log.line("[smoke <--] " + util::to_utf8_lossy(*line));
            // Before ready, lines are only logged; the ping is sent once, on the first
            // engine.ready line.
            if (!ready) {
                if (!contains(*line, "\"type\":\"engine.ready\"")) continue;
                ready = true;
                log.line("[smoke] engine.ready alındı; ping gönderiliyor");
                if (auto w = process::write_all(spawned->in.get(), kPing); !w) {
                    log.line(fmt::format("[smoke] FAIL: ping write: {}", w.error()));
                    break;
                }
            } else if (contains(*line, "\"id\":\"smoke-1\"") &&
                       contains(*line, "\"type\":\"result\"") && contains(*line, "pong")) {
                outcome = Outcome::Passed;
                break;
            }
        }
        // The deadline's flag tells a timeout from a closed pipe; a pass is kept as it is.
        if (outcome != Outcome::Passed && deadline.passed) outcome = Outcome::TimedOut;
    }
    spawned->in.reset();
    co_await child->kill_and_wait();
    // The relay ends with the engine's standard error; it must not outlive this frame.
    if (!relay_done) co_await relay_end.async_wait(asio::as_tuple(asio::use_awaitable));

    switch (outcome) {
        case Outcome::Passed:
            log.line("[smoke] PASS — engine.ready + ping/pong");
            co_return 0;
        case Outcome::PipeClosed:
            log.line("[smoke] FAIL — pipe kapandı, engine.ready veya pong gelmedi");
            co_return 1;
        case Outcome::TimedOut:
            log.line("[smoke] FAIL — 30s timeout (engine başlamadı / hung)");
            co_return 1;
    }
    co_return 1;
}

}  // namespace

// Runs the check on its own io_context with one thread and returns the check's code, or 1 when the
// check throws or the runtime cannot be built.
int run_smoke_test(const SmokeOptions& options) {
    try {
        asio::io_context io(1);
        int code = 1;
        asio::co_spawn(io, smoke_check(options), [&](std::exception_ptr e, int rc) {
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& ex) {
                    std::fprintf(stderr, "[smoke] FAIL: %s\n", ex.what());
                }
                code = 1;
            } else {
                code = rc;
            }
        });
        io.run();
        return code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[smoke] FAIL: async runtime could not start: %s\n", e.what());
        return 1;
    }
}

int run_smoke_test() {
    return run_smoke_test(SmokeOptions{});
}

}  // namespace nuvak
