// The alarm commands through the dispatcher, on a real AlarmService and rule file: argument
// reading, the state frame of dismiss and snooze, and the JSON form of the state.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/doctor.hpp"
#include "core/state.hpp"
#include "services/storage/storage_paths.hpp"
#include "support/alarm_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

using namespace std::chrono_literals;
using testing::accumulation;
using testing::department;
using testing::pending;
using testing::rule;
using Op = ConditionOp;

// Each test gets a fresh temporary home, an alarm rig and a test app. The constructor wires a
// command registry to them, so every command acts on the same AlarmService the test evaluates
// directly.
class AlarmCommands : public ::testing::Test {
  protected:
    // Members are built in declaration order and destroyed in reverse, so the temporary home is
    // made before the rig and app and outlives both.
    testing::TempHome home;
    testing::AlarmRig rig;
    testing::TestApp app;
    CommandRegistry registry;

    AlarmCommands() {
        // Clears any storage user a previous test left set, so rules resolve to the data root's
        // file; the destructor clears it again for the next test.
        storage::set_current_user_id(std::nullopt);
        register_alarm_commands(registry);
        // The storage commands are registered because the user-switching tests call
        // set_current_user through the same registry.
        register_storage_commands(registry);
        // The app's state holds the rig's service, so command answers and direct evaluate_alarms
        // calls see one shared alarm state.
        app.state_.alarms = rig.svc;
        // "acil" fires on an unread consultation of the acil department, and "hepsi" fires when at
        // least two consultations are unread. With one Acil and one KBB consultation both fire;
        // once the Acil one is read, "hepsi" counts one and ends.
        rig.set_rules({rule("acil", {department(Op::Eq, {"acil"})}),
                       rule("hepsi", {accumulation(Op::Gte, 2)})});
    }
    ~AlarmCommands() override { storage::set_current_user_id(std::nullopt); }

    // Arguments default to an empty object, which is what the argument-free commands are sent.
    testing::TestApp::Answer call(const std::string& name, json args = json::object()) {
        return app.call(registry, name, std::move(args));
    }
    // The answer's alarms of one list, as rule ids.
    static std::vector<std::string> rule_ids(const json& state, const char* list) {
        std::vector<std::string> out;
        // json::at throws if the list key is missing, so a malformed state fails the test rather
        // than yielding no ids. The ids keep the state's order.
        for (const auto& a : state.at(list)) out.push_back(a.at("ruleId"));
        return out;
    }
    // Formats the rig's clock plus an offset the way AlarmInstant prints it, to compare exactly
    // with triggeredAt and snoozeUntil strings.
    std::string at(std::chrono::nanoseconds offset = {}) const {
        return AlarmInstant::from(rig.now() + offset).rfc3339();
    }
};

using Ids = std::vector<std::string>;

TEST_F(AlarmCommands, DismissMarksTheAlarmsConsultationsRead) {
    rig.store->put(pending("a1", rig.now(), "Acil"));
    rig.store->put(pending("k1", rig.now(), "KBB"));
    evaluate_alarms(*rig.svc);
    // Both rules are active: "acil" through a1's department, "hepsi" because two consultations are
    // unread.
    EXPECT_EQ(rule_ids(call("alarm_get_state").value, "active"), (Ids{"acil", "hepsi"}));

    // The answer is the state frame after dismissal and re-evaluation, not an acknowledgement.
    auto dismissed = call("alarm_dismiss", {{"ruleId", "acil"}});
    ASSERT_TRUE(dismissed.ok) << dismissed.value;
    EXPECT_TRUE(rig.store->is_read("a1"));
    EXPECT_FALSE(rig.store->is_read("k1"));
    // Re-evaluated: "hepsi" now counts one unread consultation and ends too.
    EXPECT_EQ(dismissed.value, json::parse(R"({"active":[],"snoozed":[]})"));

    // Another unread consultation of the department makes the rule fire again at once.
    rig.store->put(pending("a2", rig.now(), "Acil"));
    // Dismissing a rule id that is not active marks nothing but still re-evaluates, so the new a2
    // brings back both alarms in the answer.
    dismissed = call("alarm_dismiss", {{"ruleId", "nothing-active"}});
    ASSERT_TRUE(dismissed.ok);
    EXPECT_EQ(rule_ids(dismissed.value, "active"), (Ids{"acil", "hepsi"}));
    EXPECT_FALSE(rig.store->is_read("a2"));  // an inactive rule marks nothing
}

