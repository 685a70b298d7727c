/*
 * Moves the pre-account data folders ("patients", "runs", ".index" under the data root) into one
 * user's folder, resealing every file under that user's key. migrate_legacy_data_for_user checks
 * the id, looks for any legacy folder, and stops early when the user's marker already exists. It
 * then gets both keys and walks each folder with migrate_tree. migrate_tree recurses into real
 * folders, reports links instead of following them, and hands regular files to copy_file.
 * copy_file opens blobs sealed under the legacy key or seals plain bytes, then writes through
 * write_new, which never overwrites. Afterwards empty legacy folders are pruned and the marker is
 * written. The JSON answer reports the file count, the skip flag, whether legacy data was present,
 * and the error lines.
 */
#include "services/storage/legacy_migration.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "services/storage/sealed_files.hpp"
#include "services/storage/storage.hpp"
#include "util/fs.hpp"
#include "util/posix.hpp"

namespace nuvak::legacy {

namespace fs = std::filesystem;
namespace text = migration_text;
using storage::path_text;
using storage::sealed::Key;

namespace {

// These names are used both under the data root and under the user's folder.
constexpr std::string_view kLegacyFolders[] = {"patients", "runs", ".index"};

// References to the caller's key locals; a Keys value must not outlive
// migrate_legacy_data_for_user's call.
struct Keys {
    const Key& legacy;
    const Key& user;
};

struct Report {
    // Counts written files plus empty source files, which are counted without being written.
    std::uint64_t migrated = 0;
    std::vector<std::string> errors;
};

// Writes a new file; an existing destination is never replaced (the user folder may already
// hold data under the same path).
std::expected<void, std::string> write_new(const fs::path& path, std::string_view data) {
    // O_EXCL makes the open fail when anything (a file or a link) already has the name, so earlier
    // user data is never touched.
    auto fd = util::posix::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (!fd) return std::unexpected(util::os_error_text(fd.error()));
    if (auto w = util::posix::write_all(*fd, data); !w) {
        (void)util::posix::close(*fd);
        ::unlink(path.c_str());  // ours: created above
        return std::unexpected(util::os_error_text(w.error()));
    }
    // A close failure after a full write reports an error but leaves the written file in place.
    if (auto c = util::posix::close(*fd); !c)
        return std::unexpected(util::os_error_text(c.error()));
    return {};
}

// An ordinary create-or-truncate write.
std::expected<void, std::string> write_plain(const fs::path& path, std::string_view data) {
    auto fd = util::posix::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd) return std::unexpected(util::os_error_text(fd.error()));
    // The descriptor is closed even after a failed write; the write error is reported ahead of the
    // close error.
    auto written = util::posix::write_all(*fd, data);
    auto closed = util::posix::close(*fd);
    if (!written) return std::unexpected(util::os_error_text(written.error()));
    if (!closed) return std::unexpected(util::os_error_text(closed.error()));
    return {};
}

std::expected<void, std::string> copy_file(const fs::path& src, const fs::path& dst, Keys keys,
                                           Report& report) {
    auto bytes = util::read_file(src);
    if (!bytes)
        return std::unexpected(std::string(text::kRead) + util::os_error_text(bytes.error()));
    if (bytes->empty()) {  // counted, nothing to seal
        report.migrated++;
        return {};
    }
    std::expected<std::string, std::string> sealed;
    // A file whose first byte equals kEngineBlobVersion is taken as sealed under the legacy key. A
    // plain file that happens to start with that byte fails to open and is reported as a decrypt
    // error.
    if (static_cast<unsigned char>((*bytes)[0]) == crypto::kEngineBlobVersion) {
        auto opened = storage::sealed::open_blob(*bytes, keys.legacy);
        if (!opened) return std::unexpected(std::string(text::kDecrypt) + opened.error());
        sealed = storage::sealed::seal_blob(*opened, keys.user);
        // The plaintext is wiped before the seal result is checked, so it is cleared on both
        // outcomes.
        crypto::wipe_string(*opened);
        if (!sealed) return std::unexpected(std::string(text::kReEncrypt) + sealed.error());
    } else {
        sealed = storage::sealed::seal_blob(*bytes, keys.user);
        if (!sealed) return std::unexpected(std::string(text::kPlainEncrypt) + sealed.error());
    }
    std::error_code ec;
    fs::create_directories(dst.parent_path(), ec);
    if (ec)
        return std::unexpected(fmt::format(fmt::runtime(text::kMkdir), path_text(dst.parent_path()),
                                           util::os_error_text(ec)));
    // An existing destination gives an error line for this file; the source file is never removed.
    if (auto w = write_new(dst, *sealed); !w)
        return std::unexpected(std::string(text::kWrite) + w.error());
    report.migrated++;
    return {};
}

bool is_real_folder(const fs::path& p) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link to a folder is not a real folder. An
    // error gives false.
    return fs::is_directory(fs::symlink_status(p, ec)) && !ec;
}

