/*
 * Evaluates the current user's alarm rules against copies of the pending, unread consultations and
 * keeps the resulting alarm state, along with the commands that change it. An evaluation copies
 * the consultations, rules and previous state, each under its own lock. It then rebuilds the
 * active alarms rule by rule: schedule first, then the per-consultation conditions, then the
 * accumulation count. It keeps snoozes until they expire and writes the state only when it
 * differs. Dismiss, dismiss-all, snooze and cancel-snooze hold the evaluation lock while they copy
 * the state, change it, mark consultations read and evaluate again, so a concurrent tick cannot
 * overwrite their change.
 */
#include "services/alarms/alarm_service.hpp"

#include <fmt/format.h>
#include <time.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <unordered_set>

#include "core/log.hpp"
#include "util/utf8.hpp"

namespace nuvak {

// Being noreturn, it lets the catch block in with_alarm_lock end without producing a value.
void lock_broken(std::string_view name) noexcept {
    log::error(kAlarmLog, "{}", name);
    std::abort();
}

namespace {

// Text conditions compare folded texts: the Unicode default lower-case mapping, the same whatever
// the user's locale, and then one letter for the Turkish I's. Hospital systems write capitals, and
// the default mapping alone makes "İ" "i̇" (i and a combining dot) and keeps "ı", so "DAHİLİYE"
// would never equal "dahiliye"; here İ, I, ı and i all become "i". Both sides are in one normal
// form (NFC) before and after: "ç" written as c and a combining cedilla is the same letter.
icu::UnicodeString nfc(const icu::UnicodeString& u) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // On failure the text passes through unnormalized, so folding still lower-cases it.
    if (U_FAILURE(status)) return u;
    icu::UnicodeString out = normalizer->normalize(u, status);
    return U_FAILURE(status) ? u : out;
}

std::string fold(std::string_view text) {
    auto u = nfc(icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))));
    u.toLower(icu::Locale::getRoot());
    icu::UnicodeString out;
    for (std::int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        // Steps over one or two UTF-16 units, so characters outside the BMP are read whole.
        i += U16_LENGTH(c);
        if (c == 0x0131) c = 'i';  // ı
        // The combining dot above that lower-casing leaves after the i of "İ".
        if (c == 0x0307 && !out.isEmpty() && out.charAt(out.length() - 1) == u'i') continue;
        out.append(c);
    }
    std::string folded;
    // The second NFC pass recomposes what lower-casing and the dot removal left decomposed.
    nfc(out).toUTF8String(folded);
    return folded;
}

// One signed 32-bit decimal: an optional sign, then at least one digit and nothing else.
std::optional<int> parse_i32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // from_chars takes a '-' itself but no '+'; a second sign ("+-5") is then refused below.
    if (s.empty()) return std::nullopt;
    const std::string_view digits = s.front() == '-' ? s.substr(1) : s;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int v = 0;
    // A value beyond 32 bits, such as "2147483648", makes from_chars report out of range, and the
    // answer is nothing.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A rule's conditions with their names folded once per evaluation.
struct PreparedCondition {
    const Condition* condition;
    std::vector<std::string> names;
};

std::vector<PreparedCondition> prepare(const Rule& rule) {
    std::vector<PreparedCondition> out;
    for (const auto& c : rule.conditions) {
        // Only department and priority conditions get names; the other types keep an empty list.
        PreparedCondition p{&c, {}};
        if (c.type == ConditionType::Department)
            for (const auto& n : c.names) p.names.push_back(fold(util::trim(n)));
        else if (c.type == ConditionType::Priority)
            for (const auto& n : c.names) p.names.push_back(fold(n));
        out.push_back(std::move(p));
    }
    return out;
}

