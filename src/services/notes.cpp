/*
 * Reads and writes a patient's note as one file sealed under the current user's key. note_read,
 * when the note file is absent, first merges an older folder of per-topic .md notes into it, then
 * reads and decodes the note. decode_note opens sealed bodies (first byte 0x01) and requires valid
 * UTF-8 of every body, sealed or clear. note_write seals non-blank text through write_note's
 * atomic write, while blank text deletes the file.
 */
#include "services/notes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "services/sealed_files.hpp"
#include "services/storage_paths.hpp"
#include "util/fs.hpp"

namespace nuvak::notes {

namespace fs = std::filesystem;
using storage::sealed::Key;

namespace {

// The raw errno is returned so note_read can tell a missing file (ENOENT) from other failures.
std::expected<std::string, int> read_all(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return std::unexpected(e);
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

// Where the first invalid UTF-8 sequence lies, or none for valid text.
std::optional<std::string> utf8_problem(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte decides the sequence length; a byte that cannot lead one is reported as a
        // single invalid byte.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
        size_t k = 1;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (; k < n && i + k < s.size(); ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) break;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Stopping short means either the text ran out (incomplete) or a byte was no continuation;
        // then k counts the bytes that did fit. For "\xE2\x82A" the answer is an invalid sequence
        // of 2 bytes from index 0.
        if (k < n) {
            if (i + k >= s.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are reported as one invalid byte
        // at the lead.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
        i += n;
    }
    return std::nullopt;
}

std::expected<std::string, std::string> decode_note(std::string bytes, const std::string& path_text) {
    // An empty file decodes to empty text without asking for a key.
    if (bytes.empty()) return std::string();
    if (static_cast<unsigned char>(bytes[0]) == 0x01) {
        auto key = storage::sealed::current_user_key();
        if (!key) return std::unexpected(fmt::format("Not şifre anahtarı alınamadı: {}", key.error()));
        auto opened = storage::sealed::open_blob(bytes, *key);
        if (!opened) return std::unexpected(fmt::format("Not çözülemedi ({}): {}", path_text, opened.error()));
        bytes = std::move(*opened);
    }
    // Checked after opening, so sealed and clear-text bodies alike must be valid UTF-8.
    if (auto problem = utf8_problem(bytes)) return std::unexpected(fmt::format("Not UTF-8 değil: {}", *problem));
    return bytes;
}

// Sealed and written atomically: a failed write leaves the previous note intact.
std::expected<void, std::string> write_note(const fs::path& path, std::string_view text) {
    // Without the key nothing is written, and the previous note stays.
    auto key = storage::sealed::current_user_key();
    if (!key)
        return std::unexpected(fmt::format("Not şifre anahtarı alınamadı (kayıt yapılmadı): {}", key.error()));
    auto sealed = storage::sealed::seal_blob(text, *key);
    if (!sealed) return std::unexpected(fmt::format("Not şifrelenemedi: {}", sealed.error()));
    if (auto w = util::write_file_atomic(path, *sealed); !w)
        return std::unexpected(fmt::format("Not yazılamadı: {}", util::os_error_text(w.error())));
    return {};
}

// Needs a dot that is not the first character and exactly "md" after the last dot: "a.md" matches,
// while ".md", "a.MD" and "a.md.bak" do not.
bool has_md_extension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "md") == 0;
}

// Relies on trim_unicode_space returning a view inside s; keeping s's start and the trimmed view's
// end drops only trailing space, so leading indentation survives.
std::string_view trim_end(std::string_view s) {
    auto full = storage::trim_unicode_space(s);
    return s.substr(0, static_cast<size_t>(full.data() - s.data()) + full.size());
}

// Merges the legacy notes folder into notes.md. Only the notes that were merged (or were empty)
// are removed, and the folder only when nothing else is left in it: a note that failed to read is
// never lost.
std::expected<void, std::string> merge_legacy(const fs::path& legacy, const fs::path& note) {
    std::error_code ec;
    fs::directory_iterator it(legacy, ec);
    if (ec) return std::unexpected(util::os_error_text(ec));
    std::vector<std::pair<std::string, fs::path>> entries;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        // An iteration error stops collecting; the notes found so far are still merged.
        if (ec) break;
        std::string name = it->path().filename().native();
        if (has_md_extension(name)) entries.emplace_back(name.substr(0, name.size() - 3), it->path());
    }
    // Sorting by title makes the merged order independent of directory order.
    std::sort(entries.begin(), entries.end());
    std::string merged;
    std::vector<fs::path> consumed;
    for (const auto& [title, path] : entries) {
        auto bytes = read_all(path);
        // A note that cannot be read or decoded is skipped and, not being consumed, stays on disk.
        if (!bytes) continue;
        auto text = decode_note(std::move(*bytes), path.string());
        if (!text) continue;
        consumed.push_back(path);
        // Blank notes are consumed, so they get removed, but add no section.
        if (storage::trim_unicode_space(*text).empty()) continue;
        if (!merged.empty()) merged += "\n\n";
        // Notes b.md "x" and a.md "y\n" merge into "## a\n\ny\n\n## b\n\nx".
        merged += fmt::format("## {}\n\n{}", title, trim_end(*text));
    }
    // When every note was blank nothing is written, but the blank files are still removed; a
    // failed write returns before anything is removed.
    if (!merged.empty())
        if (auto w = write_note(note, merged); !w) return w;
    for (const auto& p : consumed) fs::remove(p, ec);
    fs::remove(legacy, ec);  // only succeeds when the folder is empty
    return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> note_read(std::string_view patient_id) {
    if (auto v = storage::validate_patient_id(patient_id); !v) return std::unexpected(v.error());
    fs::path note = storage::note_path(patient_id);
    fs::path legacy = storage::patient_dir(patient_id) / "notes";
    std::error_code ec;
    (void)fs::status(note, ec);
    // The merge runs only when the note file cannot be found, so an existing note is never
    // overwritten by it.
    if (ec) {
        std::error_code lec;
        (void)fs::status(legacy, lec);
        if (!lec)
            if (auto m = merge_legacy(legacy, note); !m) return std::unexpected(m.error());
    }
    auto bytes = read_all(note);
    if (!bytes) {
        // ENOENT here, also after a merge that wrote nothing, means the patient has no note.
        if (bytes.error() == ENOENT) return std::optional<std::string>();
        return std::unexpected(fmt::format("Not okunamadı: {}", util::os_error_text(bytes.error())));
    }
    auto text = decode_note(std::move(*bytes), note.string());
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

std::expected<void, std::string> note_write(std::string_view patient_id, std::string_view text) {
    if (auto v = storage::validate_patient_id(patient_id); !v) return std::unexpected(v.error());
    fs::path note = storage::note_path(patient_id);
    // Trimming only decides between storing and deleting; the stored text is the caller's text
    // unchanged.
    if (!storage::trim_unicode_space(text).empty()) {
        std::error_code ec;
        fs::create_directories(storage::patient_dir(patient_id), ec);
        if (ec) return std::unexpected(fmt::format("Klasör oluşturulamadı: {}", util::os_error_text(ec)));
        return write_note(note, text);
    }
    // Deleting a note that does not exist is not an error.
    if (::unlink(note.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(fmt::format("Not silinemedi: {}", util::os_error_text(errno)));
    return {};
}

}  // namespace nuvak::notes
