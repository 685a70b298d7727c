/*
 * Copies the earlier single-user tree (patients, runs, .index under the data root) into one user's
 * folder, sealing every file under that user's key, then removes legacy directories that hold no
 * files and writes a marker so later calls skip the work. migrate_legacy_data_for_user checks for
 * legacy folders and the marker, fetches both keys, and walks each folder with migrate_tree.
 * migrate_tree recurses into real directories and hands regular files to copy_file, which re-seals
 * them and writes them with write_new. Every outcome lands in one shared Report, and the answer
 * JSON is built from it on every return path, so one failing file never stops the others.
 */
#include "services/legacy_migration.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "services/sealed_files.hpp"
#include "services/storage.hpp"
#include "services/storage_paths.hpp"
#include "util/fs.hpp"

namespace nuvak::legacy {

namespace fs = std::filesystem;
using storage::sealed::Key;

namespace {

// Only the marker file's existence is checked later, never this content.
constexpr std::string_view kMarker = "migrated";

// Shared by the whole walk: migrated counts files handled, empty sources included, and errors
// holds one text per failure.
struct Report {
    std::uint64_t migrated = 0;
    std::vector<std::string> errors;
};

// Retries reads interrupted by EINTR and closes the descriptor on every path; the error is the OS
// error text.
std::expected<std::string, std::string> read_all(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(util::os_error_text(errno));
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return std::unexpected(util::os_error_text(e));
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

// Writes a new file; an existing destination is never replaced (the user folder may already
// hold data under the same path).
std::expected<void, std::string> write_new(const fs::path& path, std::string_view data) {
    int fd;
    do {
        // O_EXCL makes creation fail when the destination exists, which copy_file then reports as
        // a write error.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(util::os_error_text(errno));
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes with data left is reported as EIO so the loop cannot spin; the
        // partial file is unlinked so a later attempt can create it again under O_EXCL.
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            return std::unexpected(util::os_error_text(e));
        }
        off += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected(util::os_error_text(errno));
    return {};
}

std::expected<void, std::string> copy_file(const fs::path& src, const fs::path& dst,
                                           const Key& legacy_key, const Key& user_key,
                                           Report& report) {
    auto bytes = read_all(src);
    if (!bytes) return std::unexpected("read: " + bytes.error());
    // An empty source counts as migrated but writes no destination, since there is nothing to
    // seal.
    if (bytes->empty()) {
        report.migrated++;
        return {};
    }
    std::expected<std::string, std::string> sealed;
    // A first byte 0x01 marks a sealed blob, which is opened with the legacy key and sealed again
    // under the user key; anything else is taken as clear text and sealed directly. The error
    // prefixes tell which step failed.
    if (static_cast<unsigned char>((*bytes)[0]) == 0x01) {
        auto opened = storage::sealed::open_blob(*bytes, legacy_key);
        if (!opened) return std::unexpected("decrypt: " + opened.error());
        sealed = storage::sealed::seal_blob(*opened, user_key);
        if (!sealed) return std::unexpected("re-encrypt: " + sealed.error());
    } else {
        sealed = storage::sealed::seal_blob(*bytes, user_key);
        if (!sealed) return std::unexpected("plaintext encrypt: " + sealed.error());
    }
    std::error_code ec;
    // Parents are created per file because the target folder may not exist yet.
    fs::create_directories(dst.parent_path(), ec);
    if (ec)
        return std::unexpected(
            fmt::format("mkdir {}: {}", dst.parent_path().string(), util::os_error_text(ec)));
    if (auto w = write_new(dst, *sealed); !w) return std::unexpected("write: " + w.error());
    report.migrated++;
    return {};
}

void migrate_tree(const fs::path& src, const fs::path& dst, const Key& legacy_key,
                  const Key& user_key, Report& report) {
    std::error_code ec;
    // An unreadable source directory is recorded once and its whole subtree is skipped.
    fs::directory_iterator it(src, ec);
    if (ec) {
        report.errors.push_back(fmt::format("read_dir {}: {}", src.string(), util::os_error_text(ec)));
        return;
    }
    fs::create_directories(dst, ec);
    if (ec) {
        report.errors.push_back(
            fmt::format("create_dir_all {}: {}", dst.string(), util::os_error_text(ec)));
        return;
    }
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        // An iteration error ends this directory's walk without an error entry; files already
        // copied stay copied.
        if (ec) break;
        const fs::path& entry = it->path();
        fs::path target = dst / entry.filename();
        std::error_code sec;
        auto own = fs::symlink_status(entry, sec);
        if (sec) continue;
        // Folder links are never followed: a loop would recurse without end, and a link to
        // elsewhere would copy and seal foreign files.
        if (fs::is_directory(own)) {
            migrate_tree(entry, target, legacy_key, user_key, report);
            continue;
        }
        // fs::status follows links, so a link to a regular file is copied as that file's content;
        // broken links and special files are skipped without an error entry.
        auto st = fs::status(entry, sec);
        if (sec || !fs::is_regular_file(st)) continue;
        if (auto r = copy_file(entry, target, legacy_key, user_key, report); !r)
            report.errors.push_back(fmt::format("{}: {}", entry.string(), r.error()));
    }
}

// Depth first, children before their parent, so a directory whose subdirectories were all empty
// goes too; no file is ever removed, so a directory that still holds any file stays. Directory
// links are not descended.
void prune_empty_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        if (fs::is_directory(fs::symlink_status(it->path(), sec)) && !sec) prune_empty_dirs(it->path());
    }
    if (fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
}

}  // namespace

