// A private Secret Service: its own session bus and an unlocked gnome-keyring-daemon whose
// keyrings live in a temporary folder. Tests that run at the same time never see each other's
// keychain entries, and the developer's keyring stays out of it.
//
// For code in this test process: PrivateKeyring::instance() starts one per process and points
// DBUS_SESSION_BUS_ADDRESS at it. For child processes, one per test:
//
//   testing::PrivateKeyring keyring;
//   if (!keyring.skip_reason().empty()) GTEST_SKIP() << keyring.skip_reason();
//   InvokeProcess app(home.path(), keyring.env());                 // the child uses this keyring
//   auto r = keyring.secret_tool({"lookup", "service", "nuvak.master", "account", "default"});
//
// The daemon runs without a display, so no unlock prompt can appear: a locked collection stays
// locked. It leaves together with its bus when the object goes.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace nuvak::testing {

class PrivateKeyring {
  public:
    using Env = std::vector<std::pair<std::string, std::string>>;

    struct Run {
        int status = -1;  // exit status; -1 when it did not exit normally
        std::string out;
    };

    // The process's own keyring, which this process's Secret Service clients use.
    static PrivateKeyring& instance() {
        static PrivateKeyring k;
        static const bool exported = [] {
            if (k.skip_reason().empty())
                ::setenv("DBUS_SESSION_BUS_ADDRESS", k.bus_address().c_str(), 1);
            return true;
        }();
        (void)exported;
        return k;
    }

    PrivateKeyring() {
        if (std::system("command -v dbus-daemon >/dev/null && "
                        "command -v gnome-keyring-daemon >/dev/null") != 0) {
            skip_reason_ =
                "dbus-daemon or gnome-keyring-daemon not installed: "
                "Secret Service tests skipped";
            return;
        }
        const auto root = dir_.path();
        for (const char* sub : {"home", "data", "run", "config"})
            std::filesystem::create_directories(root / sub);
        ::chmod((root / "run").c_str(), 0700);
        daemon_env_ = "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + quote((root / "home").string()) +
                      " XDG_DATA_HOME=" + quote((root / "data").string()) +
                      " XDG_RUNTIME_DIR=" + quote((root / "run").string()) +
                      " XDG_CONFIG_HOME=" + quote((root / "config").string()) + " ";

        auto bus = run(daemon_env_ +
                       "dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null");
        auto nl = bus.out.find('\n');
        if (bus.status == 0 && nl != std::string::npos) {
            address_ = bus.out.substr(0, nl);
            bus_pid_ = std::atoi(bus.out.c_str() + nl + 1);
        }
        if (address_.empty() || bus_pid_ <= 0) {
            skip_reason_ = "no private session bus could be started: Secret Service tests skipped";
            return;
        }
        // Unlocks (and on first use creates) the login keyring with this password.
        auto keyring = run("printf 'nuvak-test\\n' | " + daemon_env_ +
                           "DBUS_SESSION_BUS_ADDRESS=" + quote(address_) +
                           " gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1");
        if (keyring.status != 0)
            skip_reason_ = "gnome-keyring-daemon did not start: Secret Service tests skipped";
    }

    ~PrivateKeyring() {
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);  // the keyring daemon leaves with its bus
    }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    const std::string& skip_reason() const { return skip_reason_; }
    const std::string& bus_address() const { return address_; }

    // For a child process that should use this keyring.
    Env env() const { return {{"DBUS_SESSION_BUS_ADDRESS", address_}}; }

    // secret-tool on this bus; `input` goes to its standard input (the secret for "store").
    Run secret_tool(const std::vector<std::string>& args, const std::string& input = "") const {
        std::string cmd = "printf '%s' " + quote(input) + " | " + daemon_env_ +
                          "DBUS_SESSION_BUS_ADDRESS=" + quote(address_) + " secret-tool";
        for (const auto& a : args) cmd += " " + quote(a);
        return run(cmd + " 2>&1");
    }

    // The secret stored under (service, account), or nothing when lookup finds none.
    std::optional<std::string> lookup(const std::string& service,
                                      const std::string& account) const {
        auto r = secret_tool({"lookup", "service", service, "account", account});
        if (r.status != 0) return std::nullopt;
        return r.out;
    }

    // Stores an item as the application does (its schema name, service and account).
    void store(const std::string& service, const std::string& account,
               const std::string& secret) const {
        auto r = secret_tool({"store", "--label=nuvak test", "xdg:schema", "org.nuvak.Password",
                              "service", service, "account", account},
                             secret);
        if (r.status != 0) throw std::runtime_error("secret-tool store failed: " + r.out);
    }

    // Locks the login collection; nothing can unlock it again without a prompt. (Over the
    // Secret Service interface itself: `secret-tool lock` crashes on this system.)
    void lock() const {
        auto r = run(daemon_env_ + "DBUS_SESSION_BUS_ADDRESS=" + quote(address_) +
                     " dbus-send --session --print-reply --dest=org.freedesktop.secrets"
                     " /org/freedesktop/secrets org.freedesktop.Secret.Service.Lock"
                     " array:objpath:/org/freedesktop/secrets/collection/login 2>&1");
        if (r.status != 0) throw std::runtime_error("locking the keyring failed: " + r.out);
    }

    // The keyring daemon's process id (the owner of the Secret Service's name), or -1: tests
    // stop and continue it to make a keyring that does not answer for a while.
    pid_t daemon_pid() const {
        auto r = run("DBUS_SESSION_BUS_ADDRESS=" + quote(address_) +
                     " dbus-send --session --print-reply --dest=org.freedesktop.DBus"
                     " /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID"
                     " string:org.freedesktop.secrets 2>&1");
        auto at = r.out.find("uint32 ");
        if (r.status != 0 || at == std::string::npos) return -1;
        return static_cast<pid_t>(std::atol(r.out.c_str() + at + 7));
    }

  private:
    static std::string quote(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    static Run run(const std::string& cmd) {
        Run r;
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
        int st = ::pclose(p);
        if (st != -1 && WIFEXITED(st)) r.status = WEXITSTATUS(st);
        return r;
    }

    TempDir dir_;
    std::string daemon_env_;
    std::string address_;
    pid_t bus_pid_ = -1;
    std::string skip_reason_;
};

}  // namespace nuvak::testing
