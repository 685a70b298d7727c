// Night duty: the sleep prevention is held exactly while polling runs with night duty on; with a
// recording stand-in for the platform, and against logind's inhibitor locks on a private bus
// (python3-dbusmock's logind).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <condition_variable>
#include <cstring>
#include <future>

#include "commands/commands.hpp"
#include "commands/consultation.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "platform/power.hpp"
#include "services/consultation/consultation_polling.hpp"
#include "services/settings/config.hpp"
#include "support/consultation_access.hpp"
#include "support/engine_fixture.hpp"
#include "support/invoke_process.hpp"
#include "support/test_app.hpp"

namespace nuvak::consultation {
namespace {

using testing::eventually;
using Access = ConsultationServiceTestAccess;

// Records what was taken and released; can refuse the n-th take.
class RecordingPower final : public platform::PowerAssertions {
  public:
    // Refuses only the create whose 1-based count equals fail_at, so the default 0 never refuses;
    // with fail_at = 2 the first take gets handle 10 and the second returns the error.
    std::expected<Handle, std::string> create(std::string_view type,
                                              std::string_view reason) override {
        std::lock_guard l(m);
        if (++creates == fail_at) return std::unexpected(std::string("izin yok"));
        // Records the type under the handle it is about to return; only successful takes are
        // recorded, because a refusal returns before this line.
        held.emplace(next, std::string(type));
        reasons.emplace_back(reason);
        return next++;
    }
    // Counts every release, even one for a handle no longer in held, so the tests can check exact
    // release totals.
    void release(Handle h) override {
        std::lock_guard l(m);
        held.erase(h);
        ++releases;
    }
    // std::map orders by handle, and handles grow from 10, so the types come back in the order
    // they were taken.
    std::vector<std::string> held_types() {
        std::lock_guard l(m);
        std::vector<std::string> out;
        for (const auto& [h, t] : held) out.push_back(t);
        return out;
    }

    // Takes and releases come from the night-duty passes, which run off the command lane, while
    // the test reads these fields from its own thread.
    std::mutex m;
    std::map<Handle, std::string> held;
    std::vector<std::string> reasons;
    int creates = 0;
    int releases = 0;
    int fail_at = 0;
    Handle next = 10;
};

class NightDuty : public ::testing::Test {
  protected:
    testing::TempDir dir;
    testing::TestApp app;
    CommandRegistry registry;
    // Declared before service so it is built first; the constructor then replaces the service
    // through setup.
    std::shared_ptr<RecordingPower> power = std::make_shared<RecordingPower>();
    std::shared_ptr<ConsultationService> service = std::make_shared<ConsultationService>(power);

