/*
 * Starts child programs with posix_spawn and follows each one by pid until it is reaped. spawn
 * sets up the child's standard streams (a pipe, /dev/null or inherited), a process group of its
 * own, argv and a merged environment. It then wraps the pid, and a process descriptor when the
 * kernel gives one, in a shared ChildProcess. ChildProcess stores the wait status under its mutex
 * once reaped, so later calls return that status and never signal or wait on the pid again.
 * wait_for, wait and kill_and_wait are coroutines that call try_reap repeatedly, sleeping on the
 * process descriptor or a short timer between tries.
 */
#include "services/engine/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "util/fs.hpp"
#include "util/posix.hpp"

extern char** environ;

namespace nuvak::process {

// Self-move does nothing; otherwise our descriptor is closed first, and the source is left at -1
// so its destructor closes nothing.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) (void)util::posix::close(fd_);
    fd_ = -1;
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
    if (auto w = util::posix::write_all(fd, data); !w)
        return std::unexpected(util::os_error_text(w.error()));
    return {};
}

ChildProcess::ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

ChildProcess::~ChildProcess() {
    if (pidfd_ >= 0) (void)util::posix::close(pidfd_);
}

std::optional<int> ChildProcess::try_reap() {
    std::lock_guard l(m_);
    // A stored status is returned at once, with no further system call.
    if (status_) return status_;
    // Ended but not yet reaped: the group still carries its id, so what the child left running
    // in it (an engine's browser) is ended with it, and no other process can be hit.
    siginfo_t info{};
    int exited;
    do {
        // WNOWAIT leaves the ended child unreaped, so -pid_ still names its group for the kill
        // below.
        exited = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (exited < 0 && errno == EINTR);
    // With WNOHANG, waitid returns 0 and leaves the zeroed si_pid untouched while the child still
    // runs, so only a real exit kills the group.
    if (exited == 0 && info.si_pid == pid_) ::kill(-pid_, SIGKILL);
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // While the child runs, waitpid returns 0 and status_ stays empty, so the caller gets nullopt.
    if (r == pid_) status_ = st;
    // ECHILD: not ours any more (cannot happen while every reap goes through this object).
    else if (r < 0 && errno == ECHILD)
        status_ = -1;
    return status_;
}

bool ChildProcess::reaped() {
    std::lock_guard l(m_);
    return status_.has_value();
}

void ChildProcess::signal_group(int sig) {
    std::lock_guard l(m_);
    if (status_) return;
    // Runs under the mutex, so try_reap cannot reap between the check and the kill; if signalling
    // the group fails, the child's own pid is tried.
    if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
}

Task<bool> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The deadline is checked only after a failed reap, so an ended child yields true even with a
    // zero limit.
    while (!try_reap()) {
        if (std::chrono::steady_clock::now() >= deadline) co_return false;
        asio::steady_timer timer(ex);
        if (pidfd_ >= 0) {
            // The stream_descriptor owns and closes this duplicate at the end of the pass, while
            // pidfd_ stays with this object; it becomes readable when the process ends.
            int dup = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
            if (dup >= 0) {
                asio::posix::stream_descriptor d(ex, dup);
                timer.expires_at(deadline);
                // as_tuple keeps the losing, cancelled wait from throwing; a timer win ends the
                // loop at the deadline check.
                co_await (d.async_wait(asio::posix::descriptor_base::wait_read,
                                       asio::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::as_tuple(asio::use_awaitable)));
                continue;
            }
        }
        // No process descriptor: ask again shortly.
        timer.expires_after(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(20), deadline - std::chrono::steady_clock::now()));
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return true;
}

Task<int> ChildProcess::wait() {
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    const std::chrono::milliseconds slice = std::chrono::hours(24);
    // Loops in day-long slices until reaped, so the stored status dereferenced below always has a
    // value.
    while (!co_await wait_for(slice)) {
    }
    co_return *try_reap();
}