TEST_F(AlarmCommands, DismissAllMarksEveryActiveConsultation) {
    // On an empty state the command succeeds and answers the empty frame.
    EXPECT_EQ(call("alarm_dismiss_all").value, json::parse(R"({"active":[],"snoozed":[]})"));
    rig.store->put(pending("a1", rig.now(), "Acil"));
    rig.store->put(pending("k1", rig.now(), "KBB"));
    // A consultation that is not pending belongs to no active alarm, so dismiss-all leaves it
    // unread.
    auto read = pending("old", rig.now(), "Acil");
    read.pending = false;
    rig.store->put(read);
    evaluate_alarms(*rig.svc);
    auto all = call("alarm_dismiss_all");
    ASSERT_TRUE(all.ok);
    EXPECT_EQ(all.value["active"], json::array());
    EXPECT_TRUE(rig.store->is_read("a1"));
    EXPECT_TRUE(rig.store->is_read("k1"));
    EXPECT_FALSE(rig.store->is_read("old"));
}

TEST_F(AlarmCommands, SnoozeMovesTheAlarmAndHoldsItUntilItsEnd) {
    rig.store->put(pending("a1", rig.now(), "Acil"));
    evaluate_alarms(*rig.svc);
    // Taken before the clock moves, so the snoozed entry must keep this original trigger time.
    const std::string started = at();
    // The 90 s gap shows that snoozeUntil is counted from the snooze call (now plus 5 min), not
    // from the trigger time.
    rig.clock.advance(90s);

    auto snoozed = call("alarm_snooze", {{"ruleId", "acil"}, {"minutes", 5}});
    ASSERT_TRUE(snoozed.ok) << snoozed.value;
    EXPECT_EQ(snoozed.value["active"], json::array());
    ASSERT_EQ(snoozed.value["snoozed"].size(), 1u);
    const json& s = snoozed.value["snoozed"][0];
    EXPECT_EQ(s["ruleId"], "acil");
    EXPECT_EQ(s["ruleName"], "Kural acil");
    EXPECT_EQ(s["triggeredAt"], started);
    EXPECT_EQ(s["consultationIds"], json::array({"a1"}));
    EXPECT_EQ(s["snoozeUntil"], at(5min));
    // Snoozing only holds the alarm; it marks no consultation read.
    EXPECT_FALSE(rig.store->is_read("a1"));

    // New matching consultations do not wake it.
    rig.store->put(pending("a2", rig.now(), "Acil"));
    // One millisecond before the snooze ends: "acil" stays snoozed even with a2 matching, and
    // "hepsi" fires because a1 and a2 are both unread.
    rig.clock.advance(5min - 1ms);
    evaluate_alarms(*rig.svc);
    auto state = call("alarm_get_state").value;
    EXPECT_EQ(rule_ids(state, "active"), Ids{"hepsi"});
    EXPECT_EQ(rule_ids(state, "snoozed"), Ids{"acil"});

    // At its end it rings again, with a new trigger time.
    rig.clock.advance(1ms);
    evaluate_alarms(*rig.svc);
    state = call("alarm_get_state").value;
    EXPECT_EQ(rule_ids(state, "active"), (Ids{"acil", "hepsi"}));
    EXPECT_EQ(state["active"][0]["triggeredAt"], at());
    EXPECT_EQ(state["snoozed"], json::array());
}

