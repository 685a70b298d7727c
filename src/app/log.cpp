// Placeholder sink: echoes to stderr and appends to the log file without rotation.
#include "app/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/paths.hpp"

namespace nuvak::log {

// Maps each level to its tag; the final return covers a Level value outside the five cases, which
// is logged as "INFO".
std::string_view level_text(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

void install_logger() {}

bool is_own_target(std::string_view target) { return target.starts_with("nuvak"); }

std::string short_target(std::string_view target) { return std::string(target); }

// Relies on the enum order Error < Warn < Info < Debug < Trace. Other targets pass only Error and
// Warn. Own targets pass Error, Warn and Info, pass Debug only when NUVAK_LOG_DEBUG is set to any
// value, and never pass Trace.
bool logger_enabled(Level level, std::string_view target) {
    if (!is_own_target(target)) return level <= Level::Warn;
    if (level == Level::Debug) return std::getenv("NUVAK_LOG_DEBUG") != nullptr;
    return level <= Level::Info;
}

std::filesystem::path log_dir() {
    auto dir = platform::log_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

// The static mutex keeps lines from different threads from interleaving. The file is reopened for
// each line; if it cannot be opened, the line is dropped without an error.
void write_log_line(std::string_view lvl, std::string_view target_text, std::string_view message) {
    static std::mutex m;
    std::lock_guard lock(m);
    std::ofstream out(log_dir() / "nuvak.log", std::ios::app);
    out << "[" << lvl << "] [" << target_text << "] " << message << "\n";
}

void logger_log(Level level, std::string_view target, std::string_view message) {
    // For example, target "nuvak_lib" becomes "rust:nuvak_lib", while an outside target such as
    // "hyper" becomes "rust:ext:hyper".
    std::string t = (is_own_target(target) ? "rust:" : "rust:ext:") + short_target(target);
    // %.*s is needed because a string_view need not end in a null byte.
    std::fprintf(stderr, "[%s] [%s] %.*s\n", level_text(level).data(), t.c_str(),
                 static_cast<int>(message.size()), message.data());
    write_log_line(level_text(level), t, message);
}

}  // namespace nuvak::log