    NightDuty() {
        register_consultation_commands(registry);
        // The consultation commands need a config to read; a fresh LoadedConfig is enough here.
        app.state_.config = std::make_shared<ConfigState>(dir / "config.json", LoadedConfig{});
        setup(power);
    }
    // Tests that need another platform call this again; it builds a new service and puts it in the
    // app state in place of the old one.
    void setup(std::shared_ptr<platform::PowerAssertions> p) {
        service = std::make_shared<ConsultationService>(std::move(p));
        app.state_.consultation = service;
        // No engine: each cycle reports an error and then waits here for good.
        Access::set_sleeper(*service, [](std::chrono::seconds) -> Task<void> {
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(24));
            (void)co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        });
    }
    void TearDown() override {
        // Stops first and then waits out the last pass, so no take or release is still running
        // when the fixture is torn down.
        service->stop_polling(app.runtime());
        settle();
    }
    testing::TestApp::Answer call(const std::string& name, json args = json::object()) {
        return app.call(registry, name, std::move(args));
    }
    void start() {
        ASSERT_TRUE(call("consultation_start_polling", {{"accountId", "a"}, {"birimId", 1}}).ok);
    }
    // The night-duty passes run off the command lane: waits until the last one has ended.
    void settle() {
        ASSERT_TRUE(eventually([&] { return !Access::night_duty_pass_running(*service); }));
    }
};

// Creates reach 2 and releases reach 4 by the end: the disable gives back both locks, and so does
// the stop.
TEST_F(NightDuty, HeldExactlyWhilePollingRunsWithNightDutyOn) {
    testing::StderrCapture err;
    EXPECT_EQ(call("consultation_set_night_duty", {{"enabled", true}}).value, nullptr);
    settle();
    EXPECT_TRUE(power->held_types().empty()) << "no polling yet";
    // Night duty switches the watch on even before polling runs, while nothing is taken yet.
    EXPECT_TRUE(service->consultation_watch_active());
    start();
    settle();
    EXPECT_EQ(power->held_types(),
              (std::vector<std::string>{"PreventUserIdleSystemSleep", "PreventSystemSleep"}));
    EXPECT_EQ(power->reasons[0], "Nuvak nöbet modu — konsültasyon polling aktif");
    EXPECT_EQ(err.count("[consultation] sistem uyku engelleme aktif (nöbet modu)"), 1u);

    // Enabling again and starting again while both are held takes nothing new, so creates stays at
    // 2.
    call("consultation_set_night_duty", {{"enabled", true}});
    start();
    settle();
    EXPECT_EQ(power->creates, 2) << "taken once";

    call("consultation_set_night_duty", {{"enabled", false}});
    settle();
    EXPECT_TRUE(power->held_types().empty());
    EXPECT_EQ(err.count("[consultation] sistem uyku engelleme bırakıldı"), 1u);

    // Re-enabling while polling still runs takes the pair again, as handles 12 and 13.
    call("consultation_set_night_duty", {{"enabled", true}});
    settle();
    EXPECT_EQ(power->held_types().size(), 2u);
    call("consultation_stop_polling");
    // No settle before this check: the stop releases before its command answers.
    EXPECT_TRUE(power->held_types().empty()) << "given back at once";
    EXPECT_EQ(err.count("[consultation] sistem uyku engelleme bırakıldı"), 2u);

    // With nothing held, a second stop and a disable release nothing and log nothing, so releases
    // stays at 4.
    call("consultation_stop_polling");
    call("consultation_set_night_duty", {{"enabled", false}});
    settle();
    EXPECT_EQ(err.count("[consultation] sistem uyku engelleme bırakıldı"), 2u)
        << "nothing held, nothing logged";
    EXPECT_EQ(power->releases, 4);
}

// The idle lock is taken first and the second take is refused; the pass then gives the first back
// and keeps polling.
TEST_F(NightDuty, AFailedTakeKeepsNothingAndPollingGoesOn) {
    testing::StderrCapture err;
    power->fail_at = 2;
    call("consultation_set_night_duty", {{"enabled", true}});
    settle();
    start();
    settle();
    EXPECT_TRUE(power->held_types().empty());
    EXPECT_EQ(power->releases, 1) << "the first one is given back";
    EXPECT_TRUE(err.contains(
        "[consultation] sistem uyku engelleme başlatılamadı, polling sürüyor: izin yok"));
    EXPECT_TRUE(lock_recovering(Access::polling(*service))->has_value());
    // The next call tries again.
    call("consultation_set_night_duty", {{"enabled", true}});
    settle();
    EXPECT_EQ(power->held_types().size(), 2u);
}

// A system that takes its time to answer: each take waits until the test lets it go (or, so
// that a fault cannot hang the suite, 20 seconds).
class StalledPower final : public platform::PowerAssertions {
  public:
    // Each take blocks, with the mutex released inside wait_for, until let_go or 20 seconds. The
    // waiting count lets the test see that a take is in progress.
    std::expected<Handle, std::string> create(std::string_view, std::string_view) override {
        std::unique_lock l(m);
        ++waiting;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(20), [&] { return open; });
        --waiting;
        // Reached only on the 20-second timeout; the test never gets here when it calls let_go.
        if (!open) return std::unexpected(std::string("no answer"));
        return next++;
    }
    void release(Handle) override {
        std::lock_guard l(m);
        ++releases;
    }
    int waiting_now() {
        std::lock_guard l(m);
        return waiting;
    }
    // Opens for good, so the blocked take returns and any later take returns at once.
    void let_go() {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }

    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
    int releases = 0;
    Handle next = 10;
};

