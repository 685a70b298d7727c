#include "commands/frontend_log.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "commands/commands.hpp"
#include "core/log.hpp"
#include "core/redaction.hpp"
#include "util/utf8.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kExpected = "struct FrontendLogEntry";

inline constexpr Arg<std::vector<FrontendLogEntry>> kEntries{"entries"};

bool keeps(UChar32 c) {
    if (c == '-' || c == '.' || c == '_') return true;
    if (u_isUAlphabetic(c)) return true;
    auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
           category == U_OTHER_NUMBER;
}

}  // namespace

std::expected<FrontendLogEntry, std::string> FrontendLogEntry::from_json(const json& value) {
    FrontendLogEntry e;
    if (value.is_array()) {
        if (value.size() != 3)
            return std::unexpected(fmt::format("invalid length {}, expected {} with 3 elements",
                                               value.size(), kExpected));
        std::string* fields[] = {&e.level, &e.scope, &e.message};
        for (std::size_t i = 0; i < 3; ++i) {
            auto s = util::read_string(value[i]);
            if (!s) return std::unexpected(s.error());
            *fields[i] = std::move(*s);
        }
        return e;
    }
    // Duplicate keys never reach here: the call text is read with the strict reader.
    util::ObjectReader r(value, kExpected);
    e.level = r.required<std::string>("level");
    e.scope = r.required<std::string>("scope");
    e.message = r.required<std::string>("message");
    if (!r.ok()) return std::unexpected(r.error());
    return e;
}

std::string_view frontend_level_text(std::string_view level) {
    if (level == "error") return "ERROR";
    if (level == "warn") return "WARN";
    return "INFO";
}

namespace {

// The characters of `text` that a scope keeps, at most `limit` of them.
std::string kept_chars(std::string_view text, std::size_t limit) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    std::string out;
    std::size_t kept = 0;
    for (std::int32_t i = 0; i < length && kept < limit;) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || !keeps(c)) continue;
        out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        ++kept;
    }
    return out;
}

}  // namespace

std::string clean_scope(std::string_view scope) {
    // Redacted again once the separators are gone: "1 2 3 4 5 6 7 8 9 0 1" becomes a number only
    // then. The first pass still sees what the separators delimit ("a 12345").
    const std::string joined = kept_chars(redact(scope), std::numeric_limits<std::size_t>::max());
    std::string out = kept_chars(redact(joined), kMaxScopeChars);
    return out.empty() ? std::string("ui") : out;
}

namespace {

// A count with its thousands grouped by dots ("199.400"), as it is read, and as the log's
// redaction leaves it (a run of five digits would read as an id).
std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ".");
    return digits;
}

}  // namespace

void FrontendLogBudget::forget_quiet(Clock::time_point now) {
    std::erase_if(windows_, [&](const auto& entry) {
        const Window& w = entry.second;
        return w.dropped == 0 && now - w.start >= kWindowPeriod;
    });
}

FrontendLogBudget& frontend_log_budget() {
    static FrontendLogBudget budget;
    return budget;
}

CommandResult frontend_log_batch(const std::vector<FrontendLogEntry>& entries,
                                 std::string_view window_label, const LogLineWriter& write,
                                 FrontendLogBudget& budget,
                                 FrontendLogBudget::Clock::time_point now) {
    const std::string label = log::single_line(window_label);
    budget.with_window(window_label, now, [&](FrontendLogBudget::Window& w) {
        const std::size_t n = std::min(entries.size(), kMaxBatchEntries);
        w.dropped += entries.size() - n;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& e = entries[i];
            // A page past its budget costs no redaction.
            if (w.lines >= kWindowLines) {
                ++w.dropped;
                continue;
            }
            // Redacted before the escape, so a secret after a line break is still seen as one.
            auto message =
                log::single_line(redact(util::truncate_chars(e.message, kMaxMessageChars)));
            if (w.bytes + message.size() > kWindowBytes) {
                ++w.dropped;
                continue;
            }
            ++w.lines;
            w.bytes += message.size();
            write(frontend_level_text(e.level), "ui:" + clean_scope(e.scope),
                  fmt::format("[{}] {}", label, message));
        }
        if (w.dropped > 0 && !w.told) {
            write("WARN", "ui:log",
                  fmt::format("[{}] arayüz kaydı sınırı aşıldı: {} kayıt yazılmadı (pencere başına "
                              "dakikada {} kayıt, {} KiB)",
                              label, grouped(w.dropped), kWindowLines, kWindowBytes / 1024));
            w.dropped = 0;
            w.told = true;
        }
    });
    return json(nullptr);
}

void register_frontend_log_commands(CommandRegistry& registry) {
    registry.add_sync("frontend_log_batch", {kEntries}, [](CommandContext& ctx, Args& a) {
        return frontend_log_batch(a[kEntries], ctx.window_label, log::write_log_line,
                                  frontend_log_budget(), FrontendLogBudget::Clock::now());
    });
}

}  // namespace nuvak
