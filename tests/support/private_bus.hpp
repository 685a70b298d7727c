// A private session bus on which nothing owns, or can be started as, the Secret Service (no
// service folders in its configuration): the keychain is simply not there. It leaves when the
// object goes.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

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

}  // namespace nuvak::testing
