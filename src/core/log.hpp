// The program's log: one redacted, rotated file plus an echo on standard error.
//
// Every module logs under its own target (its module path, e.g. "nuvak_lib::services::usage")
// with a Turkish message that begins with a bracketed area tag:
//
//   constexpr std::string_view kLog = "nuvak_lib::services::usage";
//   log::warn(kLog, "[usage] kuyruk dosyası bozuk ({})", err);
//
// Logging never fails its caller. No secret, key or password is ever passed to it.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "util/time.hpp"

namespace nuvak::log {

enum class Level { Error, Warn, Info, Debug, Trace };

std::string_view level_text(Level level);

// Registers the logger (and routes GLib's log output into it). A second call changes nothing.
// Until it is called, records are dropped (the engine self-test runs without a log).
void install_logger();

// Whether a record of this level and target would be written (checked before formatting).
bool logger_enabled(Level level, std::string_view target);

// The record path: filter, target text, redaction, echo on stderr, file line.
void logger_log(Level level, std::string_view target, std::string_view message);

// Appends one line to the log file, bypassing the level filter. The message is made a record's
// text (record_text) here.
void write_log_line(std::string_view level_text, std::string_view target_text,
                    std::string_view message);

// The text made inert, so text from outside stays within its one record and shows as written:
// line breaks as \n, \r, \v and \f, the tab as \t, every other C0 control, DEL and the C1
// controls as \u00XX (NEL as \u0085), the line and paragraph separators and the bidi marks,
// embeddings, overrides and isolates as \uXXXX, and a byte of no UTF-8 character as \xNN.
std::string single_line(std::string_view text);

// The log folder (created with mode 0700 on every call; failures ignored).
std::filesystem::path log_dir();

// Targets of the program's own code: they begin with "nuvak".
bool is_own_target(std::string_view target);

// "nuvak_lib::services::config" -> "services::config"; other components keep their last two
// "::" segments.
std::string short_target(std::string_view target);

// One file line: "<RFC 3339 UTC, milliseconds>Z [<level>] [<target>] <message>\n". The message is
// written as given (already a record's text, see record_text).
std::string log_line(util::SysTime now, std::string_view level_text, std::string_view target_text,
                     std::string_view message);

// One record keeps at most this much of its (redacted) message; the rest is replaced by the
// marker, so one huge line cannot rotate the log history away.
inline constexpr std::size_t kMaxRecordBytes = 64 * 1024;
inline constexpr std::string_view kCutMarker = " … [kayıt kısaltıldı: {} bayt]";

// The message as the log keeps it: redacted, made inert (single_line), then cut at
// kMaxRecordBytes (on a character boundary) with kCutMarker naming the message's full size.
// Every record goes through it, so no record carries a control or a line break of its own.
std::string record_text(std::string_view message);

// The size at which the current file is moved aside, and how many older files are kept
// ("nuvak.log.1" newest … "nuvak.log.3" oldest).
inline constexpr std::uint64_t kRotateBytes = 5'242'880;
inline constexpr int kOlderFiles = 3;

// An append-only log file that rotates itself. The process has one, in log_dir(); tests make their
// own. Appends from any thread are serialised; each line lands whole in exactly one file.
class LogFile {
  public:
    explicit LogFile(std::filesystem::path path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends one complete line. Never fails its caller: a line that cannot be written is dropped.
    void append(std::string_view line) noexcept;

    const std::filesystem::path& path() const { return path_; }

  private:
    void rotate() noexcept;

    std::filesystem::path path_;
    std::string current_;
    std::string older_[kOlderFiles];  // ".1", ".2", ".3"
    bool can_rotate_ = false;
    std::mutex mutex_;
    int fd_ = -1;
};

template <class... A>
void write(Level level, std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (!logger_enabled(level, target)) return;
    logger_log(level, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Error, target, f, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Warn, target, f, std::forward<A>(a)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Info, target, f, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Debug, target, f, std::forward<A>(a)...);
}

}  // namespace nuvak::log

namespace nuvak {

// `.running` in the log folder (asking for it creates the log folder). Present at start means
// the previous run did not end cleanly.
std::filesystem::path crash_marker_path();

// A clean exit: the next start will not report a crash. Errors are ignored.
void remove_crash_marker();

}  // namespace nuvak
