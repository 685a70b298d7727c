// The consultation poll end to end: the commands, the real engine bridge, the stand-in engine
// and the fake hospital system. The pause between polls is a gate the test opens, so every
// cycle is awaited, never timed.
#include "services/consultation/consultation_polling.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>

#include "commands/commands.hpp"
#include "commands/consultation.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "platform/keychain.hpp"
#include "services/hbys/hbys_accounts.hpp"
#include "services/settings/config.hpp"
#include "support/consultation_access.hpp"
#include "support/engine_fixture.hpp"
#include "support/fake_hbys.hpp"
#include "support/standin_commands.hpp"
#include "support/test_app.hpp"

namespace nuvak::consultation {
namespace {

using testing::eventually;
using testing::run_task;

// With no interval given the poll uses 60 seconds; any requested value below 5, zero included, is
// raised to 5, and values of 5 or more pass through unchanged, as the 600 case shows.
TEST(ConsultationPollInterval, DefaultsAndFloor) {
    EXPECT_EQ(effective_interval(std::nullopt), 60u);
    EXPECT_EQ(effective_interval(0), 5u);
    EXPECT_EQ(effective_interval(3), 5u);
    EXPECT_EQ(effective_interval(5), 5u);
    EXPECT_EQ(effective_interval(600), 600u);
}

// Each case gives an interval and the lowest and highest sleep expected for it, inclusive. For 60
// the draws must span 54 to 66, and small intervals stay at or above 5, so 5 yields only 5 or 6.
TEST(ConsultationPollInterval, SpreadCoversEveryValueOfItsRange) {
    struct Case {
        std::uint64_t interval;
        std::int64_t low, high;
    };
    std::vector<Case> cases = {{60, 54, 66}, {15, 13, 17}, {5, 5, 6}, {600, 540, 660}, {6, 5, 7}};
    // The fixed seed makes the draws the same on every run. 20000 draws per case give each value
    // of these short ranges the chance to appear.
    std::mt19937_64 rng(12345);
    for (const auto& c : cases) {
        std::set<std::int64_t> seen;
        for (int i = 0; i < 20000; ++i) seen.insert(poll_sleep_seconds(c.interval, rng));
        EXPECT_EQ(*seen.begin(), c.low) << c.interval;
        EXPECT_EQ(*seen.rbegin(), c.high) << c.interval;
        // A set size of high - low + 1 means no value inside the range is skipped. For example,
        // 13..17 must yield exactly five distinct sleeps.
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.high - c.low + 1)) << c.interval;
    }
}

// Intervals of a day and more, up to the largest 64-bit value, must still give a sleep between 5
// and kMaxSleepSecs. The spread computed from such values must never come out tiny, negative or
// above the cap.
TEST(ConsultationPollInterval, HugeIntervalsSleepOneDayAtMost) {
    std::mt19937_64 rng(7);
    for (std::uint64_t i :
         {std::uint64_t{86400}, std::uint64_t{2 * 86400}, std::uint64_t{2 * 86400 + 1},
          std::uint64_t{1} << 62, std::numeric_limits<std::uint64_t>::max()}) {
        for (int k = 0; k < 200; ++k) {
            auto s = poll_sleep_seconds(i, rng);
            EXPECT_GE(s, 5) << i;
            EXPECT_LE(s, kMaxSleepSecs) << i;
        }
    }
    // At the largest interval the sleep is exactly the cap, not just somewhere in range.
    EXPECT_EQ(poll_sleep_seconds(std::numeric_limits<std::uint64_t>::max(), rng), kMaxSleepSecs);
}