bool is_folder_link(const fs::path& p) {
    std::error_code ec;
    // Both the entry must be a link and its target a folder. A dangling link fails the second
    // status, returns false, and is later reported as a file link.
    return fs::is_symlink(fs::symlink_status(p, ec)) && fs::is_directory(fs::status(p, ec)) && !ec;
}

void add_folder_link_line(const fs::path& p, Report& report) {
    report.errors.push_back(fmt::format("{}: {}", path_text(p), text::kFolderLink));
}

// Links are never followed: a folder loop would recurse without end, and a link to elsewhere
// (a folder or a single file) would copy and seal files that are not part of the tree.
void migrate_tree(const fs::path& src, const fs::path& dst, Keys keys, Report& report) {
    std::error_code ec;
    // An unreadable folder gives one error line, and nothing below it is visited.
    fs::directory_iterator it(src, ec);
    if (ec) {
        report.errors.push_back(
            fmt::format(fmt::runtime(text::kReadDir), path_text(src), util::os_error_text(ec)));
        return;
    }
    fs::create_directories(dst, ec);
    if (ec) {
        report.errors.push_back(
            fmt::format(fmt::runtime(text::kCreateDir), path_text(dst), util::os_error_text(ec)));
        return;
    }
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        // An error while advancing ends this folder's walk without adding an error line.
        if (ec) break;
        const fs::path& entry = it->path();
        const fs::path target = dst / entry.filename();
        if (is_real_folder(entry)) {
            migrate_tree(entry, target, keys, report);
            continue;
        }
        if (is_folder_link(entry)) {
            add_folder_link_line(entry, report);
            continue;
        }
        std::error_code sec;
        const auto own = fs::symlink_status(entry, sec);
        // An entry whose own status cannot be read is skipped with no line.
        if (sec) continue;
        if (fs::is_symlink(own)) {
            // Whatever it points at (a system file, another user's data) is not part of the tree.
            report.errors.push_back(fmt::format("{}: {}", path_text(entry), text::kFileLink));
            continue;
        }
        // Sockets, FIFOs and device files are passed over silently.
        if (!fs::is_regular_file(own)) continue;
        if (auto r = copy_file(entry, target, keys, report); !r)
            report.errors.push_back(fmt::format("{}: {}", path_text(entry), r.error()));
    }
}

// Removes the empty folders of the tree bottom up, never through a link.
void prune_empty_dirs(const fs::path& dir) {
    if (!is_real_folder(dir)) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        prune_empty_dirs(it->path());
    }
    // Runs after the children are pruned. Source files are never deleted here, so any folder still
    // holding them stays.
    if (fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
}

}  // namespace

std::expected<ordered_json, std::string> migrate_legacy_data_for_user(std::string_view user_id) {
    // The id is checked before it is used to build any path.
    if (!storage::validate_id(user_id))
        return std::unexpected(std::string(storage::kInvalidUserId));
    const fs::path root = storage::data_root();
    bool present = false;
    // "Present" means the status of any of the three names succeeds, whatever kind of entry it is.
    for (auto f : kLegacyFolders) {
        std::error_code ec;
        (void)fs::status(root / f, ec);
        present = present || !ec;
    }
    Report report;
    bool skipped = false;
    auto answer = [&] {
        ordered_json r = ordered_json::object();
        r["migrated_files"] = report.migrated;
        r["skipped_existing"] = skipped;
        r["legacy_data_present"] = present;
        r["errors"] = report.errors;
        return r;
    };
    // With no legacy data, the answer has zero files and no errors, and no marker is written.
    if (!present) return answer();
    const fs::path marker = storage::legacy_marker_path(user_id);
    std::error_code ec;
    (void)fs::status(marker, ec);
    // An existing marker means an earlier run finished: nothing is copied and skipped_existing is
    // true.
    if (!ec) {
        skipped = true;
        return answer();
    }
    // Both keys before any copy: without them nothing is copied and no marker is written.
    auto legacy_key = storage::sealed::key_for(std::nullopt);
    if (!legacy_key) {
        report.errors.push_back(std::string(text::kLegacyKey) + legacy_key.error());
        return answer();
    }
    auto user_key = storage::sealed::key_for(std::string(user_id));
    if (!user_key) {
        report.errors.push_back(std::string(text::kUserKey) + user_key.error());
        return answer();
    }
    const fs::path user = storage::user_dir(user_id);
    for (auto f : kLegacyFolders) {
        std::error_code sec;
        (void)fs::status(root / f, sec);
        if (sec) continue;
        // A top-level folder that is a link is reported, not followed.
        if (is_folder_link(root / f))
            add_folder_link_line(root / f, report);
        else
            migrate_tree(root / f, user / f, Keys{*legacy_key, *user_key}, report);
    }
    // Pruning waits until every tree has been copied.
    for (auto f : kLegacyFolders) prune_empty_dirs(root / f);
    // The result of this call is not checked.
    fs::create_directories(user, ec);
    // The marker is written whatever errors were collected, so any later call returns
    // skipped_existing.
    if (auto w = write_plain(marker, text::kMarker); !w)
        report.errors.push_back(std::string(text::kMarkerFailed) + w.error());
    return answer();
}

}  // namespace nuvak::legacy