// Eq and Neq look only at the first name; In and NotIn look at all of them. With names
// {"kardiyoloji","dahiliye"} and measured "dahiliye": Eq is false, In true, Neq true, NotIn false.
// Without negations, Neq and NotIn never hold, and any other op, such as Gt, never holds either.
bool names_hold(ConditionOp op, const std::vector<std::string>& names, std::string_view measured,
                bool negations) {
    const bool any = std::find(names.begin(), names.end(), measured) != names.end();
    switch (op) {
        case ConditionOp::Eq:
            return !names.empty() && names.front() == measured;
        case ConditionOp::In:
            return any;
        case ConditionOp::Neq:
            return negations && (names.empty() || names.front() != measured);
        case ConditionOp::NotIn:
            return negations && !any;
        default:
            return false;
    }
}

// Conditions are joined by AND: the first that fails answers false, and a list with no
// per-consultation condition answers true.
bool matches(const std::vector<PreparedCondition>& conditions, const AlarmConsultation& c,
             util::SysTime now) {
    std::optional<std::string> department;  // folded on first use, never trimmed
    for (const auto& p : conditions) {
        const Condition& cond = *p.condition;
        bool holds = true;
        switch (cond.type) {
            case ConditionType::Accumulation:
                // Accumulation counts the matched consultations of a whole rule and is checked
                // afterwards by accumulation_holds.
                continue;
            case ConditionType::MaxWait:
                // compare_op answers false for In and NotIn, so a maxWait written with those ops
                // never holds.
                holds = compare_op(
                    cond.op, static_cast<double>(util::whole_minutes_between(c.received_at, now)),
                    cond.minutes);
                break;
            case ConditionType::Department:
                if (!department) department = fold(c.department);
                holds = names_hold(cond.op, p.names, *department, true);
                break;
            case ConditionType::Priority:
                // Only eq and in mean anything for a priority.
                holds = names_hold(cond.op, p.names, c.urgent ? "urgent" : "normal", false);
                break;
        }
        if (!holds) return false;
    }
    return true;
}

// Ids in match order, which becomes the alarm's consultation order.
std::vector<std::string> ids_of(const std::vector<const AlarmConsultation*>& list) {
    std::vector<std::string> ids;
    ids.reserve(list.size());
    for (const auto* c : list) ids.push_back(c->id);
    return ids;
}

// An empty inner list counts as a subset. The set holds views into outer's strings, so it is only
// valid during this call.
bool subset_of(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
    // A set: with thousands of pending requests a pairwise search held the evaluation lock for
    // a noticeable time.
    const std::unordered_set<std::string_view> known(outer.begin(), outer.end());
    return std::all_of(inner.begin(), inner.end(),
                       [&](const std::string& id) { return known.contains(id); });
}

// Works on active and snoozed lists alike and removes every entry carrying that rule id.
template <class List>
void remove_rule(List& list, std::string_view rule_id) {
    std::erase_if(list, [&](const auto& a) { return a.rule_id == rule_id; });
}

template <class List>
auto find_rule(const List& list, std::string_view rule_id) {
    return std::find_if(list.begin(), list.end(),
                        [&](const auto& a) { return a.rule_id == rule_id; });
}

// The frame every state-changing command shares: under the evaluation lock, copy the state,
// compute the change, mark consultations read, write the state whole, evaluate, answer.
template <class Change>
AlarmState change_state(AlarmService& svc, Change&& change) {
    auto held = svc.lock_evaluation();
    AlarmState state = svc.state();
    // The change returns the consultation ids to mark read, or none.
    std::vector<std::string> to_mark = change(state);
    // Marking before the evaluation drops those consultations from its active set, so the alarm is
    // not rebuilt from them at once.
    if (!to_mark.empty()) mark_consultations_read(svc, to_mark);
    // Written before evaluating, so the evaluation's previous state is the changed one.
    svc.replace_state(std::move(state));
    (void)evaluate_alarms(svc, held);
    return snapshot_alarm_state(svc);
}

}  // namespace

AlarmClock system_alarm_clock() {
    return {
        [] {
            return std::chrono::time_point_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now());
        },
        [](util::SysTime t) {
            // Minute of the local day, hours × 60 + minutes: 14:05 gives 845. If localtime_r
            // fails, the answer is 0, which is midnight.
            const time_t secs = AlarmInstant::from(t).seconds;
            struct tm local {};
            if (!localtime_r(&secs, &local)) return 0;
            return local.tm_hour * 60 + local.tm_min;
        },
    };
}

