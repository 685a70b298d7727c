// A private session bus with its own unlocked gnome-keyring-daemon, started once per test process
// (a temporary home, no display, so no unlock prompt can appear). It keeps the developer's keyring
// and parallel test processes out of the tests' way.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "support/temp_dir.hpp"

namespace nuvak::testing {

class PrivateKeyring {
  public:
    static PrivateKeyring& instance() {
        static PrivateKeyring k;
        return k;
    }
    // Empty when the keyring runs; otherwise why the tests that need it are skipped.
    const std::string& skip_reason() const { return skip_reason_; }

    ~PrivateKeyring() {
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);  // the keyring daemon leaves with its bus
    }

  private:
    PrivateKeyring() {
        if (std::system("command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon "
                        ">/dev/null") != 0) {
            skip_reason_ =
                "dbus-daemon or gnome-keyring-daemon not installed: Secret Service tests skipped";
            return;
        }
        const std::string root = dir_.path().string();
        const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + root +
                                "/home XDG_DATA_HOME=" + root + "/data XDG_RUNTIME_DIR=" + root +
                                "/run XDG_CONFIG_HOME=" + root + "/config ";
        std::system(("mkdir -p " + root + "/home " + root + "/data " + root + "/run " + root +
                     "/config && chmod 700 " + root + "/run")
                        .c_str());
        FILE* p = ::popen(
            (env + "dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null")
                .c_str(),
            "r");
        char line[512];
        std::string address;
        if (p && std::fgets(line, sizeof line, p)) address = line;
        if (p && std::fgets(line, sizeof line, p)) bus_pid_ = std::atoi(line);
        if (p) ::pclose(p);
        while (!address.empty() && (address.back() == '\n' || address.back() == '\r'))
            address.pop_back();
        if (address.empty() || bus_pid_ <= 0) {
            skip_reason_ = "no private session bus could be started: Secret Service tests skipped";
            return;
        }
        const std::string keyring =
            "printf 'nuvak-test\\n' | " + env + "DBUS_SESSION_BUS_ADDRESS='" + address +
            "' gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1";
        if (std::system(keyring.c_str()) != 0) {
            skip_reason_ = "gnome-keyring-daemon did not start: Secret Service tests skipped";
            return;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }

    TempDir dir_;
    pid_t bus_pid_ = -1;
    std::string skip_reason_;
};

}  // namespace nuvak::testing