Task<int> ChildProcess::kill_and_wait() {
    // signal_group does nothing for a reaped child, and wait then returns its stored status at
    // once.
    signal_group(SIGKILL);
    co_return co_await wait();
}

namespace {

// Each return path destroys the spawn structures through these destructors.
struct FileActions {
    posix_spawn_file_actions_t a;
    FileActions() { posix_spawn_file_actions_init(&a); }
    ~FileActions() { posix_spawn_file_actions_destroy(&a); }
};

struct Attr {
    posix_spawnattr_t a;
    Attr() { posix_spawnattr_init(&a); }
    ~Attr() { posix_spawnattr_destroy(&a); }
};

// One pipe, both ends close-on-exec; the child's end is dup2'ed onto its standard stream, which
// clears the flag on that copy only.
std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

std::expected<Spawned, int> spawn(const SpawnSpec& spec) {
    // A NUL would cut the program path at the C string boundary, so it is refused with EINVAL.
    if (!util::has_no_nul(spec.program)) return std::unexpected(EINVAL);
    FileActions fa;
    Spawned result;
    // Held until posix_spawn has duplicated them, then closed at return, so only the child keeps
    // these ends.
    UniqueFd child_ends[3];
    const StdioMode modes[3] = {spec.in, spec.out, spec.err};
    for (int stream = 0; stream < 3; ++stream) {
        if (modes[stream] == StdioMode::Inherit) continue;
        if (modes[stream] == StdioMode::Null) {
            posix_spawn_file_actions_addopen(&fa.a, stream, "/dev/null",
                                             stream == 0 ? O_RDONLY : O_WRONLY, 0);
            continue;
        }
        auto p = make_pipe();
        // An early return closes both ends of every pipe already made.
        if (!p) return std::unexpected(p.error());
        auto [rd, wr] = std::move(*p);
        // The child reads its standard input, so it gets the read end; for output streams it gets
        // the write end.
        if (stream == 0) {
            child_ends[0] = std::move(rd);
            result.in = std::move(wr);
        } else {
            child_ends[stream] = std::move(wr);
            (stream == 1 ? result.out : result.err) = std::move(rd);
        }
        posix_spawn_file_actions_adddup2(&fa.a, child_ends[stream].get(), stream);
    }

    // A group of its own, so the engine and its browser can be ended together. Signals we
    // ignore (SIGPIPE) would stay ignored across exec; the child gets the defaults back.
    Attr attr;
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setflags(
        &attr.a, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // Group 0 makes the group id equal the child's pid, which the -pid_ kills rely on.
    posix_spawnattr_setpgroup(&attr.a, 0);
    posix_spawnattr_setsigdefault(&attr.a, &defaults);
    posix_spawnattr_setsigmask(&attr.a, &empty);

    std::vector<std::string> argv_s{spec.program};
    argv_s.insert(argv_s.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);

    // The added variables in their order; a key given twice keeps its place and its last value.
    std::vector<std::pair<std::string, std::string>> added;
    // Environment A=1, B=2, A=3 gives added [A=3, B=2].
    for (const auto& [k, v] : spec.environment) {
        auto it =
            std::find_if(added.begin(), added.end(), [&](const auto& e) { return e.first == k; });
        if (it != added.end())
            it->second = v;
        else
            added.emplace_back(k, v);
    }
    std::vector<std::string> env_s;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // An entry with no '=' is taken whole as its name.
        auto name = entry.substr(0, entry.find('='));
        bool replaced =
            std::any_of(added.begin(), added.end(), [&](const auto& a) { return a.first == name; });
        if (!replaced) env_s.emplace_back(entry);
    }
    for (const auto& [k, v] : added) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, spec.program.c_str(), &fa.a, &attr.a, argv.data(), envp.data());
    // posix_spawn returns its error number rather than setting errno.
    if (rc != 0) return std::unexpected(rc);
    // When this fails, pidfd is negative and wait_for polls with the timer instead.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    result.child = std::make_shared<ChildProcess>(pid, pidfd);
    return result;
}

}  // namespace nuvak::process
