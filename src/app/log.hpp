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

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace nuvak::log {

enum class Level { Error, Warn, Info, Debug, Trace };

std::string_view level_text(Level level);

// Registers the logger (and routes GLib's log output into it). A second call changes nothing.
void install_logger();

// Whether a record of this level and target would be written (checked before formatting).
bool logger_enabled(Level level, std::string_view target);

// The record path: filter, target text, redaction, echo on stderr, file line.
void logger_log(Level level, std::string_view target, std::string_view message);

// Appends one line to the log file, bypassing the level filter. The message is redacted here.
void write_log_line(std::string_view level_text, std::string_view target_text,
                    std::string_view message);

// The log folder (created on every call; failures ignored).
std::filesystem::path log_dir();

bool is_own_target(std::string_view target);
std::string short_target(std::string_view target);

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