// While the system has not answered, the commands go on being answered, the service's locks
// are free, and a stop that comes meanwhile wins: the late prevention is given back.
TEST_F(NightDuty, ASilentSystemHoldsNoCommand) {
    auto stalled = std::make_shared<StalledPower>();
    // Swaps in the stalled platform with a new service; the fixture's RecordingPower service is
    // dropped from the app state.
    setup(stalled);
    testing::StderrCapture err;
    call("consultation_set_night_duty", {{"enabled", true}});
    start();
    // Exactly one take is blocked inside the platform while the commands go on being answered.
    ASSERT_TRUE(eventually([&] { return stalled->waiting_now() == 1; }))
        << "the command answered while the take waits";
    EXPECT_EQ(call("consultation_pending_count").value, 0);
    // The service records no assertion while a take is still waiting for its answer.
    EXPECT_FALSE(lock_recovering(Access::sleep_assertion(*service))->has_value());
    EXPECT_TRUE(call("consultation_stop_polling").ok);
    EXPECT_TRUE(call("consultation_set_night_duty", {{"enabled", false}}).ok);

    // Once freed, both takes complete after the stop and the disable have already come. Both are
    // then released, and the active line is never logged.
    stalled->let_go();
    settle();
    EXPECT_FALSE(lock_recovering(Access::sleep_assertion(*service))->has_value());
    EXPECT_EQ(stalled->releases, 2) << "both late assertions given back";
    EXPECT_FALSE(err.contains("[consultation] sistem uyku engelleme aktif (nöbet modu)"));
}

// ---- logind on a private bus ------------------------------------------------------------------

struct Inhibitor {
    // One ListInhibitors entry; the uid and pid are read but not kept.
    std::string what, who, why, mode;
};

// Opens whatever the system bus is for this process, which is the private bus once
// DBUS_SYSTEM_BUS_ADDRESS is set. On failure it returns the bus error's message, or "open" or
// "call".
std::expected<std::vector<Inhibitor>, std::string> list_inhibitors() {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) return std::unexpected("open");
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply, "");
    // Starts as an empty list, so a reply with no entries means no inhibitors rather than an
    // error.
    std::expected<std::vector<Inhibitor>, std::string> out = std::vector<Inhibitor>{};
    if (r < 0) {
        out = std::unexpected(error.message ? error.message : "call");
    } else {
        sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
        // These pointers point into the reply; they are copied into strings before the reply is
        // unreffed below.
        const char *what, *who, *why, *mode;
        uint32_t uid, pid;
        // sd_bus_message_read returns 0 at the end of the array, which ends the loop.
        while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
            out->push_back({what, who, why, mode});
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return out;
}

// A bus of our own with the logind mock on it, named as the system bus of this process.
class PrivateLogind {
  public:
    // A missing tool or a daemon that will not start sets skip_ instead of failing, and the test
    // skips with that reason.
    PrivateLogind() {
        if (std::system(
                "command -v dbus-daemon >/dev/null && /usr/bin/python3 -c 'import dbusmock' "
                "2>/dev/null") != 0) {
            skip_ = "dbus-daemon or python3-dbusmock missing";
            return;
        }
        // --print-address and --print-pid both write to fd 1, address first and pid second. --fork
        // lets the daemon outlive the pclose.
        FILE* p = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        char line[512];
        if (p && std::fgets(line, sizeof line, p)) address_ = line;
        if (p && std::fgets(line, sizeof line, p)) daemon_pid_ = std::atoi(line);
        if (p) ::pclose(p);
        while (!address_.empty() && (address_.back() == '\n')) address_.pop_back();
        if (address_.empty()) {
            skip_ = "dbus-daemon did not start";
            return;
        }
        // Set in this process so the test's own bus calls and the system power assertions reach
        // the mock, not the real logind.
        env_.set("DBUS_SYSTEM_BUS_ADDRESS", address_);
        mock_.emplace(
            testing::ChildProcess::Options{"/usr/bin/python3",
                                           {"-m", "dbusmock", "--system", "--template", "logind"},
                                           dir_.path(),
                                           {{"DBUS_SYSTEM_BUS_ADDRESS", address_}},
                                           {},
                                           dir_ / "dbusmock.stderr",
                                           true});
        // The mock needs time to claim its name; until ListInhibitors answers, the test skips
        // rather than fails.
        if (!eventually([] { return list_inhibitors().has_value(); }))
            skip_ = "the logind mock did not come up";
    }
    ~PrivateLogind() {
        // Stops the mock before its bus daemon is killed.
        mock_.reset();
        if (daemon_pid_ > 0) ::kill(daemon_pid_, SIGTERM);
    }
    const std::string& skip_reason() const { return skip_; }

