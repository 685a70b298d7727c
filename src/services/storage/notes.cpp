/*
 * Reads, writes and tidies the single note each patient has in a user's tree. note_read first
 * merges a legacy per-topic notes folder into notes.md when notes.md cannot be statted but the
 * folder can, then reads the file, opens it when sealed and checks that it is UTF-8. note_write
 * seals non-blank text and writes it atomically, and deletes the note for blank text.
 * start_note_save_sweep walks every doctor's patient folders in bounded jobs on an executor, each
 * job posting the next, and removes leftover temporary files of interrupted saves.
 */
#include "services/storage/notes.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "services/storage/sealed_files.hpp"
#include "services/storage/storage.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace nuvak::notes {

namespace fs = std::filesystem;
namespace {

// An empty file reads as an empty note. A first byte of 0x01 is treated as a sealed blob and
// opened with the user's key; any other bytes are taken as they are. Either way the result must be
// valid UTF-8, and the error names the byte offset where it stops being so.
std::expected<std::string, std::string> decode_note(const storage::UserId& user, std::string bytes,
                                                    const std::string& path_text) {
    if (bytes.empty()) return std::string();
    if (static_cast<unsigned char>(bytes[0]) == 0x01) {
        auto key = storage::sealed::key_for(user);
        if (!key)
            return std::unexpected(fmt::format(fmt::runtime(note_text::kKeyForRead), key.error()));
        auto opened = storage::sealed::open_blob(bytes, *key);
        if (!opened)
            return std::unexpected(
                fmt::format(fmt::runtime(note_text::kOpenFailed), path_text, opened.error()));
        bytes = std::move(*opened);
    }
    if (auto at = util::utf8_error_offset(bytes))
        return std::unexpected(
            fmt::format(fmt::runtime(note_text::kNotUtf8),
                        fmt::format("invalid utf-8 sequence starting at byte {}", *at)));
    return bytes;
}

// Sealed and written atomically: a failed write leaves the previous note intact.
std::expected<void, std::string> write_note(const storage::UserId& user, const fs::path& path,
                                            std::string_view text) {
    auto key = storage::sealed::key_for(user);
    if (!key)
        return std::unexpected(fmt::format(fmt::runtime(note_text::kKeyForWrite), key.error()));
    auto sealed = storage::sealed::seal_blob(text, *key);
    if (!sealed)
        return std::unexpected(fmt::format(fmt::runtime(note_text::kSealFailed), sealed.error()));
    if (auto w = util::write_file_atomic(path, *sealed); !w)
        return std::unexpected(
            fmt::format(fmt::runtime(note_text::kWriteFailed), util::os_error_text(w.error())));
    return {};
}

// Merges the legacy notes folder into notes.md. Only the notes that were merged (or were empty)
// are removed, and the folder only when nothing else is left in it: a note that failed to read is
// never lost.
std::expected<void, std::string> merge_legacy(const storage::UserId& user, const fs::path& legacy,
                                              const fs::path& note) {
    // Entries are gathered and sorted first, so sections follow the byte order of the titles. A
    // read error while iterating ends the listing, and whatever was found so far is still merged.
    std::error_code ec;
    fs::directory_iterator it(legacy, ec);
    if (ec) return std::unexpected(util::os_error_text(ec));
    std::vector<std::pair<std::string, fs::path>> entries;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().native();
        auto ext = util::file_extension(name);
        // The title is the file name less its three-character ".md" suffix.
        if (ext && *ext == "md") entries.emplace_back(name.substr(0, name.size() - 3), it->path());
    }
    std::sort(entries.begin(), entries.end());
    std::string merged;
    std::vector<fs::path> consumed;
    for (const auto& [title, path] : entries) {
        auto bytes = util::read_file(path);
        // A file that cannot be read or opened is skipped and never joins `consumed`, so it stays
        // on disk for a later attempt.
        if (!bytes) continue;
        auto text = decode_note(user, std::move(*bytes), storage::path_text(path));
        if (!text) continue;
        consumed.push_back(path);
        // A blank note counts as consumed and is deleted but adds no section. For example, a.md
        // holding "  " and b.md holding "x" merge to "## b\n\nx", and both files are removed.
        if (util::trim(*text).empty()) continue;
        if (!merged.empty()) merged += "\n\n";
        // A title that is not UTF-8 would make the merged note unreadable.
        merged += fmt::format("## {}\n\n{}", util::to_utf8_lossy(title), util::trim_end(*text));
    }
    // If the merged note fails to write, nothing is removed. When every note was blank, no
    // notes.md is written, but the blank files are still deleted.
    if (!merged.empty())
        if (auto w = write_note(user, note, merged); !w) return w;
    for (const auto& p : consumed) fs::remove(p, ec);
    fs::remove(legacy, ec);  // only succeeds when the folder is empty
    return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> note_read(const storage::UserId& user,
                                                                 std::string_view patient_id) {
    // When notes.md cannot be statted and the legacy folder can, the merge runs before the read,
    // and a failed merge fails the read.
    if (auto v = storage::validate_patient_id(patient_id); !v) return std::unexpected(v.error());
    fs::path note = storage::note_path(user, patient_id);
    fs::path legacy = storage::patient_dir(user, patient_id) / "notes";
    std::error_code ec;
    (void)fs::status(note, ec);
    if (ec) {
        std::error_code lec;
        (void)fs::status(legacy, lec);
        if (!lec)
            if (auto m = merge_legacy(user, legacy, note); !m) return std::unexpected(m.error());
    }
    auto bytes = util::read_file(note);
    if (!bytes) {
        // A note still absent after any merge means no note, not an error.
        if (bytes.error() == std::errc::no_such_file_or_directory)
            return std::optional<std::string>();
        return std::unexpected(
            fmt::format(fmt::runtime(note_text::kReadFailed), util::os_error_text(bytes.error())));
    }
    auto text = decode_note(user, std::move(*bytes), storage::path_text(note));
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

std::expected<void, std::string> note_write(const storage::UserId& user,
                                            std::string_view patient_id, std::string_view text) {
    if (auto v = storage::validate_patient_id(patient_id); !v) return std::unexpected(v.error());
    // Writing requires a known user, which reading does not check.
    if (auto doctor = storage::require_user(user); !doctor) return doctor;
    fs::path note = storage::note_path(user, patient_id);
    // Only non-blank text (after trimming) creates the patient folder and is written. Blank text
    // unlinks the note, and an already missing note counts as success.
    if (!util::trim(text).empty()) {
        std::error_code ec;
        fs::create_directories(storage::patient_dir(user, patient_id), ec);
        if (ec)
            return std::unexpected(
                fmt::format(fmt::runtime(note_text::kMkdirFailed), util::os_error_text(ec)));
        return write_note(user, note, text);
    }
    if (::unlink(note.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(
            fmt::format(fmt::runtime(note_text::kRemoveFailed), util::os_error_text(errno)));
    return {};
}

namespace {

// The folders right below `dir` (links to folders are not followed).
std::vector<fs::path> sub_folders(const fs::path& dir) {
    // An entry whose type cannot be read is skipped. A listing error ends the list early, keeping
    // the folders found so far.
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() == fs::file_type::directory)
            out.push_back(it->path());
    }
    return out;
}

// Where the sweep is: the doctors' folders (listed by its first job), the next one, and the
// listing of the patients of the doctor in hand. Only one job of a sweep runs at a time.
struct NoteSweep {
    asio::any_io_executor executor;
    std::optional<std::vector<fs::path>> doctors;
    std::size_t next_doctor = 0;
    std::optional<fs::directory_iterator> patients;
};

// The shared pointer keeps the sweep's state alive from one posted job to the next. Opening a
// doctor's patients folder costs one unit of the budget, and so does each patient entry. For
// example, with a budget of 256, a doctor with 300 patient folders uses one unit to open, 255
// entries in the first job and the remaining 45 in the next. A doctor whose patients folder cannot
// be opened just uses one unit.
void sweep_step(std::shared_ptr<NoteSweep> sweep) {
    auto& executor = sweep->executor;
    asio::post(executor, [sweep = std::move(sweep)]() mutable {
        auto& s = *sweep;
        if (!s.doctors) s.doctors = sub_folders(storage::data_root() / "users");
        for (std::size_t budget = kNoteSweepStep; budget > 0;) {
            if (!s.patients) {
                if (s.next_doctor == s.doctors->size()) return;  // every doctor swept
                --budget;
                std::error_code ec;
                fs::directory_iterator it((*s.doctors)[s.next_doctor++] / "patients", ec);
                if (!ec) s.patients = std::move(it);
                continue;
            }
            auto& it = *s.patients;
            std::error_code ec;
            for (; budget > 0 && !ec && it != fs::directory_iterator(); it.increment(ec)) {
                --budget;
                std::error_code type_ec;
                // Links to folders are not followed.
                if (it->symlink_status(type_ec).type() == fs::file_type::directory)
                    util::remove_stale_temps(it->path() / "notes.md");  // the name note_path gives
            }
            // On a listing error or at the end of the list, the iterator is dropped, so the next
            // pass opens the next doctor's folder.
            if (ec || it == fs::directory_iterator()) s.patients.reset();
        }
        // Reached only once the budget is spent. Posting a new job instead of looping lets other
        // work on the executor run between jobs.
        sweep_step(std::move(sweep));
    });
}

}  // namespace

// Returns at once; the first job is only posted.
void start_note_save_sweep(asio::any_io_executor executor) {
    auto sweep = std::make_shared<NoteSweep>();
    sweep->executor = std::move(executor);
    sweep_step(std::move(sweep));
}

}  // namespace nuvak::notes