AlarmService::AlarmService(std::shared_ptr<ConsultationAccess> consultations, AlarmRules rules,
                           AlarmClock clock)
    : consultations_(std::move(consultations)),
      clock_(std::move(clock)),
      rules_(std::move(rules)) {}

AlarmRules AlarmService::rules() const {
    // Answers a copy, so a caller's change only takes effect through replace_rules.
    return with_alarm_lock(rules_mutex_, kRulesLock, [&] { return rules_; });
}

void AlarmService::replace_rules(AlarmRules rules) {
    with_alarm_lock(rules_mutex_, kRulesLock, [&] { rules_ = std::move(rules); });
}

AlarmState AlarmService::state() const {
    return with_alarm_lock(state_mutex_, kStateLock, [&] { return state_; });
}

void AlarmService::replace_state(AlarmState state) {
    with_alarm_lock(state_mutex_, kStateLock, [&] { state_ = std::move(state); });
}

void AlarmService::forget_turn() {
    replace_rules({});
    replace_state({});
}

void AlarmService::keep_turn(std::optional<doctor::Scope::Enlisted> enlisted) {
    std::optional<doctor::Scope::Enlisted> before;  // let go once the lock is given back
    std::lock_guard lock(turn_mutex_);
    before = std::exchange(turn_, std::move(enlisted));
}

std::vector<AlarmConsultation> AlarmService::copy_consultations() const {
    // Without a store there are no consultations, so no rule can fire.
    if (!consultations_) return {};
    return consultations_->copy_consultations();
}

void AlarmService::mark_read(const std::vector<std::string>& ids) const {
    if (consultations_) consultations_->mark_read(ids);
}

// --- Evaluation -----------------------------------------------------------------------------

bool evaluate_alarms(AlarmService& svc) {
    auto held = svc.lock_evaluation();
    return evaluate_alarms(svc, held);
}

bool evaluate_alarms(AlarmService& svc, const EvaluationLock&) {
    // One "now" serves the whole evaluation: every wait, snooze expiry and trigger stamp uses it.
    const util::SysTime now = svc.clock().now();
    const AlarmInstant now_at = AlarmInstant::from(now);

    std::vector<AlarmConsultation> active_set = svc.copy_consultations();
    // Only pending consultations whose notification is unread can ring.
    std::erase_if(active_set,
                  [](const AlarmConsultation& c) { return !c.pending || c.notification_read; });
    const AlarmRules rules = svc.rules();
    const AlarmState prev = svc.state();

    AlarmState next;
    // A snooze survives only while its end is strictly later than now; an end equal to now drops
    // it.
    for (const auto& s : prev.snoozed)
        if (s.snooze_until > now_at) next.snoozed.push_back(s);

    // The local minute is taken once for all the rules.
    const int minute = svc.clock().local_minute(now);
    for (const auto& rule : rules.rules) {
        // A snoozed rule is skipped whole, so it gets no active alarm while snoozed.
        if (find_rule(next.snoozed, rule.id) != next.snoozed.end()) continue;
        if (!rule.enabled || active_set.empty() || rule.conditions.empty()) continue;
        if (!schedule_matches(rule.schedule, minute)) continue;

        const bool only_accumulation =
            std::all_of(rule.conditions.begin(), rule.conditions.end(),
                        [](const Condition& c) { return c.type == ConditionType::Accumulation; });
        std::vector<const AlarmConsultation*> matched;
        // A rule with only accumulation conditions counts every active consultation. For example,
        // gte 3 with five active ones fires and holds all five ids.
        if (only_accumulation) {
            for (const auto& c : active_set) matched.push_back(&c);
        } else {
            matched = matching_consultations(active_set, rule, now);
            // A rule with per-consultation conditions that no consultation meets never fires, even
            // when its accumulation condition is, for example, lt 3.
            if (matched.empty()) continue;
        }
        if (!accumulation_holds(rule.conditions, matched.size())) continue;

        // A new alarm is stamped with this evaluation's instant; an earlier start replaces it just
        // below.
        ActiveAlarm alarm{rule.id, rule.name, now_at, ids_of(matched)};
        if (auto before = find_rule(prev.active, rule.id); before != prev.active.end()) {
            // With the overlay the alarm keeps its start while consultations come and go; without
            // it, a consultation it did not hold before renews the trigger time.
            if (rule.show_overlay || subset_of(alarm.consultation_ids, before->consultation_ids))
                alarm.triggered_at = before->triggered_at;
        }
        next.active.push_back(std::move(alarm));
    }

    // Equal states mean nothing is written and the caller is told false.
    if (next == prev) return false;
    svc.replace_state(std::move(next));
    return true;
}

