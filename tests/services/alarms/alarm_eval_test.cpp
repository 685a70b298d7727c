// Rule evaluation: conditions, schedules, snoozes and the trigger time of running alarms, on an
// ordered consultation store with a clock the test sets.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/alarms/alarm_service.hpp"
#include "support/alarm_fixture.hpp"

namespace nuvak {
namespace {

using namespace std::chrono_literals;
using testing::accumulation;
using testing::AlarmRig;
using testing::department;
using testing::max_wait;
using testing::pending;
using testing::priority;
using testing::rule;
using Op = ConditionOp;

std::vector<std::string> ids(const ActiveAlarm& a) {
    return a.consultation_ids;
}

// The rule ids of the active alarms after one evaluation.
std::vector<std::string> firing(AlarmRig& rig) {
    // Evaluates before reading, so each call reflects the store and clock as the test just set
    // them; ids come out in the order of the state's active list.
    evaluate_alarms(*rig.svc);
    std::vector<std::string> out;
    for (const auto& a : snapshot_alarm_state(*rig.svc).active) out.push_back(a.rule_id);
    return out;
}

using Firing = std::vector<std::string>;

// parse_hhmm accepts one- or two-digit parts, a leading sign on either part, and ignores anything
// after a second colon. Hours must be 0 to 23 and minutes 0 to 59. Spaces, missing parts, doubled
// signs, decimals, hex, overflow and non-ASCII text give no value. For example, '8:5' is 8*60+5 =
// 485, and '-0:00' is 0 but '-1:00' fails the range.
TEST(AlarmEval, ParseHhmm) {
    struct Case {
        const char* text;
        std::optional<int> minute;
    };
    for (const auto& c : std::vector<Case>{
             {"08:00", 480},    {"8:5", 485},    {"08:00:30", 480},      {"+8:05", 485},
             {"00:00", 0},      {"23:59", 1439}, {"-0:00", 0},           {"0:+0", 0},
             {"08:05:xx", 485}, {"24:00", {}},   {"08:60", {}},          {"-1:00", {}},
             {" 08:00", {}},    {"08:00 ", {}},  {"0800", {}},           {"08:", {}},
             {":30", {}},       {"", {}},        {"+:30", {}},           {"+-8:00", {}},
             {"8.5:00", {}},    {"0x8:00", {}},  {"99999999999:00", {}}, {"٨:٠٠", {}},
         }) {
        EXPECT_EQ(parse_hhmm(c.text), c.minute) << '"' << c.text << '"';
    }
}

// Minutes count from midnight, 0 to 1439. A TimeRange includes its start and excludes its end;
// when start is after end it wraps midnight, so 22:00 to 06:00 holds at 0 and 359 but not at 360.
// Equal ends, or either end failing parse_hhmm, make the range all day. An After or Before with an
// unparseable time always matches.
TEST(AlarmEval, SchedulesAtTheirBoundaries) {
    using T = Schedule::Type;
    struct Case {
        Schedule schedule;
        int minute;
        bool matches;
    };
    const int h = 60;
    for (const auto& c : std::vector<Case>{
             {{T::Always, "", ""}, 0, true},
             {{T::Always, "", ""}, 1439, true},
             // over midnight
             {{T::TimeRange, "22:00", "06:00"}, 23 * h + 30, true},
             {{T::TimeRange, "22:00", "06:00"}, 5 * h + 59, true},
             {{T::TimeRange, "22:00", "06:00"}, 6 * h, false},
             {{T::TimeRange, "22:00", "06:00"}, 21 * h + 59, false},
             {{T::TimeRange, "22:00", "06:00"}, 22 * h, true},
             {{T::TimeRange, "22:00", "06:00"}, 0, true},
             // within a day
             {{T::TimeRange, "08:00", "17:00"}, 8 * h, true},
             {{T::TimeRange, "08:00", "17:00"}, 7 * h + 59, false},
             {{T::TimeRange, "08:00", "17:00"}, 16 * h + 59, true},
             {{T::TimeRange, "08:00", "17:00"}, 17 * h, false},
             // equal ends or unreadable ends: all day
             {{T::TimeRange, "08:00", "08:00"}, 3 * h, true},
             {{T::TimeRange, "08:00", "8:0"}, 20 * h, true},
             {{T::TimeRange, "25:00", "06:00"}, 12 * h, true},
             {{T::TimeRange, "22:00", "08:60"}, 12 * h, true},
             {{T::After, "08:00", ""}, 8 * h, true},
             {{T::After, "08:00", ""}, 7 * h + 59, false},
             {{T::After, "08:00", ""}, 1439, true},
             {{T::After, "24:00", ""}, 0, true},
             {{T::Before, "", "17:00"}, 16 * h + 59, true},
             {{T::Before, "", "17:00"}, 17 * h, false},
             {{T::Before, "", "17:00"}, 0, true},
             {{T::Before, "", " 17:00"}, 23 * h, true},
         }) {
        EXPECT_EQ(schedule_matches(c.schedule, c.minute), c.matches)
            << c.schedule.start << "-" << c.schedule.end << " at " << c.minute;
    }
}

TEST(AlarmEval, CompareOp) {
    // The same value as std::numeric_limits<double>::epsilon(). Eq treats 0 and eps/2 as equal but
    // not 0 and eps, and Neq is the exact opposite. In and NotIn never hold for numbers.
    const double eps = 2.220446049250313e-16;
    struct Case {
        Op op;
        double measured, limit;
        bool holds;
    };
    for (const auto& c : std::vector<Case>{
             {Op::Gt, 3, 2, true},
             {Op::Gt, 2, 2, false},
             {Op::Gte, 2, 2, true},
             {Op::Gte, 1.9, 2, false},
             {Op::Lt, 1, 2, true},
             {Op::Lt, 2, 2, false},
             {Op::Lte, 2, 2, true},
             {Op::Lte, 2.1, 2, false},
             {Op::Eq, 30, 30, true},
             {Op::Eq, 30, 30.5, false},
             {Op::Eq, 0, eps / 2, true},
             {Op::Eq, 0, eps, false},
             {Op::Neq, 0, eps, true},
             {Op::Neq, 0, eps / 2, false},
             {Op::Neq, 1, 2, true},
             {Op::In, 2, 2, false},
             {Op::NotIn, 2, 3, false},
             {Op::Gte, -1, -1, true},
         }) {
        EXPECT_EQ(compare_op(c.op, c.measured, c.limit), c.holds)
            << static_cast<int>(c.op) << " " << c.measured << " " << c.limit;
    }
}

TEST(AlarmEval, MaxWaitCountsWholeMinutes) {
    struct Case {
        Condition condition;
        std::chrono::nanoseconds waited;
        bool fires;
    };
    for (const auto& c : std::vector<Case>{
             {max_wait(Op::Gte, 30), 29min + 59s, false},
             {max_wait(Op::Gte, 30), 30min, true},
             {max_wait(Op::Gte, 30), 29min + 59s + 999999999ns, false},
             {max_wait(Op::Eq, 30), 29min + 59s, false},
             {max_wait(Op::Eq, 30), 30min, true},
             {max_wait(Op::Eq, 30), 30min + 59s, true},
             {max_wait(Op::Eq, 30), 31min, false},
             {max_wait(Op::Gt, 29.5), 30min, true},
             {max_wait(Op::Neq, 0), 59s, false},
             {max_wait(Op::Neq, 0), 60s, true},
             // A consultation dated in the future has waited a negative time: no clamp.
             {max_wait(Op::Lt, 0), -2min, true},
             {max_wait(Op::Eq, -2), -2min, true},
             {max_wait(Op::Eq, 0), -59s, true},
             {max_wait(Op::Eq, -1), -60s, true},
             // Operators without effect on a number.
             {max_wait(Op::In, 30), 30min, false},
             {max_wait(Op::NotIn, 30), 30min, false},
         }) {
        // A fresh rig per case, with one pending consultation dated the waited time before the
        // rig's clock.
        AlarmRig rig({rule("w", {c.condition})});
        rig.store->put(pending("c1", rig.now() - c.waited));
        EXPECT_EQ(firing(rig), c.fires ? Firing{"w"} : Firing{}) << c.waited.count();
    }
}

// Only pending consultations with an unread notification are counted. 'r' is read and 'x' is no
// longer pending, so the count stays at two until 'c' makes three. The department of 'c' does not
// matter with no other condition, and the alarm lists the counted ids in store order.
TEST(AlarmEval, AccumulationOnlyCountsEveryPendingUnreadConsultation) {
    AlarmRig rig({rule("acc", {accumulation(Op::Gte, 3)})});
    const auto t = rig.now() - 1min;
    rig.store->put(pending("a", t));
    rig.store->put(pending("b", t));
    auto read = pending("r", t);
    read.notification_read = true;
    auto accepted = pending("x", t);
    accepted.pending = false;
    rig.store->put(read);
    rig.store->put(accepted);
    EXPECT_EQ(firing(rig), Firing{});
    rig.store->put(pending("c", t, "Kardiyoloji"));
    EXPECT_EQ(firing(rig), Firing{"acc"});
    EXPECT_EQ(ids(snapshot_alarm_state(*rig.svc).active.at(0)),
              (std::vector<std::string>{"a", "b", "c"}));
}

// With other conditions present, accumulation counts only the consultations matching them; 'Acil'
// and 'ACIL' both match 'acil', giving two. The 'none' rule never fires with zero matches,
// although lt 1 would hold for a count of 0.
TEST(AlarmEval, AccumulationWithAConditionCountsOnlyTheMatches) {
    AlarmRig rig({rule("dep2", {department(Op::Eq, {"acil"}), accumulation(Op::Gte, 2)}),
                  rule("none", {department(Op::Eq, {"yok"}), accumulation(Op::Lt, 1)})});
    const auto t = rig.now() - 1min;
    rig.store->put(pending("a", t, "Acil"));
    rig.store->put(pending("k1", t, "Kardiyoloji"));
    rig.store->put(pending("k2", t, "Kardiyoloji"));
    // Three pending, but only one of "acil"; and no match at all never fires, even with lt 1.
    EXPECT_EQ(firing(rig), Firing{});
    rig.store->put(pending("b", t, "ACIL"));
    EXPECT_EQ(firing(rig), Firing{"dep2"});
    EXPECT_EQ(ids(snapshot_alarm_state(*rig.svc).active.at(0)),
              (std::vector<std::string>{"a", "b"}));
}

TEST(AlarmEval, DepartmentConditions) {
    struct Case {
        const char* what;
        Condition condition;
        std::string department;
        bool fires;
    };
    for (const auto& c : std::vector<Case>{
             {"eq first value", department(Op::Eq, {"acil", "kbb"}), "Acil", true},
             {"eq only the first", department(Op::Eq, {"kbb", "acil"}), "Acil", false},
             {"eq empty never", department(Op::Eq, {}), "Acil", false},
             {"neq empty always", department(Op::Neq, {}), "Acil", true},
             {"neq first differs", department(Op::Neq, {"kbb", "acil"}), "Acil", true},
             {"neq first equal", department(Op::Neq, {"acil"}), "Acil", false},
             {"in any", department(Op::In, {"kbb", "acil"}), "ACIL", true},
             {"in none", department(Op::In, {"kbb"}), "Acil", false},
             {"in empty", department(Op::In, {}), "Acil", false},
             {"notIn none", department(Op::NotIn, {"kbb"}), "Acil", true},
             {"notIn empty always", department(Op::NotIn, {}), "Acil", true},
             {"notIn one equal", department(Op::NotIn, {"kbb", "acil"}), "Acil", false},
             {"rule value trimmed", department(Op::Eq, {" Acil\u00a0\t"}), "acil", true},
             {"consultation not trimmed", department(Op::Eq, {"acil"}), " Acil", false},
             // The Turkish I's are one letter on both sides: hospital systems send capitals.
             {"dotted capitals from the hospital", department(Op::Eq, {"Dahiliye"}), "DAHİLİYE",
              true},
             {"dotted capitals in the rule", department(Op::Eq, {"İÇ HASTALIKLARI"}),
              "iç hastalıkları", true},
             {"dotted and dotless both sides", department(Op::Eq, {"İç Hastalıkları"}),
              "İÇ HASTALIKLARI", true},
             {"dotless against plain capital", department(Op::In, {"kbb", "ıyı"}), "IYI", true},
             {"combining dot after I", department(Op::Eq, {"dahiliye"}), "DAHI\u0307LI\u0307YE",
              true},
             {"same text both sides", department(Op::Eq, {"İç Hastalıkları"}), "İç Hastalıkları",
              true},
             {"other letters still differ", department(Op::Eq, {"Dahiliye"}), "DAHİLİYE 2", false},
             {"folded notIn", department(Op::NotIn, {"dahiliye"}), "DAHİLİYE", false},
             {"plain capital I", department(Op::Eq, {"ACIL"}), "acil", true},
             {"gt has no effect", department(Op::Gt, {"acil"}), "Acil", false},
         }) {
        AlarmRig rig({rule("d", {c.condition})});
        rig.store->put(pending("c1", rig.now(), c.department));
        EXPECT_EQ(firing(rig), c.fires ? Firing{"d"} : Firing{}) << c.what;
    }
}

// A letter with its mark written as one character or as the letter and a combining mark is one
// letter: hospital systems and keyboards write both.
TEST(AlarmEval, ComposedAndDecomposedLettersAreOneText) {
    struct Case {
        const char* what;
        std::string rule;
        std::string department;
        bool fires;
    };
    // A precomposed letter equals its base letter plus combining mark, on either side and in
    // capitals too. A base letter without its mark, or with a different mark, still differs.
    for (const auto& c : std::vector<Case>{
             {"ç decomposed at the hospital", "Göğüs Cerrahisi Ünitesi Acil Çocuk",
              "Go\u0308g\u0306u\u0308s Cerrahisi U\u0308nitesi Acil C\u0327ocuk", true},
             {"ş decomposed in the rule", "Nefroloji Kas\u0327 Has\u0327", "nefroloji kaş haş",
              true},
             {"ğ decomposed on both sides", "Dag\u0306", "DAG\u0306", true},
             {"ö and ü decomposed capitals", "O\u0308ZEL U\u0308ROLOJI\u0307", "özel üroloji",
              true},
             {"ç and ş capitals decomposed", "C\u0327OCUK S\u0327IRURJI", "çocuk şirurji", true},
             {"i with dot after a decomposed capital", "I\u0307C\u0327 HASTALIKLARI",
              "iç hastalıkları", true},
             {"a letter without its mark still differs", "Cocuk", "C\u0327ocuk", false},
             {"another mark still differs", "o\u0302", "ö", false},
         }) {
        AlarmRig rig({rule("d", {department(Op::Eq, {c.rule})})});
        rig.store->put(pending("c1", rig.now(), c.department));
        EXPECT_EQ(firing(rig), c.fires ? Firing{"d"} : Firing{}) << c.what;
    }
}

// Rule values are lower-cased but not trimmed and compared with 'urgent' for an urgent
// consultation; a non-urgent one matches In over 'normal' and 'urgent'. Eq uses only the first
// value. Neq, NotIn and ordering operators never fire, even with an empty list.
TEST(AlarmEval, PriorityConditions) {
    struct Case {
        const char* what;
        Condition condition;
        bool urgent;
        bool fires;
    };
    for (const auto& c : std::vector<Case>{
             {"eq", priority(Op::Eq, {"urgent"}), true, true},
             {"eq lower-cased", priority(Op::Eq, {"URGENT"}), true, true},
             {"eq not trimmed", priority(Op::Eq, {" urgent"}), true, false},
             {"eq other", priority(Op::Eq, {"urgent"}), false, false},
             {"eq first only", priority(Op::Eq, {"normal", "urgent"}), true, false},
             {"eq empty", priority(Op::Eq, {}), false, false},
             {"in", priority(Op::In, {"normal", "urgent"}), false, true},
             {"neq never", priority(Op::Neq, {"normal"}), true, false},
             {"neq empty never", priority(Op::Neq, {}), true, false},
             {"notIn never", priority(Op::NotIn, {"normal"}), true, false},
             {"notIn empty never", priority(Op::NotIn, {}), true, false},
             {"gte never", priority(Op::Gte, {"urgent"}), true, false},
         }) {
        AlarmRig rig({rule("p", {c.condition})});
        rig.store->put(pending("c1", rig.now(), "Acil", c.urgent));
        EXPECT_EQ(firing(rig), c.fires ? Firing{"p"} : Firing{}) << c.what;
    }
}

// A disabled rule or a rule with no conditions never fires, and a rule outside its schedule is
// skipped. With no pending consultation nothing fires, even where gte 0 would hold. At 12:00 only
// 'all' fires. At 23:00 the wrapped 22:00 to 06:00 range adds 'night', listed first by rule order.
TEST(AlarmEval, RulesThatAreSkipped) {
    Rule disabled = rule("off", {accumulation(Op::Gte, 1)});
    disabled.enabled = false;
    Rule outside = rule("night", {accumulation(Op::Gte, 1)});
    outside.schedule = {Schedule::Type::TimeRange, "22:00", "06:00"};
    AlarmRig rig({disabled, rule("empty", {}), outside, rule("all", {accumulation(Op::Gte, 0)})});
    // No pending consultation: nothing fires, not even gte 0.
    EXPECT_EQ(firing(rig), Firing{});
    rig.store->put(pending("c", rig.now()));
    rig.clock.set_minute(12 * 60);
    EXPECT_EQ(firing(rig), Firing{"all"});
    rig.clock.set_minute(23 * 60);
    EXPECT_EQ(firing(rig), (Firing{"night", "all"}));
}

// Active alarms follow the order of the rule list, not of ids, and each alarm's ids follow store
// order. evaluate_alarms returns true when its result differs from the stored state.
TEST(AlarmEval, AlarmsFollowRuleOrderAndStoreOrder) {
    AlarmRig rig({rule("b", {accumulation(Op::Gte, 1)}), rule("a", {max_wait(Op::Gte, 0)})});
    rig.store->put(pending("y", rig.now()));
    rig.store->put(pending("x", rig.now()));
    EXPECT_TRUE(evaluate_alarms(*rig.svc));
    auto s = snapshot_alarm_state(*rig.svc);
    ASSERT_EQ(s.active.size(), 2u);
    EXPECT_EQ(s.active[0].rule_id, "b");
    EXPECT_EQ(ids(s.active[0]), (std::vector<std::string>{"y", "x"}));
    // The same records in another order are a change of state.
    rig.store->set({pending("x", rig.now()), pending("y", rig.now())});
    EXPECT_TRUE(evaluate_alarms(*rig.svc));
    EXPECT_EQ(ids(snapshot_alarm_state(*rig.svc).active[0]), (std::vector<std::string>{"x", "y"}));
}

// Same matches, same result: the second call returns false and the state still holds the first
// triggered_at, 2s before the advanced clock.
TEST(AlarmEval, AnUnchangedResultWritesNothing) {
    AlarmRig rig({rule("r", {accumulation(Op::Gte, 1)})});
    rig.store->put(pending("c", rig.now()));
    EXPECT_TRUE(evaluate_alarms(*rig.svc));
    const auto first = snapshot_alarm_state(*rig.svc);
    rig.clock.advance(2s);
    EXPECT_FALSE(evaluate_alarms(*rig.svc));
    EXPECT_EQ(snapshot_alarm_state(*rig.svc), first);
    EXPECT_EQ(first.active.at(0).triggered_at, AlarmInstant::from(rig.now() - 2s));
}

// The loop runs one scenario with the rule's overlay flag on and then off; the flag decides
// whether a joining consultation moves the trigger time.
TEST(AlarmEval, TriggerTimeOfARunningAlarm) {
    for (bool overlay : {true, false}) {
        AlarmRig rig({rule("r", {accumulation(Op::Gte, 1)}, overlay)});
        rig.store->put(pending("a", rig.now()));
        EXPECT_TRUE(evaluate_alarms(*rig.svc));
        const AlarmInstant started = rig.now_at();

        // A consultation joins.
        rig.clock.advance(10s);
        rig.store->put(pending("b", rig.now()));
        EXPECT_TRUE(evaluate_alarms(*rig.svc));
        auto s = snapshot_alarm_state(*rig.svc);
        EXPECT_EQ(ids(s.active.at(0)), (std::vector<std::string>{"a", "b"}));
        // With overlay the first trigger time is kept; without it, the time moves to the join, 10s
        // later.
        const AlarmInstant after_join = overlay ? started : rig.now_at();
        EXPECT_EQ(s.active[0].triggered_at, after_join) << overlay;

        // One leaves: the trigger time stays either way.
        rig.clock.advance(10s);
        // set replaces the whole store, so 'a' disappears while 'b' keeps its earlier date.
        rig.store->set({pending("b", rig.now() - 10s)});
        EXPECT_TRUE(evaluate_alarms(*rig.svc));
        s = snapshot_alarm_state(*rig.svc);
        EXPECT_EQ(ids(s.active.at(0)), (std::vector<std::string>{"b"}));
        EXPECT_EQ(s.active[0].triggered_at, after_join) << overlay;
    }
}

// The running alarm is found by rule id, so the new name is copied in while triggered_at stays at
// the first firing, 4s earlier.
TEST(AlarmEval, RenamingAFiringRuleKeepsItsTriggerTime) {
    AlarmRig rig({rule("r", {accumulation(Op::Gte, 1)})});
    rig.store->put(pending("c", rig.now()));
    EXPECT_TRUE(evaluate_alarms(*rig.svc));
    const auto started = rig.now_at();
    rig.clock.advance(4s);
    Rule renamed = rule("r", {accumulation(Op::Gte, 1)});
    renamed.name = "Yeni ad";
    rig.set_rules({renamed});
    EXPECT_TRUE(evaluate_alarms(*rig.svc));
    const auto s = snapshot_alarm_state(*rig.svc);
    EXPECT_EQ(s.active.at(0).rule_name, "Yeni ad");
    EXPECT_EQ(s.active.at(0).triggered_at, started);
}

// Reading a consultation drops it from the alarm; once the last is read the alarm is gone, and
// each step reports a change.
TEST(AlarmEval, ReadingEveryConsultationEndsTheAlarm) {
    AlarmRig rig({rule("r", {accumulation(Op::Gte, 1)})});
    rig.store->put(pending("a", rig.now()));
    rig.store->put(pending("b", rig.now()));
    EXPECT_TRUE(evaluate_alarms(*rig.svc));
    rig.store->mark_read({"a"});
    EXPECT_TRUE(evaluate_alarms(*rig.svc));
    EXPECT_EQ(ids(snapshot_alarm_state(*rig.svc).active.at(0)), std::vector<std::string>{"b"});
    rig.store->mark_read({"b"});
    EXPECT_TRUE(evaluate_alarms(*rig.svc));
    EXPECT_TRUE(snapshot_alarm_state(*rig.svc).active.empty());
}

// A snooze of 'r' holds while the clock is strictly before its end: 'r' does not fire though 'c'
// matches it, but 'q' does. At the end exactly the snooze is removed. 'r' then fires with a fresh
// triggered_at of that moment, ahead of 'q' by rule order.
TEST(AlarmEval, SnoozesHoldUntilTheirEndAndExpireSilently) {
    AlarmRig rig({rule("r", {accumulation(Op::Gte, 1)}), rule("q", {accumulation(Op::Gte, 1)})});
    rig.store->put(pending("c", rig.now()));
    const AlarmInstant until = AlarmInstant::from(rig.now() + 5min);
    rig.svc->replace_state({{}, {SnoozedAlarm{"r", "Kural r", rig.now_at(), {"c"}, until}}});

    EXPECT_TRUE(evaluate_alarms(*rig.svc));
    auto s = snapshot_alarm_state(*rig.svc);
    ASSERT_EQ(s.active.size(), 1u);
    EXPECT_EQ(s.active[0].rule_id, "q");
    EXPECT_EQ(s.snoozed.size(), 1u);

    rig.clock.advance(5min - 1ns);  // still strictly before the end
    // Returns false: the snooze remains and nothing else changed.
    EXPECT_FALSE(evaluate_alarms(*rig.svc));

    rig.clock.advance(1ns);  // exactly at the end: dropped, and the rule fires anew
    EXPECT_TRUE(evaluate_alarms(*rig.svc));
    s = snapshot_alarm_state(*rig.svc);
    EXPECT_TRUE(s.snoozed.empty());
    ASSERT_EQ(s.active.size(), 2u);
    EXPECT_EQ(s.active[0].rule_id, "r");
    EXPECT_EQ(s.active[0].triggered_at, rig.now_at());
}

TEST(AlarmEval, AnExpiredSnoozeAloneIsAChange) {
    AlarmRig rig({rule("r", {accumulation(Op::Gte, 1)})});
    // A snooze whose end equals the current clock has already expired.
    rig.svc->replace_state({{}, {SnoozedAlarm{"r", "R", rig.now_at(), {}, rig.now_at()}}});
    EXPECT_TRUE(evaluate_alarms(*rig.svc));  // nothing pending, but the snooze is gone
    EXPECT_EQ(snapshot_alarm_state(*rig.svc), AlarmState{});
}

// consultation_matches_rule ignores accumulation conditions: an empty rule matches, and so does
// one needing more than 100. The 31 minutes waited pass gt 30. accumulation_holds checks only
// accumulation conditions against a count, so with none it holds; with gte 1 and lt 3, 2 passes
// and 3 fails.
TEST(AlarmEval, ConsultationMatchesRuleIgnoresAccumulation) {
    const auto now = util::SysTime{} + 1000min;
    const auto c = pending("c", now - 31min, "Acil", true);
    EXPECT_TRUE(consultation_matches_rule(rule("r", {}), c, now));
    EXPECT_TRUE(consultation_matches_rule(rule("r", {accumulation(Op::Gt, 100)}), c, now));
    EXPECT_TRUE(consultation_matches_rule(
        rule("r",
             {max_wait(Op::Gt, 30), department(Op::In, {"acil"}), priority(Op::Eq, {"urgent"})}),
        c, now));
    EXPECT_FALSE(consultation_matches_rule(
        rule("r", {max_wait(Op::Gt, 30), priority(Op::Eq, {"normal"})}), c, now));
    EXPECT_TRUE(accumulation_holds({max_wait(Op::Gt, 1)}, 0));
    EXPECT_FALSE(accumulation_holds({accumulation(Op::Gte, 1), accumulation(Op::Lt, 3)}, 3));
    EXPECT_TRUE(accumulation_holds({accumulation(Op::Gte, 1), accumulation(Op::Lt, 3)}, 2));
}

// A loop evaluating without pause beside a stream of snoozes: every snooze must still be in the
// state when its command returns and after any number of later evaluations, however the two
// interleave. The loop's result changes on every evaluation (a second rule's consultations come
// and go), so it writes each time; and it yields between its copy of the state and its write,
// where a snooze written meanwhile would be replaced.
TEST(AlarmEval, ASnoozeIsNeverLostToAConcurrentEvaluation) {
    testing::AlarmRig rig(
        {rule("r", {department(Op::Eq, {"acil"})}), rule("q", {department(Op::Eq, {"kbb"})})});
    // Copies the rig's clock so the yielding version below affects only the separate service.
    AlarmClock clock = rig.clock.clock();
    auto minute = clock.local_minute;
    // The original minute function is captured by value, so the wrapper calls it rather than
    // itself; the yield lets the other thread run in the middle of an evaluation.
    clock.local_minute = [minute](util::SysTime t) {
        std::this_thread::yield();
        return minute(t);
    };
    // A second service sharing the rig's store and rules but using the yielding clock; both
    // threads work on this one.
    AlarmService svc(rig.store, rig.svc->rules(), clock);
    rig.store->put(pending("a", rig.now(), "Acil"));

    std::atomic<bool> stop{false};
    std::thread loop([&] {
        for (bool read = false; !stop.load(); read = !read) {
            auto k = pending("k", rig.now(), "KBB");
            k.notification_read = read;
            rig.store->put(k);
            evaluate_alarms(svc);
        }
    });
    // Each round clears any snooze of 'r' and snoozes it again with 5. It checks the snooze is in
    // the returned state and still there after another evaluation, and that 'r' is never active
    // meanwhile.
    for (int i = 0; i < 500; ++i) {
        cancel_alarm_snooze(svc, "r");
        auto s = snooze_alarm(svc, "r", 5);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->snoozed.size(), 1u) << i;
        evaluate_alarms(svc);
        const auto after = snapshot_alarm_state(svc);
        ASSERT_EQ(after.snoozed.size(), 1u) << i;
        for (const auto& a : after.active) ASSERT_NE(a.rule_id, "r") << i;
    }
    stop = true;
    loop.join();
}

}  // namespace
}  // namespace nuvak