std::expected<json, std::string> migrate_legacy_data_for_user(std::string_view user_id) {
    // The only error result; everything after this reports through the JSON answer.
    if (!storage::validate_id(user_id)) return std::unexpected(std::string(storage::kInvalidUserId));
    const fs::path root = storage::data_root();
    const std::vector<std::string> folders = {"patients", "runs", ".index"};
    bool present = false;
    for (const auto& f : folders) {
        std::error_code ec;
        (void)fs::status(root / f, ec);
        // Any one of the three folders being reachable counts as legacy data present.
        present = present || !ec;
    }
    Report report;
    bool skipped = false;
    auto answer = [&] {
        json r;
        r["migrated_files"] = report.migrated;
        r["skipped_existing"] = skipped;
        r["legacy_data_present"] = present;
        r["errors"] = report.errors;
        return r;
    };
    // Without legacy data the report carries zero files and no errors.
    if (!present) return answer();
    fs::path marker = storage::legacy_marker_path(user_id);
    std::error_code ec;
    (void)fs::status(marker, ec);
    // An existing marker means an earlier call ran: skipped_existing is set and nothing is copied.
    if (!ec) {
        skipped = true;
        return answer();
    }
    // The key of no user is the one the legacy sealed files are opened with.
    auto legacy_key = storage::sealed::key_for(std::nullopt);
    if (!legacy_key) {
        report.errors.push_back("legacy key: " + legacy_key.error());
        return answer();
    }
    auto user_key = storage::sealed::key_for(std::string(user_id));
    if (!user_key) {
        report.errors.push_back("user key: " + user_key.error());
        return answer();
    }
    fs::path user = storage::user_dir(user_id);
    for (const auto& f : folders) {
        std::error_code sec;
        (void)fs::status(root / f, sec);
        // A legacy folder that is missing is skipped; the others are still migrated.
        if (!sec) migrate_tree(root / f, user / f, *legacy_key, *user_key, report);
    }
    // Pruning runs even after errors, and touches only directories without files.
    for (const auto& f : folders) prune_empty_dirs(root / f);
    // The user folder is created so the marker can be written even when nothing was copied; its
    // own error is ignored and shows up as a marker error instead.
    fs::create_directories(user, ec);
    // The marker is written whatever the per-file errors were, so a later call skips files that
    // failed this time. A short write counts as failure too.
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, kMarker.data(), kMarker.size()) != static_cast<ssize_t>(kMarker.size()))
        report.errors.push_back(fmt::format("marker yazılamadı: {}", util::os_error_text(errno)));
    if (fd >= 0) ::close(fd);
    return answer();
}

}  // namespace nuvak::legacy