AlarmState snapshot_alarm_state(const AlarmService& svc) {
    return svc.state();
}

// "08:30" gives 510 and "08:30:15" also gives 510. "24:00", "8" and "08:60" give nothing.
std::optional<int> parse_hhmm(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(colon + 1);
    const auto h = parse_i32(text.substr(0, colon));
    const auto m = parse_i32(rest.substr(0, rest.find(':')));
    if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return std::nullopt;
    return *h * 60 + *m;
}

bool schedule_matches(const Schedule& schedule, int minute) {
    switch (schedule.type) {
        case Schedule::Type::Always:
            return true;
        case Schedule::Type::TimeRange: {
            const auto s = parse_hhmm(schedule.start);
            const auto e = parse_hhmm(schedule.end);
            // Equal start and end admit the whole day.
            if (!s || !e || *s == *e) return true;
            if (*s < *e) return *s <= minute && minute < *e;
            // From 22:00 to 06:00 (1320 to 360): minute 30 is admitted and minute 720 is not.
            return minute >= *s || minute < *e;  // over midnight
        }
        case Schedule::Type::After: {
            const auto s = parse_hhmm(schedule.start);
            return !s || minute >= *s;
        }
        case Schedule::Type::Before: {
            const auto e = parse_hhmm(schedule.end);
            return !e || minute < *e;
        }
    }
    // Reached only for a type value outside the listed ones, which is admitted.
    return true;
}

bool compare_op(ConditionOp op, double measured, double limit) {
    constexpr double kEpsilon = std::numeric_limits<double>::epsilon();  // 2^-52
    switch (op) {
        case ConditionOp::Gt:
            return measured > limit;
        case ConditionOp::Gte:
            return measured >= limit;
        case ConditionOp::Lt:
            return measured < limit;
        case ConditionOp::Lte:
            return measured <= limit;
        case ConditionOp::Eq:
            // Equal within machine epsilon; for whole-number values this means exact equality.
            return std::fabs(measured - limit) < kEpsilon;
        case ConditionOp::Neq:
            return std::fabs(measured - limit) >= kEpsilon;
        case ConditionOp::In:
        case ConditionOp::NotIn:
            // Name-list ops have no numeric meaning here.
            return false;
    }
    return false;
}

bool accumulation_holds(const std::vector<Condition>& conditions, std::size_t count) {
    // Several accumulation conditions must all hold, so gte 2 with lt 5 admits counts 2 to 4.
    return std::all_of(conditions.begin(), conditions.end(), [&](const Condition& c) {
        return c.type != ConditionType::Accumulation ||
               compare_op(c.op, static_cast<double>(count), static_cast<double>(c.count));
    });
}

bool consultation_matches_rule(const Rule& rule, const AlarmConsultation& c, util::SysTime now) {
    // Prepares the rule on each call; matching_consultations prepares it once for the whole list.
    return matches(prepare(rule), c, now);
}

std::vector<const AlarmConsultation*> matching_consultations(
    const std::vector<AlarmConsultation>& active, const Rule& rule, util::SysTime now) {
    const auto conditions = prepare(rule);
    std::vector<const AlarmConsultation*> out;
    for (const auto& c : active)
        if (matches(conditions, c, now)) out.push_back(&c);
    return out;
}

// --- State changes --------------------------------------------------------------------------

void mark_consultations_read(const AlarmService& svc, const std::vector<std::string>& ids) {
    svc.mark_read(ids);
}

