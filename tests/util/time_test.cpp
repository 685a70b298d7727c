/*
 * Checks the RFC 3339 formatting and parsing of SysTime instants, and whole_minutes_between,
 * through tables of cases built with `at`. Formats prints each instant three ways and reads the
 * auto forms back to the same instant. Parses and Refuses pin down the spellings that are accepted
 * and the exact error text for each rejected one. The range tests show that both ends of the
 * 64-bit nanosecond clock parse and print, and that one step past either end is refused.
 */
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace nuvak::util {
namespace {

namespace chr = std::chrono;

// Builds a UTC instant from calendar fields by adding the parts as plain durations, so nothing
// here checks the date or keeps ns below one second.
SysTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t ns) {
    return chr::sys_days{chr::year{y} / mo / d} + chr::hours{h} + chr::minutes{mi} +
           chr::seconds{s} + chr::nanoseconds{ns};
}

TEST(Rfc3339, Formats) {
    struct Case {
        SysTime t;
        // millis_z always has three digits, cut rather than rounded, so 26'999'999 ns prints .026;
        // auto_z uses 3, 6 or 9 digits, the fewest that keep the value, and none for a whole
        // second, so 120'300'000 ns gives .120300.
        std::string millis_z, auto_z, auto_offset;
    };
    // The 1969 case is half a second before the epoch; its fraction prints as .500 of the second
    // before it, not as a negative value.
    std::vector<Case> cases = {
        {at(2026, 12, 13, 17, 44, 35, 26'999'999), "2026-12-13T17:44:35.026Z",
         "2026-12-13T17:44:35.026999999Z", "2026-12-13T17:44:35.026999999+00:00"},
        {at(2026, 12, 13, 17, 44, 35, 0), "2026-12-13T17:44:35.000Z", "2026-12-13T17:44:35Z",
         "2026-12-13T17:44:35+00:00"},
        {at(2026, 1, 2, 3, 4, 5, 120'000'000), "2026-01-02T03:04:05.120Z",
         "2026-01-02T03:04:05.120Z", "2026-01-02T03:04:05.120+00:00"},
        {at(2026, 1, 2, 3, 4, 5, 120'300'000), "2026-01-02T03:04:05.120Z",
         "2026-01-02T03:04:05.120300Z", "2026-01-02T03:04:05.120300+00:00"},
        {at(2024, 2, 29, 23, 59, 59, 999'999'999), "2024-02-29T23:59:59.999Z",
         "2024-02-29T23:59:59.999999999Z", "2024-02-29T23:59:59.999999999+00:00"},
        {SysTime{}, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00Z",
         "1970-01-01T00:00:00+00:00"},
        {at(1969, 12, 31, 23, 59, 59, 500'000'000), "1969-12-31T23:59:59.500Z",
         "1969-12-31T23:59:59.500Z", "1969-12-31T23:59:59.500+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rfc3339_millis_z(c.t), c.millis_z);
        EXPECT_EQ(rfc3339_auto_z(c.t), c.auto_z);
        EXPECT_EQ(rfc3339_auto_offset(c.t), c.auto_offset);
        // Only the auto forms are read back, since millis_z drops digits and would not round-trip.
        for (const auto& text : {c.auto_z, c.auto_offset}) {
            auto back = parse_rfc3339(text);
            ASSERT_TRUE(back) << text << ": " << back.error();
            EXPECT_EQ(*back, c.t) << text;
        }
    }
}

TEST(Rfc3339, Parses) {
    struct Case {
        std::string text;
        SysTime t;
    };
    // Lower-case t and z and a space as the separator are accepted, digits past the ninth
    // fractional one are cut, and the offset is subtracted, so 20:44:35+03:00 is 17:44:35 UTC and
    // 01:00+03:00 on the first of January falls in the previous year.
    std::vector<Case> cases = {
        {"2026-12-13T17:44:35Z", at(2026, 12, 13, 17, 44, 35, 0)},
        {"2026-12-13t17:44:35z", at(2026, 12, 13, 17, 44, 35, 0)},
        {"2026-12-13 17:44:35Z", at(2026, 12, 13, 17, 44, 35, 0)},
        {"2026-12-13T17:44:35.5Z", at(2026, 12, 13, 17, 44, 35, 500'000'000)},
        {"2026-12-13T17:44:35.1234567891Z", at(2026, 12, 13, 17, 44, 35, 123'456'789)},
        {"2026-12-13T20:44:35+03:00", at(2026, 12, 13, 17, 44, 35, 0)},
        {"2026-12-13T00:14:35-17:30", at(2026, 12, 13, 17, 44, 35, 0)},
        {"2026-01-01T01:00:00+03:00", at(2025, 12, 31, 22, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        ASSERT_TRUE(t) << c.text << ": " << t.error();
        EXPECT_EQ(*t, c.t) << c.text;
    }
}

TEST(Rfc3339, Refuses) {
    struct Case {
        std::string text;
        std::string error;
    };
    // A missing offset or a bare trailing dot is an early end; a slash, an offset without a colon,
    // a space before Z or non-ASCII digits are invalid characters; a leap second, hour 24 or a
    // 24-hour offset is out of range.
    std::vector<Case> cases = {
        {"", "premature end of input"},
        {"2026-12-13", "premature end of input"},
        {"2026-12-13T17:44:35", "premature end of input"},
        {"2026-12-13T17:44:35.Z", "input contains invalid characters"},
        {"2026-12-13T17:44:35.", "premature end of input"},
        {"2026/12/13T17:44:35Z", "input contains invalid characters"},
        {"2026-12-13T17:44:35+0300", "input contains invalid characters"},
        {"2026-12-13T17:44:35 Z", "input contains invalid characters"},
        {"2026-12-13T17:44:35Zx", "trailing input"},
        {"2026-02-30T00:00:00Z", "input is out of range"},
        {"2026-13-01T00:00:00Z", "input is out of range"},
        {"2026-12-13T24:00:00Z", "input is out of range"},
        {"2026-12-13T23:60:00Z", "input is out of range"},
        {"2026-12-13T23:59:60Z", "input is out of range"},
        {"2026-12-13T23:59:00+24:00", "input is out of range"},
        {"٢٠٢٦-12-13T17:44:35Z", "input contains invalid characters"},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        ASSERT_FALSE(t) << c.text;
        EXPECT_EQ(t.error(), c.error) << c.text;
    }
}

// Instants are 64-bit nanoseconds since 1970: outside that range a time is refused, never wrapped
// into some other date.
TEST(Rfc3339, RepresentableRangeOnly) {
    const auto first = SysTime{std::chrono::nanoseconds{std::numeric_limits<std::int64_t>::min()}};
    const auto last = SysTime{std::chrono::nanoseconds{std::numeric_limits<std::int64_t>::max()}};
    EXPECT_EQ(parse_rfc3339("1677-09-21T00:12:43.145224192Z"), first);
    EXPECT_EQ(parse_rfc3339("2262-04-11T23:47:16.854775807Z"), last);
    // The local time here lies past the last instant, but taking off the three hours brings it
    // back inside, so the range check applies to the UTC result.
    EXPECT_EQ(parse_rfc3339("2262-04-12T02:47:16.854775807+03:00"), last);
    // The first and last instants also print without leaving the range.
    EXPECT_EQ(rfc3339_auto_z(first), "1677-09-21T00:12:43.145224192Z");
    EXPECT_EQ(rfc3339_millis_z(last), "2262-04-11T23:47:16.854Z");
    // One nanosecond, one second or one minute of offset past either end, and dates far outside
    // the range, must each give the range error.
    for (std::string text : {
             "1677-09-21T00:12:43.145224191Z",
             "1677-09-21T00:12:42Z",
             "1677-09-21T00:12:43.145224192+00:01",
             "2262-04-11T23:47:16.854775808Z",
             "2262-04-11T23:47:17Z",
             "2262-04-11T23:47:16.854775807-00:01",
             "9999-12-31T23:59:59.999Z",
             "0000-01-01T00:00:00Z",
         }) {
        auto t = parse_rfc3339(text);
        ASSERT_FALSE(t) << text << " read as " << rfc3339_auto_z(*t);
        EXPECT_EQ(t.error(), "input is out of range") << text;
    }
}

// Whole minutes from one instant to another, cut toward zero, over the whole range of instants.
TEST(WholeMinutesBetween, CutsTowardZeroOverTheWholeRange) {
    // From lo to hi is 2^64 - 1 ns, which does not fit in int64; that is about 307445734.56
    // minutes, cut to 307'445'734.
    constexpr auto lo = SysTime::min();
    constexpr auto hi = SysTime::max();
    const auto base = at(2026, 12, 15, 9, 0, 0, 0);
    struct Case {
        SysTime from, to;
        std::int64_t minutes;
    };
    // From base plus 61 s back to base gives -1, not -2, because the cut goes toward zero; across
    // the epoch, 23:59:30 to 00:00:29 is 59 s and gives 0, while 00:00:30 back to 23:58:30 plus 1
    // ns is just under -120 s and gives -1.
    const std::vector<Case> cases = {
        {base, base, 0},
        {base, base + chr::seconds{59}, 0},
        {base, base + chr::seconds{60}, 1},
        {base, base + chr::minutes{42} + chr::nanoseconds{999'999'999}, 42},
        {base + chr::seconds{59}, base, 0},
        {base + chr::seconds{61}, base, -1},
        {base, base - chr::minutes{42} - chr::seconds{30}, -42},
        // Across the epoch and from either side of a minute's edge.
        {at(1969, 12, 31, 23, 59, 30, 0), at(1970, 1, 1, 0, 0, 29, 0), 0},
        {at(1969, 12, 31, 23, 59, 30, 0), at(1970, 1, 1, 0, 0, 30, 0), 1},
        {at(1970, 1, 1, 0, 0, 30, 0), at(1969, 12, 31, 23, 58, 30, 1), -1},
        // The far ends, 2^64 - 1 ns apart: no step wraps.
        {lo, hi, 307'445'734},
        {hi, lo, -307'445'734},
        {lo, lo + chr::seconds{59}, 0},
        {hi - chr::seconds{61}, hi, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(whole_minutes_between(c.from, c.to), c.minutes)
            << c.from.time_since_epoch().count() << " -> " << c.to.time_since_epoch().count();
}

}  // namespace
}  // namespace nuvak::util