// The pause between polls: records what was asked and waits for the test to open it.
class Gate {
  public:
    // The channel is shared and buffers up to 64 signals, so open() can post wake-ups before a
    // sleeper waits. Each sleeper lambda holds its own copy of the pointer.
    explicit Gate(asio::any_io_executor ex) : channel_(std::make_shared<Channel>(ex, 64)) {}
    ConsultationService::Sleeper sleeper() {
        // Each call records the requested duration under the mutex before it waits, so asked()
        // counts sleeps that have begun. The receive result is discarded, so a cancel or close
        // ends the wait just as open() does.
        return [this, ch = channel_](std::chrono::seconds d) -> Task<void> {
            {
                std::lock_guard l(m_);
                asked_.push_back(d);
            }
            (void)co_await ch->async_receive(asio::as_tuple(asio::use_awaitable));
        };
    }
    // Each send with an empty error code releases one sleeper, either one already waiting or the
    // next to arrive.
    void open(int times = 1) {
        for (int i = 0; i < times; ++i) channel_->try_send(boost::system::error_code{});
    }
    // cancel wakes any sleeper still parked and close makes later receives end at once, so no poll
    // task stays blocked on the gate.
    void close() {
        channel_->cancel();
        channel_->close();
    }
    std::size_t asked() {
        std::lock_guard l(m_);
        return asked_.size();
    }
    // Returns a copy, so the test can read it while sleepers keep appending.
    std::vector<std::chrono::seconds> durations() {
        std::lock_guard l(m_);
        return asked_;
    }

  private:
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    std::shared_ptr<Channel> channel_;
    std::mutex m_;
    std::vector<std::chrono::seconds> asked_;
};

// Registers the consultation, HBYS and engine commands. It points the app state at this service, a
// fake keychain and a config whose HBYS address is the fake system. It then swaps the service's
// sleeper for the gate.
class ConsultationPoll : public testing::StandinCommandTest {
  protected:
    testing::FakeHbys hbys;
    std::shared_ptr<ConsultationService> service = std::make_shared<ConsultationService>(nullptr);
    std::shared_ptr<platform::FakeSecretStore> keychain =
        std::make_shared<platform::FakeSecretStore>();
    Gate gate{app.runtime().executor()};

    ConsultationPoll() {
        register_consultation_commands(registry);
        register_hbys_commands(registry);
        register_engine_commands(registry);
        app.state_.consultation = service;
        app.state_.secret_store = keychain;
        app.state_.config = std::make_shared<ConfigState>(dir / "config.json", LoadedConfig{});
        {
            std::lock_guard l(app.state_.config->mutex);
            app.state_.config->record.hbys.url = hbys.url();
        }
        // The sleeper is installed before SetUp starts anything, so even the first cycle pauses on
        // the gate.
        ConsultationServiceTestAccess::set_sleeper(*service, gate.sleeper());
    }
    void SetUp() override { StandinCommandTest::start(); }
    void TearDown() override {
        // Stop first, so running tasks become stale. Then close the gate to wake them and drop the
        // app's reference. The wait ends only when the fixture's pointer is the last holder of the
        // service, before the engine is killed.
        service->stop_polling(app.runtime());
        gate.close();
        // Every poll task ends at its next check; none may outlive the runtime it runs on.
        app.state_.consultation.reset();
        EXPECT_TRUE(eventually([&] { return service.use_count() == 1; }));
        kill_engine();
    }
    // Attaches an account with silent-login credentials. The default id is the one start_polling
    // uses.
    void login(const std::string& account = "manual-session") {
        auto a = call("auth_attach", {{"accountId", account},
                                      {"silentLogin", {{"username", "dr1"}, {"password", "pw"}}}});
        ASSERT_EQ(a.value["success"], true) << a.value;
    }
    // Replaces the fake system's consultation list for one unit; the next fetch for that unit sees
    // it.
    void offer(std::uint32_t unit, json list) {
        hbys.control("/_control/consultations", json{{"birimId", unit}, {"consultations", list}});
    }
    // Builds one request that reads correctly. The malformed-element tests remove "triage" from a
    // copy of it.
    static json request(const std::string& id, const std::string& status = "pending") {
        return {{"id", id},
                {"receivedAt", "2026-01-01T08:00:00Z"},
                {"department", "Dahiliye"},
                {"patientRef", "P-" + id},
                {"priority", "normal"},
                {"status", status},
                {"requestingDept", "Acil"},
                {"requestingBranch", "Acil Tıp"},
                {"patientAge", 61},
                {"triage", ""},
                {"istemSebebi", "Ateş"}};
    }
    // The events of the consultation watch, in order, without the session status of the engine.
    std::vector<std::pair<std::string, json>> watch_events() {
        std::vector<std::pair<std::string, json>> out;
        for (auto& e : app.events())
            if (e.first.starts_with("consultation:") || e.first.starts_with("session:"))
                out.push_back(e);
        return out;
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (const auto& e : watch_events()) out.push_back(e.first);
        return out;
    }
    std::size_t fetches() { return requests("consultation.fetch").size(); }
    void wait_sleeps(std::size_t n) {
        // Each cycle ends by asking the gate to sleep, so n recorded sleeps means n cycles have
        // finished.
        ASSERT_TRUE(eventually([&] { return gate.asked() >= n; }));
    }
    void start_polling(json args = json::object()) {
        // The defaults are account manual-session and unit 101. args overrides them, for example
        // with intervalSecs 15 or another accountId.
        json body{{"accountId", "manual-session"}, {"birimId", 101}};
        body.update(args);
        auto r = call("consultation_start_polling", body);
        ASSERT_TRUE(r.ok) << r.value;
        EXPECT_EQ(r.value, nullptr);
    }
};

