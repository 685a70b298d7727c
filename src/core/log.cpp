#include "core/log.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "core/redaction.hpp"
#include "platform/paths.hpp"
#include "util/posix.hpp"
#include "util/utf8.hpp"

namespace nuvak::log {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_installed{false};

void write_all(int fd, std::string_view data) noexcept {
    (void)util::posix::write_all(fd, data);  // on failure the rest of this line is lost
}

// Creates each missing folder of `dir` with mode 0700: the log holds free text (engine output,
// interface lines) that redaction cannot fully clean.
void create_private_dirs(const fs::path& dir) {
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (partial.empty() || partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

LogFile& process_log_file() {
    static LogFile file(log_dir() / "nuvak.log");
    return file;
}

// GLib, GTK and WebKit log through GLib; their records join ours under "glib::<domain>" and so
// pass only at Warn and Error.
GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                             gpointer) {
    Level level = Level::Debug;
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        level = Level::Error;
    else if (flags & G_LOG_LEVEL_WARNING)
        level = Level::Warn;
    else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
        level = Level::Info;

    std::string_view domain, message;
    for (gsize i = 0; i < n_fields; ++i) {
        std::string_view key = fields[i].key;
        if (key != "GLIB_DOMAIN" && key != "MESSAGE") continue;
        auto* value = static_cast<const char*>(fields[i].value);
        if (!value) continue;
        std::string_view text =
            fields[i].length < 0 ? std::string_view(value)
                                 : std::string_view(value, static_cast<size_t>(fields[i].length));
        (key == "MESSAGE" ? message : domain) = text;
    }
    std::string target = domain.empty() ? "glib" : "glib::" + std::string(domain);
    if (logger_enabled(level, target)) logger_log(level, target, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::string_view level_text(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "INFO";
}

void install_logger() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_installed.store(true);
        g_log_set_writer_func(glib_writer, nullptr, nullptr);
    });
}

bool is_own_target(std::string_view target) {
    return target.starts_with("nuvak");
}

std::string short_target(std::string_view target) {
    std::string_view rest = target;
    if (rest.size() > 10 && rest.starts_with("nuvak_lib::"))
        rest.remove_prefix(11);
    else if (rest.size() > 6 && rest.starts_with("nuvak::"))
        rest.remove_prefix(7);

    std::vector<std::string_view> segments;
    for (std::size_t from = 0;;) {
        auto at = rest.find("::", from);
        segments.push_back(rest.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos) break;
        from = at + 2;
    }
    std::size_t first = segments.size() > 2 ? segments.size() - 2 : 0;
    std::string out;
    for (std::size_t i = first; i < segments.size(); ++i) {
        if (i > first) out += "::";
        out += segments[i];
    }
    return out;
}

bool logger_enabled(Level level, std::string_view target) {
    if (!g_installed.load(std::memory_order_relaxed) || level == Level::Trace) return false;
    if (!is_own_target(target)) return level <= Level::Warn;
    if (level <= Level::Info) return true;
    // Read on every check, so debugging can be switched on in a running process.
    const char* debug = std::getenv("NUVAK_LOG_DEBUG");
    return debug && util::is_valid_utf8(debug);
}

fs::path log_dir() {
    auto dir = platform::log_dir();
    create_private_dirs(dir);
    return dir;
}

std::string log_line(util::SysTime now, std::string_view level_text, std::string_view target_text,
                     std::string_view message) {
    return fmt::format("{} [{}] [{}] {}\n", util::rfc3339_millis_z(now), level_text, target_text,
                       message);
}

LogFile::LogFile(fs::path path) : path_(std::move(path)), current_(path_.string()) {
    std::string name = path_.filename().string();
    can_rotate_ = path_.has_parent_path() && !name.empty() && util::is_valid_utf8(name);
    for (int i = 0; i < kOlderFiles; ++i) older_[i] = fmt::format("{}.{}", current_, i + 1);
}

LogFile::~LogFile() {
    if (fd_ >= 0) (void)util::posix::close(fd_);
}

void LogFile::rotate() noexcept {
    if (fd_ >= 0) {
        (void)util::posix::close(fd_);
        fd_ = -1;
    }
    if (!can_rotate_) return;
    ::unlink(older_[kOlderFiles - 1].c_str());
    for (int i = kOlderFiles - 1; i > 0; --i) {
        if (::access(older_[i - 1].c_str(), F_OK) == 0)
            ::rename(older_[i - 1].c_str(), older_[i].c_str());
    }
    if (::access(current_.c_str(), F_OK) == 0) ::rename(current_.c_str(), older_[0].c_str());
}

void LogFile::append(std::string_view line) noexcept {
    std::lock_guard lock(mutex_);
    // The size of the path, not of our descriptor: the file may have been moved or truncated.
    struct stat st {};
    if (::stat(current_.c_str(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) >= kRotateBytes)
        rotate();
    if (fd_ < 0) {
        auto fd =
            util::posix::open(current_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (!fd) return;  // dropped; the next line tries again
        fd_ = *fd;
    }
    write_all(fd_, line);
}

namespace {

void append_redacted(std::string_view level_text, std::string_view target_text,
                     std::string_view redacted) {
    LogFile& file = process_log_file();
    // Time stamp and line are built outside the lock.
    file.append(log_line(std::chrono::system_clock::now(), level_text, target_text, redacted));
}

}  // namespace

namespace {

// The code points a terminal or an editor acts on instead of showing beyond the C0 and C1
// controls: the line and paragraph separators and the bidi marks, embeddings, overrides and
// isolates, which reorder what a reader sees of the rest of the line.
bool acts_on_display(std::uint32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// The code point of the UTF-8 sequence at `at` and its length; length 0 when the bytes there are
// no well-formed sequence.
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - at, 4));
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s + at, i, length, c);
    if (c < 0) return {0, 0};
    return {static_cast<std::uint32_t>(c), static_cast<std::size_t>(i)};
}

}  // namespace

