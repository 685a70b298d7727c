// The web interface's log lines: read a batch, clean each entry and append it to the log file.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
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

// How much of the log one window's page may fill: per minute at most kWindowLines entries and
// kWindowBytes of their messages. A page that writes without end must not rotate the records
// before it (refusals among them) out of the log.
inline constexpr std::size_t kWindowLines = 400;
inline constexpr std::size_t kWindowBytes = 256 * 1024;
inline constexpr std::chrono::seconds kWindowPeriod{60};

// What each window has written in its current minute, and what it was refused since the last line
// that said so. Shared by every call; windows quiet for a whole minute are forgotten.
class FrontendLogBudget {
  public:
    using Clock = std::chrono::steady_clock;

    struct Window {
        Clock::time_point start;
        std::size_t lines = 0;
        std::size_t bytes = 0;
        std::size_t dropped = 0;  // not yet said
        bool told = false;        // this minute's count line was written
    };

    // The window's record for a call at `now` (a new minute begun when the last one ended); the
    // lock is held while the caller uses it.
    template <class F>
    void with_window(std::string_view label, Clock::time_point now, F&& f) {
        std::lock_guard lock(mutex_);
        forget_quiet(now);
        auto it = windows_.find(label);
        if (it == windows_.end()) it = windows_.emplace(std::string(label), Window{now}).first;
        Window& w = it->second;
        if (now - w.start >= kWindowPeriod) {
            w.start = now;
            w.lines = w.bytes = 0;
            w.told = false;
        }
        f(w);
    }

  private:
    void forget_quiet(Clock::time_point now);

    std::mutex mutex_;
    std::map<std::string, Window, std::less<>> windows_;
};

// The program's budget, for the command.
FrontendLogBudget& frontend_log_budget();

// Writes the first 200 entries as "ui:<scope>" lines, each message marked "[<window label>] "
// and kept to its one record (controls escaped), as far as the window's budget for the minute
// goes. What is dropped (past the 200, past the budget) is counted: one line per window and
// minute at most says how many, written by the first call that drops or, for what was dropped
// after it, by the window's first call of a later minute.
CommandResult frontend_log_batch(const std::vector<FrontendLogEntry>& entries,
                                 std::string_view window_label, const LogLineWriter& write,
                                 FrontendLogBudget& budget,
                                 FrontendLogBudget::Clock::time_point now);

}  // namespace nuvak
