// A private session bus on which nothing owns, or can be started as, the Secret Service (no
// service folders in its configuration): the keychain is simply not there. It leaves when the
// object goes.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace nuvak::testing {

class BareSessionBus {
  public:
    BareSessionBus() {
        auto conf = dir_.path() / "bus.conf";
        if (std::FILE* f = std::fopen(conf.c_str(), "w")) {
            std::fputs(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
                f);
            std::fclose(f);
        }
        const std::string cmd = "dbus-daemon --config-file='" + conf.string() +
                                "' --fork --print-address=1 --print-pid=1 2>/dev/null";
        std::string out;
        if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[512];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
            ::pclose(p);
        }
        auto nl = out.find('\n');
        if (nl == std::string::npos) return;
        address_ = out.substr(0, nl);
        pid_ = std::atoi(out.c_str() + nl + 1);
    }
    ~BareSessionBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    BareSessionBus(const BareSessionBus&) = delete;
    BareSessionBus& operator=(const BareSessionBus&) = delete;

    // Empty when no bus could be started.
    const std::string& address() const { return address_; }

  private:
    TempDir dir_;
    std::string address_;
    pid_t pid_ = -1;
};

// A session bus address whose socket accepts every connection and never answers: a keyring
// daemon that hangs, or an unlock prompt nobody answers. Connections stay open until the object
// goes.
class SilentSessionBus {
  public:
    SilentSessionBus() {
        auto path = (dir_.path() / "bus").string();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 64) != 0)
            return;
        address_ = "unix:path=" + path;
        acceptor_ = std::thread([this] {
            for (;;) {
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;  // the listener was shut down
                std::lock_guard l(m_);
                held_.push_back(fd);
            }
        });
    }
    ~SilentSessionBus() {
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        if (listener_ >= 0) ::close(listener_);
        for (int fd : held_) ::close(fd);
    }
    SilentSessionBus(const SilentSessionBus&) = delete;
    SilentSessionBus& operator=(const SilentSessionBus&) = delete;

    // Empty when the socket could not be made.
    const std::string& address() const { return address_; }
    // How many connections it holds.
    std::size_t connections() {
        std::lock_guard l(m_);
        return held_.size();
    }

  private:
    TempDir dir_;
    int listener_ = -1;
    std::string address_;
    std::thread acceptor_;
    std::mutex m_;
    std::vector<int> held_;
};

}  // namespace nuvak::testing