std::string single_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F) {
            // Runs of plain ASCII in one copy.
            std::size_t end = i + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 &&
                   static_cast<unsigned char>(text[end]) < 0x7F)
                ++end;
            out.append(text, i, end - i);
            i = end;
            continue;
        }
        if (b < 0x80) {
            switch (b) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default:
                    out += fmt::format("\\u{:04x}", b);
            }
            ++i;
            continue;
        }
        const auto [c, size] = code_point_at(text, i);
        if (size == 0) {
            out += fmt::format("\\x{:02X}", b);
            ++i;
        } else if ((c >= 0x80 && c <= 0x9F) || acts_on_display(c)) {
            out += fmt::format("\\u{:04x}", c);
            i += size;
        } else {
            out.append(text, i, size);
            i += size;
        }
    }
    return out;
}

std::string record_text(std::string_view message) {
    // Redaction sees a window well past the cut, so a secret that begins before the cut is still
    // recognised whole; beyond the window nothing is kept anyway.
    constexpr std::size_t kRedactWindow = 4 * kMaxRecordBytes;
    // Made inert once redacted, so that a secret a control splits is still recognised whole.
    std::string text = single_line(redact(message.substr(0, kRedactWindow)));
    if (text.size() <= kMaxRecordBytes && message.size() <= kRedactWindow) return text;
    std::size_t keep = std::min(text.size(), kMaxRecordBytes);
    // Back to the start of a character (never more than three continuation bytes).
    while (keep > 0 && keep < text.size() &&
           (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    text.resize(keep);
    text += fmt::format(fmt::runtime(kCutMarker), message.size());
    return text;
}

void write_log_line(std::string_view level_text, std::string_view target_text,
                    std::string_view message) {
    append_redacted(level_text, target_text, record_text(message));
}

void logger_log(Level level, std::string_view target, std::string_view message) {
    if (!logger_enabled(level, target)) return;
    std::string target_text =
        (is_own_target(target) ? "rust:" : "rust:ext:") + short_target(target);
    // Redacted once for both outputs (redaction of redacted text changes nothing).
    std::string redacted = record_text(message);
    write_all(STDERR_FILENO,
              fmt::format("[{}] [{}] {}\n", level_text(level), target_text, redacted));
    append_redacted(level_text(level), target_text, redacted);
}

}  // namespace nuvak::log

namespace nuvak {

std::filesystem::path crash_marker_path() {
    return log::log_dir() / ".running";
}

void remove_crash_marker() {
    ::unlink(crash_marker_path().c_str());
}

}  // namespace nuvak
