/*
 * Converts the clock's nanosecond time points to and from AlarmInstant's split
 * seconds-and-nanoseconds form, computes snooze ends with range checks, and writes the alarm state
 * as ordered JSON with RFC 3339 instants.
 */
#include "services/alarms/alarm_state.hpp"

#include <limits>

namespace nuvak {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z: the whole seconds RFC 3339 can write.
constexpr std::int64_t kFirstSecond = -62'167'219'200;
constexpr std::int64_t kLastSecond = 253'402'300'799;

}  // namespace

AlarmInstant AlarmInstant::from(util::SysTime t) {
    std::int64_t count = t.time_since_epoch().count();
    std::int64_t secs = count / kNanosPerSecond;
    std::int64_t nanos = count % kNanosPerSecond;
    // Division truncates toward zero, so a negative remainder is moved into the range: −1 ns
    // becomes second −1 with 999'999'999 ns.
    if (nanos < 0) {
        nanos += kNanosPerSecond;
        secs -= 1;
    }
    return {secs, static_cast<std::uint32_t>(nanos)};
}

std::optional<AlarmInstant> AlarmInstant::plus_minutes(util::SysTime now, std::int64_t minutes) {
    // The span must be countable in milliseconds in 64 bits: |minutes| ≤ 153'722'867'280'912.
    constexpr std::int64_t kMaxMinutes = std::numeric_limits<std::int64_t>::max() / 60'000;
    // Bounding minutes first means that minutes × 60 below cannot overflow.
    if (minutes > kMaxMinutes || minutes < -kMaxMinutes) return std::nullopt;
    AlarmInstant at = from(now);
    const std::int64_t secs = at.seconds + minutes * 60;  // both far inside the 64-bit range
    if (secs > kLastSecond || secs < kFirstSecond) return std::nullopt;
    // Only the seconds move; 10:00:00.5 plus 15 minutes gives 10:15:00.5.
    at.seconds = secs;
    return at;
}

std::string AlarmInstant::rfc3339() const {
    return util::rfc3339_auto_z(std::chrono::sys_seconds{std::chrono::seconds{seconds}}, nanos);
}

ordered_json ActiveAlarm::to_json() const {
    ordered_json o;
    o["ruleId"] = rule_id;
    o["ruleName"] = rule_name;
    o["triggeredAt"] = triggered_at.rfc3339();
    o["consultationIds"] = consultation_ids;
    return o;
}

ordered_json SnoozedAlarm::to_json() const {
    ordered_json o;
    o["ruleId"] = rule_id;
    o["ruleName"] = rule_name;
    o["triggeredAt"] = triggered_at.rfc3339();
    o["consultationIds"] = consultation_ids;
    o["snoozeUntil"] = snooze_until.rfc3339();
    return o;
}

ordered_json AlarmState::to_json() const {
    // Empty lists are still written as [] rather than null.
    ordered_json a = ordered_json::array();
    for (const auto& x : active) a.push_back(x.to_json());
    ordered_json s = ordered_json::array();
    for (const auto& x : snoozed) s.push_back(x.to_json());
    ordered_json o;
    o["active"] = std::move(a);
    o["snoozed"] = std::move(s);
    return o;
}

}  // namespace nuvak
