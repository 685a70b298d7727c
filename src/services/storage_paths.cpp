/*
 * Resolves the data root and builds the paths of the current storage user's tree, where the user
 * lives in a mutex-guarded global that is read afresh on every path request. Path functions chain
 * through current_user_dir, so after set_current_user_id every later path names the new tree, and
 * no user names the data root itself. Helpers validate UTF-8 and trim Unicode white space for the
 * data-root variable, and validate_id checks names that become one path component.
 */
#include "services/storage_paths.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/paths.hpp"

namespace nuvak::storage {

namespace {

std::mutex g_user_mutex;
std::optional<std::string> g_user;

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte fixes the sequence length; a continuation byte, or any byte from 0xF8 up,
        // gives 0 and fails.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Rejects overlong forms, surrogates and values above 0x10FFFF: C0 80 decodes to 0 with
        // length 2, which is below 0x80, so it fails.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

// The listed code points are Unicode's White_Space set.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at s[i] of valid UTF-8; returns its length.
size_t decode_at(std::string_view s, size_t i, char32_t& cp) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    // A sequence cut off by the end of the string is read as one byte, so decoding never reads
    // past the string.
    if (i + n > s.size()) n = 1;
    cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return n;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp;
        size_t n = decode_at(text, begin, cp);
        if (!is_white_space(cp)) break;
        begin += n;
    }
    size_t end = text.size();
    while (end > begin) {
        // Steps back from the last byte over continuation bytes (10xxxxxx) to the lead byte of the
        // last code point, never going below begin.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        decode_at(text, start, cp);
        if (!is_white_space(cp)) break;
        end = start;
    }
    // For C2 A0, a, b, space, the front loop skips the two-byte U+00A0 (begin becomes 2) and the
    // back loop drops the space, leaving ab.
    return text.substr(begin, end - begin);
}

fs::path data_root() {
    if (const char* env = std::getenv("NUVAK_DATA_DIR"); env && valid_utf8(env)) {
        auto trimmed = trim_unicode_space(env);
        if (!trimmed.empty()) return fs::path(std::string(trimmed));
    }
    if (platform::home_dir()) return platform::app_data_dir() / "data";
    return fs::path("nuvak") / "data";
}

std::optional<std::string> current_user() {
    std::lock_guard lock(g_user_mutex);
    return g_user;
}

void set_current_user_id(std::optional<std::string> user) {
    std::lock_guard lock(g_user_mutex);
    g_user = std::move(user);
}

fs::path user_dir(std::string_view user_id) { return data_root() / "users" / std::string(user_id); }

fs::path current_user_dir() {
    auto user = current_user();
    return user ? user_dir(*user) : data_root();
}

fs::path patient_index_path() { return current_user_dir() / ".index" / "patients.json"; }
fs::path patient_dir(std::string_view id) { return current_user_dir() / "patients" / std::string(id); }
fs::path note_path(std::string_view id) { return patient_dir(id) / "notes.md"; }
fs::path visits_dir(std::string_view id) { return patient_dir(id) / "visits"; }
fs::path runs_dir() { return current_user_dir() / "runs"; }
fs::path run_dir(std::string_view id) { return runs_dir() / std::string(id); }
fs::path run_json_path(std::string_view id) { return run_dir(id) / "run.json"; }
fs::path legacy_marker_path(std::string_view user_id) {
    return user_dir(user_id) / ".migrated-from-legacy";
}

std::expected<void, IdError> validate_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return std::unexpected(IdError::Length);
    // Rejects a lone dot, any slash, backslash or NUL, and two dots anywhere, so a..b fails too;
    // the explicit length 3 keeps the NUL in the searched set.
    if (id == "." || id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
        id.find("..") != std::string_view::npos)
        return std::unexpected(IdError::Content);
    return {};
}

std::expected<void, std::string> validate_patient_id(std::string_view id) {
    auto r = validate_id(id);
    if (r) return {};
    return std::unexpected(std::string(r.error() == IdError::Length ? kInvalidPatientId
                                                                    : kPatientIdViolation));
}

}  // namespace nuvak::storage