TEST_F(AlarmCommands, SnoozingAnInactiveRuleEndsItsSnoozeAndAddsNone) {
    // Seeds a snooze for "acil" while no consultation makes the rule active. Snoozing it again
    // drops the old snooze and adds nothing, leaving both lists empty.
    rig.svc->replace_state(
        {{},
         {SnoozedAlarm{
             "acil", "Kural acil", rig.now_at(), {"gone"}, AlarmInstant::from(rig.now() + 1h)}}});
    auto r = call("alarm_snooze", {{"ruleId", "acil"}, {"minutes", 10}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, json::parse(R"({"active":[],"snoozed":[]})"));
}

TEST_F(AlarmCommands, ASnoozeOfZeroOrLessIsOverAtOnce) {
    rig.store->put(pending("a1", rig.now(), "Acil"));
    evaluate_alarms(*rig.svc);
    for (std::int64_t minutes : {0, -5}) {
        // The clock moves 1 s on each pass, so a triggeredAt equal to the current time proves each
        // zero or negative snooze produced a fresh trigger.
        rig.clock.advance(1s);
        auto r = call("alarm_snooze", {{"ruleId", "acil"}, {"minutes", minutes}});
        ASSERT_TRUE(r.ok) << r.value;
        EXPECT_EQ(r.value["snoozed"], json::array());
        ASSERT_EQ(rule_ids(r.value, "active"), Ids{"acil"});
        EXPECT_EQ(r.value["active"][0]["triggeredAt"], at()) << minutes;  // a new trigger time
    }
}

TEST_F(AlarmCommands, ASnoozeEndOutOfRangeFailsAndChangesNothing) {
    rig.store->put(pending("a1", rig.now(), "Acil"));
    evaluate_alarms(*rig.svc);
    // Captured once, so every refused snooze below can be checked to leave the state exactly as it
    // was.
    const json before = call("alarm_get_state").value;
    // Far enough to end in the year 9999, but not in 10000.
    // (In minutes throughout: year 9999 is beyond a nanosecond count.)
    const auto to_9999 = std::chrono::sys_days{std::chrono::year{9999} / 12 / 31} -
                         std::chrono::time_point_cast<std::chrono::minutes>(rig.now());
    // Every value here is refused. to_9999 plus one day of minutes (60 × 24) ends past 9999-12-31,
    // in the year 10000.
    for (json minutes :
         {json(1'000'000'000'000'000LL), json(153'722'867'280'913LL), json(-153'722'867'280'913LL),
          json(153'722'867'280'912LL), json(to_9999.count() + 60 * 24), json(-10'000'000'000LL)}) {
        auto r = call("alarm_snooze", {{"ruleId", "acil"}, {"minutes", minutes}});
        EXPECT_FALSE(r.ok) << minutes;
        // The refusal text is kSnoozeOutOfRange formatted with the requested minutes as a 64-bit
        // integer.
        EXPECT_EQ(r.value, fmt::format(kSnoozeOutOfRange, minutes.get<std::int64_t>()));
        EXPECT_EQ(call("alarm_get_state").value, before);
    }
    // The exact minute count to 9999-12-31 is accepted, which shows the limit lies between it and
    // one day more.
    auto far = call("alarm_snooze", {{"ruleId", "acil"}, {"minutes", to_9999.count()}});
    ASSERT_TRUE(far.ok) << far.value;
    EXPECT_TRUE(far.value["snoozed"][0]["snoozeUntil"].get<std::string>().starts_with("9999-12-"));
}

TEST_F(AlarmCommands, ArgumentsAreReadStrictly) {
    struct Case {
        const char* command;
        json args;
    };
    // Each case is wrong in a different way: a float or string for minutes, a missing ruleId or
    // minutes, a null ruleId, no arguments, no rules, or a rule without a name.
    for (const auto& c : std::vector<Case>{
             {"alarm_snooze", {{"ruleId", "acil"}, {"minutes", 5.0}}},
             {"alarm_snooze", {{"ruleId", "acil"}, {"minutes", "5"}}},
             {"alarm_snooze", {{"ruleId", "acil"}}},
             {"alarm_snooze", {{"minutes", 5}}},
             {"alarm_dismiss", {{"ruleId", nullptr}}},
             {"alarm_cancel_snooze", json::object()},
             {"alarm_set_rules", json::object()},
             {"alarm_set_rules", {{"rules", json::parse(R"({"rules":[{"id":"x"}]})")}}},
         }) {
        auto r = call(c.command, c.args);
        EXPECT_FALSE(r.ok) << c.command << " " << c.args;
        // Every refusal starts with the common "invalid args `" prefix, whichever argument failed.
        EXPECT_TRUE(r.value.get<std::string>().starts_with("invalid args `")) << r.value;
    }
    // Nothing was written by the refused document.
    EXPECT_FALSE(std::filesystem::exists(alarm_rules_path(std::nullopt)));

    // The rules editor learns which rule and which field to mend.
    auto bad = call("alarm_set_rules", {{"rules", json::parse(R"({"rules":[{"id":"a","name":"a"},
                        {"id":"b","name":"b","conditions":[{"type":"maxWait","op":"gt","value":"9"}]}]})")}});
    // The message gives the path to the bad field, rules[1].conditions[0].value, and the expected
    // type f64. The number sent as the string "9" is not coerced.
    EXPECT_EQ(bad.value,
              "invalid args `rules` for command `alarm_set_rules`: "
              "rules[1].conditions[0].value: invalid type: string \"9\", expected f64");
}

TEST_F(AlarmCommands, CancelSnoozeLetsTheRuleFireAtOnce) {
    rig.store->put(pending("a1", rig.now(), "Acil"));
    evaluate_alarms(*rig.svc);
    ASSERT_TRUE(call("alarm_snooze", {{"ruleId", "acil"}, {"minutes", 30}}).ok);
    // The clock moves so the re-fired alarm's triggeredAt differs from the time it was snoozed.
    rig.clock.advance(1min);
    auto r = call("alarm_cancel_snooze", {{"ruleId", "acil"}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value["snoozed"], json::array());
    ASSERT_EQ(rule_ids(r.value, "active"), Ids{"acil"});
    EXPECT_EQ(r.value["active"][0]["triggeredAt"], at());
    // Cancelling a rule that is not snoozed changes nothing.
    EXPECT_EQ(call("alarm_cancel_snooze", {{"ruleId", "acil"}}).value, r.value);
}

TEST_F(AlarmCommands, SetRulesSavesReplacesAndLeavesTheStateForTheNextTick) {
    // The rules are saved under dr-a's storage, and load_alarm_rules reads them back from there
    // below.
    storage::set_current_user_id("dr-a");  // the rules are the signed-in doctor's
    rig.store->put(pending("a1", rig.now(), "Acil"));
    evaluate_alarms(*rig.svc);
    const json before = call("alarm_get_state").value;
    ASSERT_EQ(rule_ids(before, "active"), Ids{"acil"});

    const json doc = json::parse(R"({"rules":[{"id":"yeni","name":"Yeni",
        "conditions":[{"type":"accumulation","op":"gte","value":1}],"extra":true}]})");
    auto set = call("alarm_set_rules", {{"rules", doc}});
    ASSERT_TRUE(set.ok) << set.value;
    // A successful save answers null, not the new state.
    EXPECT_EQ(set.value, nullptr);
    // Replacing the rules does not re-evaluate, so the old alarms remain until the next
    // evaluate_alarms.
    EXPECT_EQ(call("alarm_get_state").value, before);  // the old alarms until the next tick

    auto saved = load_alarm_rules(std::string("dr-a"));
    ASSERT_EQ(saved.rules.size(), 1u);
    EXPECT_EQ(saved.rules[0].id, "yeni");
    auto got = call("alarm_get_rules");
    ASSERT_TRUE(got.ok);
    // The stored document is the normalised one: a missing volume is filled with 70, and the
    // unknown "extra" key is dropped.
    EXPECT_EQ(got.value, json(saved.to_json()));
    EXPECT_EQ(got.value["rules"][0]["volume"], 70);
    EXPECT_FALSE(got.value["rules"][0].contains("extra"));

    evaluate_alarms(*rig.svc);
    // With accumulation ≥ 1, the one unread consultation fires the new rule alone.
    EXPECT_EQ(rule_ids(call("alarm_get_state").value, "active"), Ids{"yeni"});
}

TEST_F(AlarmCommands, SetRulesThatCannotBeWrittenChangesNothing) {
    const AlarmRules before = rig.svc->rules();
    storage::set_current_user_id("dr-x");
    // A plain file sits where dr-x's folder must go, so the save fails with the operating system's
    // error text.
    testing::write_bytes(storage::user_dir("dr-x"), "a file where the folder goes");
    auto r = call("alarm_set_rules", {{"rules", {{"rules", json::array()}}}});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.get<std::string>().find("(os error "), std::string::npos) << r.value;
    // The failed save leaves the service's in-memory rules as they were.
    EXPECT_EQ(rig.svc->rules(), before);
}

TEST_F(AlarmCommands, SwitchingTheStorageUserReloadsRulesAndClearsTheState) {
    rig.store->put(pending("a1", rig.now(), "Acil"));
    evaluate_alarms(*rig.svc);
    // The snooze makes the state non-empty, so clearing it on the switch is visible.
    ASSERT_TRUE(call("alarm_snooze", {{"ruleId", "acil"}, {"minutes", 5}}).ok);

    AlarmRules b;
    b.rules.push_back(rule("b", {accumulation(Op::Gte, 1)}));
    // save_alarm_rules returns nullopt on success and an error otherwise.
    ASSERT_EQ(save_alarm_rules(std::string("dr-b"), b), std::nullopt);

    ASSERT_TRUE(call("set_current_user", {{"userId", "dr-b"}}).ok);
    EXPECT_EQ(rig.svc->rules(), b);
    EXPECT_EQ(call("alarm_get_state").value, json::parse(R"({"active":[],"snoozed":[]})"));
    // The switch clears the state without emitting any event to the app.
    EXPECT_TRUE(app.events().empty());

    ASSERT_TRUE(call("set_current_user", {{"userId", nullptr}}).ok);
    // With no user the rules load from the data root, which has no rule file, giving
    // default-constructed rules.
    EXPECT_EQ(rig.svc->rules(), AlarmRules{});  // the data root has no rule file
}

// The rules and alarms are the turn's they were loaded in: the end of that doctor's scope
// clears them, before the next turn begins, also when they were loaded while the change was
// already under way.
TEST_F(AlarmCommands, TheLeavingDoctorsRulesAndAlarmsEndWithTheirTurn) {
    AlarmRules a;
    a.rules.push_back(rule("a", {accumulation(Op::Gte, 1)}));
    ASSERT_EQ(save_alarm_rules(std::string("dr-a"), a), std::nullopt);
    AlarmRules b;
    b.rules.push_back(rule("b", {accumulation(Op::Gte, 1)}));
    ASSERT_EQ(save_alarm_rules(std::string("dr-b"), b), std::nullopt);
    ASSERT_TRUE(call("set_current_user", {{"userId", "dr-a"}}).ok);
    ASSERT_EQ(rig.svc->rules(), a);
    rig.store->put(pending("a1", rig.now(), "Acil"));
    evaluate_alarms(*rig.svc);
    ASSERT_EQ(rule_ids(call("alarm_get_state").value, "active"), Ids{"a"});

    // Captures dr-a's turn so the callback can try to reload rules for a turn that is already
    // ending.
    const auto turn_a = doctor::signed_in();
    std::optional<AlarmRules> rules_at_end, rules_loaded_late;
    std::optional<AlarmState> state_at_end;
    {
        // Heard once dr-a's scope has ended and before dr-b's turn begins.
        storage::UserChangeSubscription ending([&](const storage::UserChange&) {
            rules_at_end = rig.svc->rules();
            state_at_end = rig.svc->state();
            // Loaded for dr-a's turn while it is ending: cleared at once.
            reload_alarms_for(rig.svc, turn_a);
            rules_loaded_late = rig.svc->rules();
        });
        ASSERT_TRUE(call("set_current_user", {{"userId", "dr-b"}}).ok);
    }
    // By the time listeners hear the change, dr-a's rules and alarms are already cleared.
    EXPECT_EQ(rules_at_end, AlarmRules{});
    ASSERT_TRUE(state_at_end.has_value());
    EXPECT_TRUE(state_at_end->active.empty());
    EXPECT_TRUE(state_at_end->snoozed.empty());
    EXPECT_EQ(rules_loaded_late, AlarmRules{});
    // After the callbacks, dr-b's saved rules are the ones in force.
    EXPECT_EQ(rig.svc->rules(), b);

    // dr-b's rules go with dr-b's turn in the same way.
    std::optional<AlarmRules> b_at_end;
    {
        storage::UserChangeSubscription ending(
            [&](const storage::UserChange&) { b_at_end = rig.svc->rules(); });
        ASSERT_TRUE(call("set_current_user", {{"userId", nullptr}}).ok);
    }
    EXPECT_EQ(b_at_end, AlarmRules{});
}

TEST(AlarmStateJson, KeysInOrderAndTimestampsWithTheFewestFractionDigits) {
    // A fixed instant with zero seconds, so only the offsets below set the fraction digits.
    const auto base = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + 21h + 5min;
    AlarmState s;
    s.active.push_back({"r1", "Acil", AlarmInstant::from(base), {"c1", "c2"}});
    s.active.push_back({"r2", "KBB", AlarmInstant::from(base + 26ms), {}});
    s.snoozed.push_back({"r3",
                         "Gece",
                         AlarmInstant::from(base + 26100us),
                         {"c3"},
                         AlarmInstant::from(base + 5min + 1ns)});
    // Keys keep the order ruleId, ruleName, triggeredAt, consultationIds, snoozeUntil. Fractions
    // use 0, 3, 6 or 9 digits: 26 ms gives .026, 26100 µs gives .026100, and 1 ns gives
    // .000000001.
    EXPECT_EQ(
        s.to_json().dump(),
        R"({"active":[{"ruleId":"r1","ruleName":"Acil","triggeredAt":"2026-12-14T21:05:00Z","consultationIds":["c1","c2"]},)"
        R"({"ruleId":"r2","ruleName":"KBB","triggeredAt":"2026-12-14T21:05:00.026Z","consultationIds":[]}],)"
        R"("snoozed":[{"ruleId":"r3","ruleName":"Gece","triggeredAt":"2026-12-14T21:05:00.026100Z",)"
        R"("consultationIds":["c3"],"snoozeUntil":"2026-12-14T21:10:00.000000001Z"}]})");
    EXPECT_EQ(AlarmState{}.to_json().dump(), R"({"active":[],"snoozed":[]})");
    // Beyond the reach of a 64-bit nanosecond count.
    auto far = AlarmInstant::plus_minutes(util::SysTime(base), 60LL * 24 * 365 * 1000);
    ASSERT_TRUE(far);
    EXPECT_TRUE(far->rfc3339().starts_with("3026-")) << far->rfc3339();
}

}  // namespace
}  // namespace nuvak
