#include "commands/frontend_log.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "app/log.hpp"
#include "app/redaction.hpp"
#include "commands/commands.hpp"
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
    // Duplicate keys never reach here: the call text is read with util::parse_strict.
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

std::string clean_scope(std::string_view scope) {
    const std::string redacted = redact(scope);
    const auto* s = reinterpret_cast<const std::uint8_t*>(redacted.data());
    auto length = static_cast<std::int32_t>(redacted.size());
    std::string out;
    std::size_t kept = 0;
    for (std::int32_t i = 0; i < length && kept < kMaxScopeChars;) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || !keeps(c)) continue;
        out.append(redacted, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        ++kept;
    }
    return out.empty() ? std::string("ui") : out;
}

CommandResult frontend_log_batch(const std::vector<FrontendLogEntry>& entries,
                                 const LogLineWriter& write) {
    std::size_t n = std::min(entries.size(), kMaxBatchEntries);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = entries[i];
        write(frontend_level_text(e.level), "ui:" + clean_scope(e.scope),
              util::truncate_chars(e.message, kMaxMessageChars));
    }
    return json(nullptr);
}

void register_frontend_log_commands(CommandRegistry& registry) {
    registry.add_sync("frontend_log_batch", {kEntries}, [](CommandContext&, Args& a) {
        return frontend_log_batch(a[kEntries], log::write_log_line);
    });
}

}  // namespace nuvak
