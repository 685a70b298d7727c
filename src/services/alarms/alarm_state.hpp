// The alarm state: the rules firing now and the rules snoozed, with their JSON form.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/time.hpp"

namespace nuvak {

// An instant with nanosecond precision. Whole seconds and nanoseconds apart, so that a snooze end
// may lie beyond the year 2262 that a 64-bit nanosecond count reaches; the instants the alarms
// make are held to the years RFC 3339 can write (up to 9999).
struct AlarmInstant {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;  // 0..999'999'999

    static AlarmInstant from(util::SysTime t);

    // now + minutes × 60 s, or nothing when the span counted in milliseconds leaves the signed
    // 64-bit range or the end lies outside the years 0000 to 9999.
    static std::optional<AlarmInstant> plus_minutes(util::SysTime now, std::int64_t minutes);

    // "2026-12-14T21:05:00Z", with 3, 6 or 9 fraction digits when the fraction is not zero.
    std::string rfc3339() const;

    auto operator<=>(const AlarmInstant&) const = default;
};

struct ActiveAlarm {
    std::string rule_id;
    std::string rule_name;
    AlarmInstant triggered_at;
    std::vector<std::string> consultation_ids;

    ordered_json to_json() const;
    bool operator==(const ActiveAlarm&) const = default;
};

struct SnoozedAlarm {
    std::string rule_id;
    std::string rule_name;
    AlarmInstant triggered_at;
    std::vector<std::string> consultation_ids;
    AlarmInstant snooze_until;

    ordered_json to_json() const;
    bool operator==(const SnoozedAlarm&) const = default;
};

struct AlarmState {
    std::vector<ActiveAlarm> active;    // in rule order
    std::vector<SnoozedAlarm> snoozed;  // in the order the rules were snoozed

    // {"active":[…],"snoozed":[…]}, each alarm's keys in declaration order.
    ordered_json to_json() const;
    bool operator==(const AlarmState&) const = default;
};

}  // namespace nuvak
