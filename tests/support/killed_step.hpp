// A step of a save or an install, cut short by a kill: a forked child does the first part of the
// step with plain system calls (nothing that could wait on a lock the fork copied), says so, and
// is killed with SIGKILL there, leaving on disk exactly what such a kill leaves.
//
//   testing::kill_during([&] { return ::open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0; });
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace nuvak::testing {

// Runs `step` in a child process and kills the child once the step has returned true. Throws when
// the step failed or the child could not be made.
template <class Step>
void kill_during(Step step) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(ready[0]);
        const char said = step() ? 'y' : 'n';
        (void)::write(ready[1], &said, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 0;
    ssize_t n;
    do {
        n = ::read(ready[0], &said, 1);
    } while (n < 0 && errno == EINTR);
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (said != 'y') throw std::runtime_error("the step failed before the kill");
}

}  // namespace nuvak::testing
