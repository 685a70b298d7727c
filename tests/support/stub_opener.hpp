// Stand-ins for the desktop's default applications, so opening a file in a test records what was
// opened instead of starting a program.
//
//  - DesktopHandler: the real default-application lookup, with a mimeapps.list that maps
//    text/plain and inode/directory to a stub .desktop entry whose Exec records its argument and
//    its pid. The handler runs on its own after the opener returned; wait_started() awaits it.
//    With `stays_open` it then keeps running (as a viewer does) until the object goes.
//  - OpenerOnPath: a stub "gio" first on PATH that refuses any command but "open", records how
//    many arguments followed it and the first one, and fails with status 2 when that path does
//    not exist.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.hpp"

namespace nuvak::testing {

using EnvList = std::vector<std::pair<std::string, std::string>>;

class DesktopHandler {
  public:
    explicit DesktopHandler(const ScratchDir& dir, bool stays_open = false)
        : log_(dir / "handler.log"), pids_(dir / "handler.pids") {
        const auto started = dir / "handler.started";
        if (::mkfifo(started.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        // Read-write: opening never blocks, and a handler's byte waits here until it is read.
        started_fd_ = ::open(started.c_str(), O_RDWR | O_CLOEXEC);
        auto handler =
            dir.write("handler.sh",
                      "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.string() + "'\necho $$ >> '" +
                          pids_.string() + "'\nprintf x 1<> '" + started.string() + "'\n" +
                          (stays_open ? "exec sleep 600\n" : ""),
                      0755);
        dir.write("share/applications/nuvak-stub.desktop",
                  "[Desktop Entry]\nType=Application\nName=Stub\nExec=" + handler.string() +
                      " %f\nMimeType=text/plain;inode/directory;\n");
        dir.write("config/mimeapps.list",
                  "[Default Applications]\ntext/plain=nuvak-stub.desktop\n"
                  "inode/directory=nuvak-stub.desktop\n");
        env_ = {{"XDG_CONFIG_HOME", (dir / "config").string()},
                {"XDG_DATA_HOME", (dir / "share").string()}};
    }
    ~DesktopHandler() {
        for (const auto& pid : ScratchDir::read_lines(pids_)) ::kill(std::stoi(pid), SIGKILL);
        if (started_fd_ >= 0) ::close(started_fd_);
    }
    DesktopHandler(const DesktopHandler&) = delete;
    DesktopHandler& operator=(const DesktopHandler&) = delete;

    const EnvList& env() const { return env_; }
    // Waits until `n` more handlers have started and recorded their argument; false when they
    // have not within a generous bound (a failure, not a pacing).
    bool wait_started(int n) {
        for (char byte; n > 0; --n) {
            pollfd p{started_fd_, POLLIN, 0};
            if (::poll(&p, 1, 30'000) != 1 || ::read(started_fd_, &byte, 1) != 1) return false;
        }
        return true;
    }
    std::vector<std::string> opened() const { return ScratchDir::read_lines(log_); }
    std::vector<pid_t> pids() const {
        std::vector<pid_t> out;
        for (const auto& p : ScratchDir::read_lines(pids_)) out.push_back(std::stoi(p));
        return out;
    }

  private:
    std::filesystem::path log_;
    std::filesystem::path pids_;
    int started_fd_ = -1;
    EnvList env_;
};

class OpenerOnPath {
  public:
    explicit OpenerOnPath(const ScratchDir& dir, const std::string& extra = "")
        : log_(dir / "opener.log") {
        dir.write("bin/gio",
                  "#!/bin/sh\n[ \"$1\" = open ] || exit 64\nshift\nprintf '%s\\t%s\\n' \"$#\" "
                  "\"$1\" >> '" +
                      log_.string() + "'\n" + extra + "[ -e \"$1\" ] || exit 2\nexit 0\n",
                  0755);
        const char* path = std::getenv("PATH");
        env_ = {{"PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}};
    }
    const EnvList& env() const { return env_; }
    // One entry per run: "<argument count after the command>\t<first argument>".
    std::vector<std::string> runs() const { return ScratchDir::read_lines(log_); }

  private:
    std::filesystem::path log_;
    EnvList env_;
};

// Applies an EnvList to this process for the life of the object.
class ScopedEnvList {
  public:
    explicit ScopedEnvList(const EnvList& env) {
        for (const auto& [k, v] : env) env_.set(k, v);
    }

  private:
    ScopedEnv env_;
};

}  // namespace nuvak::testing
