/*
 * Opens a target with the desktop's default application on Linux. opener_argument turns the target
 * into the single argument: it refuses text holding a NUL, passes addresses and empty text
 * through, and makes anything else absolute. open_with_default_app then starts the opener from
 * PATH with null standard streams, reset signals and its own process group, waits for that child
 * alone, and maps its outcome onto OpenerError.
 */
#include "platform/opener.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "util/fs.hpp"

extern char** environ;

namespace nuvak::platform {

namespace {

bool is_address(std::string_view t) {
    if (t.starts_with("mailto:")) return true;
    auto colon = t.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    auto scheme = t.substr(0, colon);
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(scheme.front())) return false;
    for (char c : scheme)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// A normal exit gives "exit status: 2", a kill by signal 9 gives "signal: 9", anything else the
// raw number.
std::string status_text(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
    return fmt::format("wait status: {}", status);
}

// Both structures are destroyed together, so every return after setup releases them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::expected<std::string, OpenerError> opener_argument(std::string_view target) {
    if (!util::has_no_nul(target))
        return std::unexpected(
            OpenerError(OpenerError::Kind::NulInPath, std::string(kNulInPathText)));
    if (target.empty() || is_address(target)) return std::string(target);
    std::error_code ec;
    auto abs = std::filesystem::absolute(std::filesystem::path(target), ec);
    // Failing to make the path absolute is reported as SpawnFailed with the OS error text.
    if (ec)
        return std::unexpected(
            OpenerError(OpenerError::Kind::SpawnFailed, util::os_error_text(ec)));
    return abs.string();
}

std::expected<void, OpenerError> open_with_default_app(std::string_view target) {
    auto arg = opener_argument(target);
    if (!arg) return std::unexpected(arg.error());

    SpawnSetup s;
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing else of ours (engine pipes, the log file) reaches the opener or what it starts.
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

    // We ignore SIGPIPE; the opener and its handler get the default back. Its own process
    // group keeps a terminal's Ctrl-C meant for us away from it.
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&s.attr, &defaults);
    posix_spawnattr_setsigmask(&s.attr, &mask);
    // The attributes apply only through the flags below; process group 0 makes a new group whose
    // id is the child's pid.
    posix_spawnattr_setpgroup(&s.attr, 0);
    posix_spawnattr_setflags(
        &s.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::string program(kOpenerProgram);
    std::string command(kOpenerCommand);
    char* argv[] = {program.data(), command.data(), arg->data(), nullptr};
    pid_t pid = -1;
    // posix_spawnp searches PATH and reports its error as the return value, not in errno.
    if (int rc = posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv, environ); rc != 0)
        return std::unexpected(
            OpenerError(OpenerError::Kind::SpawnFailed, util::os_error_text(rc)));

    int status = 0;
    // A wait cut short by a signal is retried; any other failure ends with SpawnFailed.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(
                OpenerError(OpenerError::Kind::SpawnFailed, util::os_error_text(errno)));
    }
    // Only a normal exit with status 0 is success; a non-zero exit or a signal becomes
    // LauncherFailed naming the whole command.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return std::unexpected(OpenerError(OpenerError::Kind::LauncherFailed,
                                       fmt::format("Launcher \"{}\" \"{}\" \"{}\" failed with {}",
                                                   program, command, *arg, status_text(status))));
}

}  // namespace nuvak::platform