  private:
    // Declared first so it is destroyed last, after the mock whose stderr file lives in it.
    testing::TempDir dir_;
    testing::ScopedEnv env_;
    std::string address_;
    pid_t daemon_pid_ = -1;
    std::optional<testing::ChildProcess> mock_;
    std::string skip_;
};

TEST_F(NightDuty, LogindInhibitor) {
    PrivateLogind logind;
    if (!logind.skip_reason().empty()) GTEST_SKIP() << logind.skip_reason();
    setup(platform::make_system_power_assertions());
    call("consultation_set_night_duty", {{"enabled", true}});
    start();
    settle();
    // value() throws if the bus call failed, which ends the test there.
    auto held = list_inhibitors().value();
    ASSERT_EQ(held.size(), 2u);
    // Idle comes first, then sleep, in the same order the recording test sees the two types taken.
    EXPECT_EQ(held[0].what, "idle");
    EXPECT_EQ(held[1].what, "sleep");
    for (const auto& i : held) {
        EXPECT_EQ(i.who, "Nuvak");
        EXPECT_EQ(i.why, "Nuvak nöbet modu — konsültasyon polling aktif");
        EXPECT_EQ(i.mode, "block");
    }
    // A child started while the locks are held must not keep them alive.
    testing::ChildProcess child({"/bin/cat", {}, "/tmp", {}, {}, "/dev/null", true});
    call("consultation_stop_polling");
    // Polled rather than checked once: logind drops an inhibitor only when it sees the descriptor
    // closed.
    EXPECT_TRUE(eventually([] { return list_inhibitors().value().empty(); }));
    // Closing stdin lets cat exit, so the wait returns.
    child.close_input();
    (void)child.wait_exit();
}

// A bus that accepts the connection and never answers: the take gives up within its limit
// (the library alone would wait 90 seconds in its handshake), the commands never wait for it,
// and polling goes on with the design's warning.
TEST_F(NightDuty, ASilentBusIsGivenUpOnWithinTheLimit) {
    const auto socket_path = dir / "silent-bus";
    // The kernel completes connections into the backlog, but nothing ever accepts them or answers,
    // so the D-Bus handshake never ends.
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed and at most size-1 bytes are copied, so the path stays NUL-terminated.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    testing::ScopedEnv env;
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket_path.string());

    auto power = platform::make_system_power_assertions(std::chrono::milliseconds(500));
    // Runs on its own thread so a take that hangs fails the 30-second wait instead of hanging the
    // suite.
    auto take = std::async(std::launch::async,
                           [&] { return power->create(platform::kPreventSystemSleep, "test"); });
    ASSERT_EQ(take.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto taken = take.get();
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "system bus: no answer within 500 ms");

    // The same 500 ms power goes to the service, so the pass's take fails the same way in the
    // background.
    setup(power);
    testing::StderrCapture err;
    call("consultation_set_night_duty", {{"enabled", true}});
    start();
    // Answered while the pass may still be inside its 500 ms wait.
    EXPECT_TRUE(call("consultation_pending_count").ok);
    settle();
    EXPECT_TRUE(
        err.contains("[consultation] sistem uyku engelleme başlatılamadı, polling "
                     "sürüyor: system bus: no answer within 500 ms"));
    EXPECT_FALSE(lock_recovering(Access::sleep_assertion(*service))->has_value());
    EXPECT_TRUE(lock_recovering(Access::polling(*service))->has_value());
    ::close(listener);
}

TEST_F(NightDuty, WithoutLogindPollingGoesOn) {
    testing::ScopedEnv env;
    // An abstract socket name where nothing listens, so connecting fails. Only the log prefix is
    // checked, since the error text comes from the bus library.
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:abstract=nuvak-no-bus");
    setup(platform::make_system_power_assertions());
    testing::StderrCapture err;
    call("consultation_set_night_duty", {{"enabled", true}});
    start();
    settle();
    EXPECT_TRUE(
        err.contains("[consultation] sistem uyku engelleme başlatılamadı, polling sürüyor: "));
    EXPECT_FALSE(lock_recovering(Access::sleep_assertion(*service))->has_value());
    EXPECT_TRUE(lock_recovering(Access::polling(*service))->has_value());
}

}  // namespace
}  // namespace nuvak::consultation
