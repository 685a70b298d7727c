// Child processes of our own: started with posix_spawn in a process group of their own, with
// close-on-exec pipes, and reaped only by pid (other components, WebKit among them, have children
// of their own that we must never reap).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime.hpp"

namespace nuvak::process {

// An owned file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset();
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Writes all of `data`, resuming after EINTR; a write that accepts nothing is an error.
// The error is the OS error text.
std::expected<void, std::string> write_all(int fd, std::string_view data);

// A started child. Dropping the handle neither kills nor waits for the process.
class ChildProcess {
  public:
    ChildProcess(pid_t pid, int pidfd);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Reaps the child if it has ended (never blocks), after ending whatever is left in its
    // process group. Returns its wait status once reaped.
    std::optional<int> try_reap();
    bool reaped();

    // Sends a signal to the child's whole process group, unless the child was already reaped
    // (its pid may then belong to someone else).
    void signal_group(int sig);

    // Waits until the child has ended and reaps it. Needs an executor for the wait.
    Task<int> wait();
    // Waits at most `limit`; true when the child ended (and was reaped) in time.
    Task<bool> wait_for(std::chrono::milliseconds limit);
    // SIGKILL to the group, then wait.
    Task<int> kill_and_wait();

  private:
    pid_t pid_;
    int pidfd_;
    std::mutex m_;
    std::optional<int> status_;
};

enum class StdioMode { Pipe, Inherit, Null };

struct SpawnSpec {
    std::string program;
    std::vector<std::string> arguments;  // argv[1..]
    // Added to (or replacing in) the inherited environment, in this order.
    std::vector<std::pair<std::string, std::string>> environment;
    StdioMode in = StdioMode::Pipe;
    StdioMode out = StdioMode::Pipe;
    StdioMode err = StdioMode::Pipe;
};

struct Spawned {
    std::shared_ptr<ChildProcess> child;
    UniqueFd in;   // our end of the child's standard input (write)
    UniqueFd out;  // our end of the child's standard output (read)
    UniqueFd err;  // our end of the child's standard error (read)
};

// Starts the program in a new process group. The error is the OS error (errno).
std::expected<Spawned, int> spawn(const SpawnSpec& spec);

}  // namespace nuvak::process