AlarmState dismiss_alarm(AlarmService& svc, std::string_view rule_id) {
    return change_state(svc, [&](AlarmState& state) {
        std::vector<std::string> to_mark;
        // The ids are taken before the alarm is removed; an unknown rule id marks nothing.
        if (auto it = find_rule(state.active, rule_id); it != state.active.end())
            to_mark = it->consultation_ids;
        // The evaluation rebuilds the active alarms from scratch. What keeps this alarm away is
        // that its consultations are now read, and a later match triggers it anew with a fresh
        // start time.
        remove_rule(state.active, rule_id);
        return to_mark;
    });
}

AlarmState dismiss_all_alarms(AlarmService& svc) {
    return change_state(svc, [](AlarmState& state) {
        std::vector<std::string> to_mark;
        // An id shared by two alarms is marked only once.
        std::set<std::string_view> seen;
        for (const auto& a : state.active)
            for (const auto& id : a.consultation_ids)
                if (seen.insert(id).second) to_mark.push_back(id);
        state.active.clear();
        return to_mark;
    });
}

std::expected<AlarmState, std::string> snooze_alarm(AlarmService& svc, std::string_view rule_id,
                                                    std::int64_t minutes) {
    auto held = svc.lock_evaluation();
    AlarmState state = svc.state();
    // Computed before anything changes, so a failure leaves the state as it was.
    const auto until = AlarmInstant::plus_minutes(svc.clock().now(), minutes);
    if (!until) return std::unexpected(fmt::format(kSnoozeOutOfRange, minutes));

    std::optional<SnoozedAlarm> entry;
    // The snooze keeps the alarm's original start and consultations.
    if (auto it = find_rule(state.active, rule_id); it != state.active.end())
        entry = SnoozedAlarm{it->rule_id, it->rule_name, it->triggered_at, it->consultation_ids,
                             *until};
    remove_rule(state.active, rule_id);
    // The old snooze goes first, so snoozing again replaces its end. Snoozing a rule that is not
    // active removes its snooze and adds none.
    remove_rule(state.snoozed, rule_id);
    // No consultation is marked read, so the alarm can ring again once the snooze ends. With
    // minutes ≤ 0 the end is not later than the evaluation's now, and the snooze is dropped at
    // once.
    if (entry) state.snoozed.push_back(std::move(*entry));
    svc.replace_state(std::move(state));
    (void)evaluate_alarms(svc, held);
    return snapshot_alarm_state(svc);
}

AlarmState cancel_alarm_snooze(AlarmService& svc, std::string_view rule_id) {
    return change_state(svc, [&](AlarmState& state) {
        // The evaluation right after can bring the alarm back in this same call.
        remove_rule(state.snoozed, rule_id);
        return std::vector<std::string>{};
    });
}

std::optional<std::string> set_alarm_rules(AlarmService& svc, const storage::UserId& user,
                                           AlarmRules rules) {
    // Saved first, so memory never holds rules that the file lacks.
    if (auto error = save_alarm_rules(user, rules)) return error;
    svc.replace_rules(std::move(rules));
    return std::nullopt;
}

void reload_alarms_for(const std::shared_ptr<AlarmService>& svc, const doctor::Binding& turn) {
    // Held so that no evaluation interleaves with the swap of rules and state.
    auto held = svc->lock_evaluation();
    svc->replace_rules(load_alarm_rules(turn.user));
    svc->replace_state({});
    // Registered where they are loaded: the end of that doctor's turn clears them, before the
    // next turn begins.
    std::weak_ptr<AlarmService> weak = svc;
    // A weak pointer, so the registration does not keep the service alive; if the service is gone,
    // the callback does nothing.
    auto enlisted = doctor::scope_of(turn)->enlist([weak] {
        if (auto alarms = weak.lock()) alarms->forget_turn();
    });
    // A change that began since: its end has run already and cleared nothing of these.
    if (!enlisted) svc->forget_turn();
    // Replaces and releases the previous turn's registration.
    svc->keep_turn(std::move(enlisted));
}

}  // namespace nuvak
