/*
 * Writes nanosecond instants as RFC 3339 UTC text, reads such text back, and counts whole minutes
 * between two instants. Every writer splits its instant into whole seconds and a nanosecond
 * remainder in 0..999999999, and one formatter turns those into date, clock time, fraction and
 * zone suffix. The reader walks the text with a forward-only cursor over fixed-width digit fields
 * and separators, then checks ranges and builds the nanosecond count with overflow-checked steps.
 * Parse failures come back as short messages in std::expected.
 */
#include "util/time.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace nuvak::util {

namespace chr = std::chrono;

namespace {

enum class Fraction { Millis, Auto };

std::string format(chr::sys_seconds whole, std::int64_t nanos, Fraction fraction,
                   std::string_view zone) {
    // Flooring to whole days keeps the time of day non-negative before 1970: one second before the
    // epoch gives the previous day and 23:59:59.
    auto day = chr::floor<chr::days>(whole);
    chr::year_month_day ymd{day};
    chr::hh_mm_ss<chr::seconds> hms{whole - day};
    int year = static_cast<int>(ymd.year());
    std::string out =
        year >= 0 && year <= 9999 ? fmt::format("{:04}", year) : fmt::format("{:+05}", year);
    out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                       hms.seconds().count());
    // Millis truncates (26'999'999 ns gives ".026"). Auto takes the first width with no lost
    // digits: 26'100'000 ns is not whole milliseconds but is whole microseconds, so it gives
    // ".026100".
    if (fraction == Fraction::Millis) {
        out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000'000'000 == 0) {
        // whole second: no fraction
    } else if (nanos % 1'000'000 == 0) {
        out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        out += fmt::format(".{:06}", nanos / 1'000);
    } else {
        out += fmt::format(".{:09}", nanos);
    }
    out += zone;
    return out;
}

// Splits into whole seconds and the fraction before going to days: flooring the nanosecond time
// itself to a day would leave the 64-bit range on the first day it can show.
std::string format(SysTime t, Fraction fraction, std::string_view zone) {
    // Division truncates toward zero, so a count before the epoch leaves a negative remainder. A
    // count of -1 gives secs 0 and nanos -1, which the correction below turns into secs -1 and
    // nanos 999'999'999.
    std::int64_t secs = t.time_since_epoch().count() / 1'000'000'000;
    std::int64_t nanos = t.time_since_epoch().count() % 1'000'000'000;
    if (nanos < 0) {
        nanos += 1'000'000'000;
        secs -= 1;
    }
    return format(chr::sys_seconds{chr::seconds{secs}}, nanos, fraction, zone);
}

class Cursor {
  public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool done() const { return i_ >= s_.size(); }
    // Returns nullopt at the end, which makes the digit tests in the reader's fraction loop false.
    std::optional<char> peek() const {
        if (done()) return std::nullopt;
        return s_[i_];
    }
    void skip() { ++i_; }
    // Exactly `n` ASCII digits.
    std::expected<int, std::string> digits(int n) {
        int v = 0;
        for (int k = 0; k < n; ++k) {
            if (done()) return std::unexpected("premature end of input");
            char c = s_[i_++];
            if (c < '0' || c > '9') return std::unexpected("input contains invalid characters");
            v = v * 10 + (c - '0');
        }
        return v;
    }
    std::expected<void, std::string> expect(std::string_view one_of) {
        if (done()) return std::unexpected("premature end of input");
        if (one_of.find(s_[i_]) == std::string_view::npos)
            return std::unexpected("input contains invalid characters");
        ++i_;
        return {};
    }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

std::string rfc3339_millis_z(SysTime t) {
    return format(t, Fraction::Millis, "Z");
}
std::string rfc3339_auto_z(SysTime t) {
    return format(t, Fraction::Auto, "Z");
}
std::string rfc3339_auto_z(std::chrono::sys_seconds whole, std::uint32_t nanos) {
    // Values of a full second or more are reduced modulo a second and not carried into `whole`.
    return format(whole, nanos % 1'000'000'000, Fraction::Auto, "Z");
}

std::string rfc3339_auto_offset(SysTime t) {
    return format(t, Fraction::Auto, "+00:00");
}

std::expected<SysTime, std::string> parse_rfc3339(std::string_view text) {
    Cursor c(text);
    int parts[6];
    // The width of each field and the separators allowed after it. Seconds have none because a
    // fraction or a zone follows.
    static constexpr int kWidth[6] = {4, 2, 2, 2, 2, 2};
    static constexpr std::string_view kAfter[6] = {"-", "-", "Tt ", ":", ":", ""};
    for (int k = 0; k < 6; ++k) {
        auto v = c.digits(kWidth[k]);
        if (!v) return std::unexpected(v.error());
        parts[k] = *v;
        if (!kAfter[k].empty()) {
            if (auto e = c.expect(kAfter[k]); !e) return std::unexpected(e.error());
        }
    }
    std::int64_t nanos = 0;
    // Only the first nine digits count; fewer are scaled up, so ".5" reads as 500'000'000 ns.
    if (c.peek() == '.') {
        c.skip();
        int n = 0;
        while (c.peek() && *c.peek() >= '0' && *c.peek() <= '9') {
            if (n < 9) nanos = nanos * 10 + (*c.peek() - '0');
            ++n;
            c.skip();
        }
        if (n == 0)
            return std::unexpected(c.done() ? "premature end of input"
                                            : "input contains invalid characters");
        for (int k = n; k < 9; ++k) nanos *= 10;
    }
    int offset_minutes = 0;
    // A zone designator is required; a time with none is refused.
    if (c.done()) return std::unexpected("premature end of input");
    char z = *c.peek();
    c.skip();
    if (z == '+' || z == '-') {
        auto h = c.digits(2);
        if (!h) return std::unexpected(h.error());
        if (auto e = c.expect(":"); !e) return std::unexpected(e.error());
        auto m = c.digits(2);
        if (!m) return std::unexpected(m.error());
        if (*h > 23 || *m > 59) return std::unexpected("input is out of range");
        offset_minutes = (*h * 60 + *m) * (z == '-' ? -1 : 1);
    } else if (z != 'Z' && z != 'z') {
        return std::unexpected("input contains invalid characters");
    }
    if (!c.done()) return std::unexpected("trailing input");

    chr::year_month_day ymd{chr::year{parts[0]}, chr::month{static_cast<unsigned>(parts[1])},
                            chr::day{static_cast<unsigned>(parts[2])}};
    // ok() refuses dates such as February 30. A seconds value of 60 is refused as well.
    if (!ymd.ok() || parts[3] > 23 || parts[4] > 59 || parts[5] > 59)
        return std::unexpected("input is out of range");
    // Whole seconds first (years 0000-9999 fit easily), then nanoseconds with checked steps: an
    // instant outside the 64-bit nanosecond range (about 1677-2262) is refused, never wrapped.
    std::int64_t seconds = chr::sys_days{ymd}.time_since_epoch().count() * std::int64_t{86400} +
                           parts[3] * 3600 + parts[4] * 60 + parts[5] - offset_minutes * 60;
    // The earliest instant is -9'223'372'036.854775808 s. With seconds -9'223'372'037 the product
    // would overflow, but -9'223'372'036 times a billion fits and adding -854'775'808 lands
    // exactly on it. For -1 s and 500'000'000 ns this gives 0 s and -500'000'000 ns.
    if (seconds < 0 && nanos > 0) {  // keeps the product in range down to the very first instant
        seconds += 1;
        nanos -= 1'000'000'000;
    }
    std::int64_t total = 0;
    if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &total) ||
        __builtin_add_overflow(total, nanos, &total))
        return std::unexpected("input is out of range");
    return SysTime{chr::nanoseconds{total}};
}

std::int64_t whole_minutes_between(SysTime from, SysTime to) {
    // Each instant as whole minutes and the nanoseconds past them (never negative): no step
    // leaves 64 bits however far apart the two are. The difference is cut toward zero.
    constexpr std::int64_t kMinute = 60'000'000'000;
    // Floor division, so `rest` always lies in [0, one minute).
    const auto split = [](SysTime t) {
        const std::int64_t n = t.time_since_epoch().count();
        std::int64_t whole = n / kMinute;
        std::int64_t rest = n % kMinute;
        if (rest < 0) {
            whole -= 1;
            rest += kMinute;
        }
        return std::pair{whole, rest};
    };
    const auto [to_whole, to_rest] = split(to);
    const auto [from_whole, from_rest] = split(from);
    std::int64_t minutes = to_whole - from_whole;
    const std::int64_t rest = to_rest - from_rest;  // less than a minute either way
    // Example: from = 0, to = -30 s. `to` splits into -1 and 30 s, so minutes is -1 and rest is 30
    // s; the correction gives 0, matching truncation toward zero.
    if (minutes > 0 && rest < 0)
        minutes -= 1;
    else if (minutes < 0 && rest > 0)
        minutes += 1;
    return minutes;
}

}  // namespace nuvak::util