TEST_F(ConsultationPoll, EachCycleMergesAndReportsThenSleepsWithTheSpread) {
    login();
    offer(101, {request("K-1"), request("K-2"), request("K-3", "accepted")});
    start_polling({{"intervalSecs", 15}});
    // The first cycle sends updated with all three requests, then polled with pendingCount 2,
    // since K-3 is already accepted. Its sleep for interval 15 falls in 13..17.
    wait_sleeps(1);
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"consultation:updated", "consultation:polled"}));
    auto events = watch_events();
    EXPECT_EQ(events[0].second.size(), 3u);
    EXPECT_EQ(events[1].second["pendingCount"], 2);
    EXPECT_TRUE(events[1].second["at"].get<std::string>().ends_with("+00:00"));
    auto first = gate.durations().at(0).count();
    EXPECT_GE(first, 13);
    EXPECT_LE(first, 17);

    // The HBYS answered one; one vanished; a new one came.
    offer(101, {request("K-1", "accepted"), request("K-4")});
    gate.open();
    wait_sleeps(2);
    EXPECT_EQ(call("consultation_pending_count").value, 1);
    std::vector<std::string> ids;
    for (const auto& v : call("consultation_get_all").value) ids.push_back(v["id"]);
    // K-1 is kept as accepted, and K-2, pending and absent from the new list, is dropped. K-3,
    // already accepted, stays even though the system no longer lists it. That leaves K-4 as the
    // only pending request.
    EXPECT_EQ(ids, (std::vector<std::string>{"K-1", "K-3", "K-4"}));
    EXPECT_EQ(fetches(), 2u);
}

TEST_F(ConsultationPoll, ABlankAddressLeavesTheRunningPollAlone) {
    login();
    start_polling();
    wait_sleeps(1);
    {
        std::lock_guard l(app.state_.config->mutex);
        // With a whitespace-only address the new start fails with the address error. The running
        // poll keeps its account and the generation stays 1, so the failed start changed nothing.
        app.state_.config->record.hbys.url = "  ";
    }
    auto r = call("consultation_start_polling", {{"accountId", "other"}, {"birimId", 5}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "HBYS URL ayarlanmamış");
    auto polling = lock_recovering(ConsultationServiceTestAccess::polling(*service));
    ASSERT_TRUE(polling->has_value());
    EXPECT_EQ((*polling)->account_id, "manual-session");
    EXPECT_EQ(ConsultationServiceTestAccess::generation(*service), 1u);
}

TEST_F(ConsultationPoll, WhileAnAutomationRunsEveryCycleIsDeferred) {
    login();
    // While an automation is marked as running, every cycle emits poll_deferred with reason
    // automation_running and fetches nothing. After finished(), the next cycle fetches and reports
    // polled.
    svc->running_automations().started();
    start_polling();
    wait_sleeps(1);
    gate.open();
    wait_sleeps(2);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"consultation:poll_deferred",
                                                       "consultation:poll_deferred"}));
    EXPECT_EQ(watch_events()[0].second["reason"], "automation_running");
    EXPECT_EQ(fetches(), 0u);
    svc->running_automations().finished();
    gate.open();
    wait_sleeps(3);
    EXPECT_EQ(fetches(), 1u);
    EXPECT_EQ(event_names().back(), "consultation:polled");
}

