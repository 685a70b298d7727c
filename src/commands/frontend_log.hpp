// The web interface's log lines: read a batch, clean each entry and append it to the log file.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"

namespace nuvak {

// One line of the web interface: {"level", "scope", "message"} (other keys ignored) or the array
// [level, scope, message].
struct FrontendLogEntry {
    std::string level;
    std::string scope;
    std::string message;

    static constexpr std::string_view kRecordName = "FrontendLogEntry";  // in the command table
    static std::expected<FrontendLogEntry, std::string> from_json(const json& value);
};

inline constexpr std::size_t kMaxBatchEntries = 200;
inline constexpr std::size_t kMaxScopeChars = 48;
inline constexpr std::size_t kMaxMessageChars = 2000;

// "error" -> "ERROR", "warn" -> "WARN", anything else -> "INFO" (exact, case-sensitive).
std::string_view frontend_level_text(std::string_view level);

// Letters and digits in the Unicode sense and "-", "." and "_", at most 48 of them; "ui" when
// nothing is left. Identity numbers and the like are redacted before the filter.
std::string clean_scope(std::string_view scope);

// Receives (level text, target text, message); the log's write_log_line in the program.
using LogLineWriter = std::function<void(std::string_view, std::string_view, std::string_view)>;

// Writes the first 200 entries as "ui:<scope>" lines, each message marked "[<window label>] "
// and kept to its one record (line breaks escaped); the rest leave no trace.
CommandResult frontend_log_batch(const std::vector<FrontendLogEntry>& entries,
                                 std::string_view window_label, const LogLineWriter& write);

}  // namespace nuvak
