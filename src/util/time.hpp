// RFC 3339 timestamps in the three shapes the program writes, and one reader for all of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace nuvak::util {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2026-12-13T17:44:35.026Z": always three fraction digits, truncated (log lines, usage rows).
std::string rfc3339_millis_z(SysTime t);

// "…:35Z", "…:35.026Z", "…:35.026100Z", "…:35.026100001Z": the fewest of 0/3/6/9 fraction
// digits that show the value exactly.
std::string rfc3339_auto_z(SysTime t);

// The same for an instant given as whole seconds and nanoseconds (0..999999999), which reaches
// further than a 64-bit nanosecond count (year 2262).
std::string rfc3339_auto_z(std::chrono::sys_seconds whole, std::uint32_t nanos);

// As rfc3339_auto_z but ending in "+00:00".
std::string rfc3339_auto_offset(SysTime t);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)" ("t"/"z" and a blank in place of "T" are
// accepted, as RFC 3339 allows). Fraction digits beyond nanoseconds are dropped.
std::expected<SysTime, std::string> parse_rfc3339(std::string_view text);

// Whole minutes from `from` to `to`: the whole seconds truncated toward zero, then divided by 60
// truncating toward zero; negative when `to` lies before `from`. Counted in 128 bits, since two
// instants of the 64-bit nanosecond range can lie further apart than 64 bits of nanoseconds hold
// (a request dated 1700 seen today).
std::int64_t whole_minutes_between(SysTime from, SysTime to);

}  // namespace nuvak::util