TEST_F(ConsultationPoll, AnUnreachableSystemIsReportedOnceAndItsReturnOnce) {
    login();
    // The fake system is down for three cycles. connection_lost fires once, before the first
    // poll_error, and its reason matches that error's message. Every failing cycle still reports
    // poll_error. The first good cycle emits updated and polled, then connection_restored once.
    hbys.control("/_control/configure", json{{"down", true}});
    start_polling();
    wait_sleeps(1);
    gate.open();
    wait_sleeps(2);
    gate.open();
    wait_sleeps(3);
    hbys.control("/_control/configure", json{{"down", false}});
    gate.open();
    wait_sleeps(4);
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"session:connection_lost", "consultation:poll_error",
                                        "consultation:poll_error", "consultation:poll_error",
                                        "consultation:updated", "consultation:polled",
                                        "session:connection_restored"}));
    auto events = watch_events();
    EXPECT_EQ(events[0].second["accountId"], "manual-session");
    EXPECT_EQ(events[0].second["reason"], events[1].second["message"]);
    EXPECT_EQ(events.back().second["accountId"], "manual-session");
}

TEST_F(ConsultationPoll, ALostSessionStartsTheWatchdogAndReportsNoPollError) {
    login();
    start_polling();
    wait_sleeps(1);
    testing::StderrCapture err;
    // Expiring the fake system's sessions makes the next fetch fail for authentication rather than
    // connectivity.
    hbys.control("/_control/expire-sessions", json::object());
    gate.open();
    wait_sleeps(2);
    // No active account is saved: the watchdog tries nothing and says at once that no
    // automatic-login account is saved; the terminal speaks of no re-login either.
    ASSERT_TRUE(eventually([&] {
        auto n = event_names();
        return std::find(n.begin(), n.end(), "session:reauth_no_account") != n.end();
    }));
    auto names = event_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "session:auth_lost"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "consultation:poll_error"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "session:reauth_exhausted"), 0);
    for (const auto& [name, payload] : watch_events()) {
        EXPECT_NE(name, "session:reauth_started");
        if (name == "session:reauth_no_account") {
            EXPECT_EQ(payload["error"], "Kayıtlı HBYS hesabı yok (keychain boş)");
        }
    }
    // Stderr must show neither re-auth text nor a warning line from the consultation service.
    EXPECT_FALSE(err.contains("re-auth")) << err.text();
    EXPECT_FALSE(err.contains("[WARN] [rust:services::consultation]")) << err.text();
}

// A fault that escapes one cycle is logged, and the next cycle polls as usual.
TEST_F(ConsultationPoll, AFaultInOneCycleIsLoggedAndTheWatchGoesOn) {
    login();
    offer(101, {request("K-1")});
    testing::StderrCapture err;
    auto failed = std::make_shared<std::atomic<bool>>(false);
    // The wrapper throws only on its first call, because exchange returns false just once. The
    // first cycle's sleep therefore fails and is logged, and the second cycle starts at once,
    // fetches and then waits on the real gate. That is why one recorded sleep goes with two
    // fetches.
    ConsultationServiceTestAccess::set_sleeper(
        *service, [inner = gate.sleeper(), failed](std::chrono::seconds d) -> Task<void> {
            if (!failed->exchange(true)) throw std::runtime_error("saat bozuk");
            co_await inner(d);
        });
    start_polling();
    wait_sleeps(1);  // the wait of the second cycle
    EXPECT_EQ(fetches(), 2u);
    EXPECT_EQ(err.count("[consultation] polling turu beklenmedik hatayla bitti, sonraki turla "
                        "sürüyor: saat bozuk"),
              1u);
    EXPECT_EQ(event_names().back(), "consultation:polled");
}

