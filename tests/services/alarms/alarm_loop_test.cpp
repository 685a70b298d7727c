// The alarm loop: its tick grid, and the loop itself on a real runtime.
#include "services/alarms/alarm_loop.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "services/alarms/alarm_service.hpp"
#include "support/alarm_fixture.hpp"
#include "support/engine_fixture.hpp"

namespace nuvak {
namespace {

using namespace std::chrono_literals;
using testing::accumulation;
using testing::pending;
using testing::rule;
using Op = ConditionOp;

TEST(AlarmLoop, TicksOnTheGridAndSkipsMissedTicks) {
    const TickGrid::Clock::time_point t0{};
    struct Case {
        const char* what;
        std::vector<std::chrono::milliseconds> fired_at;  // when each tick actually ran
        std::vector<std::chrono::milliseconds> due;       // the deadline after each
    };
    for (const auto& c : std::vector<Case>{
             {"on time", {0ms, 2000ms, 4000ms}, {2000ms, 4000ms, 6000ms}},
             {"slightly late", {0ms, 2300ms, 4001ms}, {2000ms, 4000ms, 6000ms}},
             // A 5-s stall: the late tick runs at once, then the grid resumes. No burst.
             {"stall", {0ms, 5000ms, 6000ms, 8000ms}, {2000ms, 6000ms, 8000ms, 10000ms}},
             {"exactly one period late", {0ms, 4000ms}, {2000ms, 6000ms}},
             {"long stall", {0ms, 61999ms}, {2000ms, 62000ms}},
         }) {
        TickGrid grid(t0, kAlarmTick);
        EXPECT_EQ(grid.deadline(), t0) << c.what;  // the first tick is immediate
        for (std::size_t i = 0; i < c.fired_at.size(); ++i) {
            grid.fired(t0 + c.fired_at[i]);
            EXPECT_EQ(grid.deadline(), t0 + c.due[i]) << c.what << " tick " << i;
        }
    }
}

// An application handle for the loop: records events, and can refuse them.
class LoopApp : public AppHandle {
  public:
    LoopApp() : runtime_(1, 1) {}
    ~LoopApp() override { runtime_.shutdown(); }

    void emit(std::string_view event, const ordered_json& payload) override {
        std::lock_guard l(m_);
        ++attempts_;
        if (refuse_) throw std::runtime_error("window gone");
        events_.emplace_back(std::string(event), payload);
        cv_.notify_all();
    }
    AppState& state() override { return state_; }
    Runtime& runtime() override { return runtime_; }
    void restart(const std::filesystem::path&) override {}
    void exit(int) override {}

    void refuse(bool on) {
        std::lock_guard l(m_);
        refuse_ = on;
    }
    bool wait_events(std::size_t n) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, 20s, [&] { return events_.size() >= n; });
    }
    std::vector<std::pair<std::string, json>> events() {
        std::lock_guard l(m_);
        return events_;
    }
    int attempts() {
        std::lock_guard l(m_);
        return attempts_;
    }

  private:
    AppState state_;
    Runtime runtime_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, json>> events_;
    bool refuse_ = false;
    int attempts_ = 0;
};

TEST(AlarmLoop, EmitsTheStateOnlyWhenItChanges) {
    testing::AlarmRig rig({rule("r", {accumulation(Op::Gte, 1)})});
    rig.store->put(pending("c1", rig.now()));
    LoopApp app;
    spawn_alarm_loop(app, rig.svc);

    ASSERT_TRUE(app.wait_events(1));  // the first tick runs at once
    auto events = app.events();
    EXPECT_EQ(events[0].first, "alarm:state");
    EXPECT_EQ(events[0].second, json(snapshot_alarm_state(*rig.svc).to_json()));
    EXPECT_EQ(events[0].second["active"][0]["consultationIds"], json::array({"c1"}));

    // A command's change is already stored: the loop's next evaluations see nothing new.
    const int seen = rig.store->copies();
    ASSERT_TRUE(snooze_alarm(*rig.svc, "r", 5));
    ASSERT_TRUE(rig.store->wait_copies(seen + 3));  // the command's evaluation and two ticks
    EXPECT_EQ(app.events().size(), 1u);

    // With the state cleared (as a switch of storage user does) the rule rings again at the
    // next tick.
    rig.svc->replace_state({});
    ASSERT_TRUE(app.wait_events(2));
    EXPECT_EQ(app.events()[1].second["active"][0]["ruleId"], "r");
}

TEST(AlarmLoop, AFailedEmitIsIgnoredAndNotRepeated) {
    testing::AlarmRig rig({rule("r", {accumulation(Op::Gte, 1)})});
    rig.store->put(pending("c1", rig.now()));
    LoopApp app;
    app.refuse(true);
    spawn_alarm_loop(app, rig.svc);
    ASSERT_TRUE(rig.store->wait_copies(2));  // it went on ticking after the failure
    EXPECT_EQ(app.attempts(), 1);
    EXPECT_EQ(snapshot_alarm_state(*rig.svc).active.size(), 1u);  // the state stays written

    app.refuse(false);
    rig.store->mark_read({"c1"});
    ASSERT_TRUE(app.wait_events(1));
    EXPECT_EQ(app.events()[0].second, json::parse(R"({"active":[],"snoozed":[]})"));
}

TEST(AlarmLoop, AFailedEvaluationIsLoggedAndTheNextTickRings) {
    testing::AlarmRig rig({rule("r", {accumulation(Op::Gte, 1)})});
    rig.store->put(pending("c1", rig.now()));
    rig.store->fail_next(1);
    testing::StderrCapture err;
    LoopApp app;
    spawn_alarm_loop(app, rig.svc);
    ASSERT_TRUE(app.wait_events(1));  // the tick after the failure
    EXPECT_EQ(app.events()[0].second["active"][0]["consultationIds"], json::array({"c1"}));
    EXPECT_GE(rig.store->copies(), 2);
    EXPECT_EQ(err.count("[alarms] alarm değerlendirmesi başarısız, sonraki adımda yeniden "
                        "denenecek: store unreadable"),
              1u);
}

TEST(AlarmLockDeathTest, AFailedCriticalSectionEndsTheProgramWithTheLocksName) {
    for (auto name : {kRulesLock, kStateLock}) {
        std::mutex m;
        EXPECT_DEATH(with_alarm_lock(m, name, []() -> int { throw std::runtime_error("half"); }),
                     std::string(name));
    }
}

}  // namespace
}  // namespace nuvak