// One element that does not read is left out; the others are stored and the cycle ends as usual.
TEST_F(ConsultationPoll, AMalformedElementIsLeftOutAndTheOthersAreStored) {
    login();
    offer(101, {request("K-1")});
    start_polling();
    wait_sleeps(1);
    json bad = request("K-2");
    // Without triage this element fails to read, while its neighbours still read.
    bad.erase("triage");
    offer(101, {request("K-1"), bad, request("K-3")});
    gate.open();
    wait_sleeps(2);
    auto events = watch_events();
    ASSERT_EQ(events.back().first, "consultation:polled");
    // K-1 and K-3 are stored as pending. K-2 is left out without failing the cycle.
    EXPECT_EQ(events.back().second["pendingCount"], 2);
    EXPECT_EQ(call("consultation_pending_count").value, 2);
}

// A list of which nothing reads stores nothing: as an empty list it would sweep every request.
TEST_F(ConsultationPoll, AListOfWhichNothingReadsReportsTheReadersTextOnly) {
    login();
    offer(101, {request("K-1")});
    start_polling();
    wait_sleeps(1);
    json bad = request("K-2");
    bad.erase("triage");
    offer(101, {bad});
    gate.open();
    wait_sleeps(2);
    auto events = watch_events();
    ASSERT_EQ(events.back().first, "consultation:poll_error");
    // The message gives the index of the element that failed and the reader's text. K-1 from the
    // earlier cycle is still stored.
    EXPECT_EQ(events.back().second["message"], "[0]: missing field `triage`");
    EXPECT_EQ(call("consultation_pending_count").value, 1);
}

TEST_F(ConsultationPoll, ANewStartEndsTheOlderTaskAtItsNextCheck) {
    login();
    login("other");
    start_polling();
    wait_sleeps(1);
    // The second start polls at once, so fetches reach 2. The first task is still parked on the
    // gate.
    start_polling();  // the same account again
    wait_sleeps(2);
    EXPECT_EQ(fetches(), 2u);
    gate.open(2);  // both tasks wake: only the newer one polls
    wait_sleeps(3);
    // Of the two tasks woken, only the newer one fetches and sleeps again, so fetches and sleeps
    // each grow by one.
    EXPECT_EQ(fetches(), 3u);

    // Switching accounts behaves the same way: an immediate fetch, then only the newest task polls
    // after the wake. Sleeps equal fetches at 5, so no stale task slept again.
    start_polling({{"accountId", "other"}});
    wait_sleeps(4);
    EXPECT_EQ(fetches(), 4u);
    gate.open(2);
    wait_sleeps(5);
    EXPECT_EQ(fetches(), 5u);
    EXPECT_EQ(gate.asked(), 5u);
}

TEST_F(ConsultationPoll, StopEndsThePoll) {
    login();
    start_polling();
    wait_sleeps(1);
    // Stop returns null and turns the watch flag off before the parked task is woken.
    EXPECT_EQ(call("consultation_stop_polling").value, nullptr);
    EXPECT_FALSE(service->consultation_watch_active());
    gate.open();
    // The task ends at its check: no fetch and no sleep follow. Another poll proves the runtime
    // got past that point.
    start_polling();
    wait_sleeps(2);
    // The second fetch comes from the new start. The stopped task added none after its wake.
    EXPECT_EQ(fetches(), 2u);
}

}  // namespace
}  // namespace nuvak::consultation
