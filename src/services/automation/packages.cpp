/*
 * Installs, lists and removes automation packages under the user's ~/.config/nuvak folder, and
 * manages per-user checkpoint files for resuming runs. A .nvx package is a zip read through
 * libarchive on a checked descriptor. The install opens the archive twice: once to read the
 * manifest id, then again to extract every entry under size and count caps into a private
 * temporary folder. That folder is then renamed (or copied) into automations/<id>. Folder installs
 * copy the top-level regular files of a source folder instead. Every target path goes through
 * safe_package_path, so an id or an existing link cannot place files outside the base folder. The
 * only shared state is the thread locale, which Utf8Names switches for the length of an .nvx
 * install.
 */
#include "services/automation/packages.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <set>
#include <utility>

#include "core/log.hpp"
#include "platform/paths.hpp"
#include "util/fs.hpp"
#include "util/posix.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace nuvak::packages {

namespace {

// Log target used by the copy warnings in this file.
constexpr std::string_view kLog = "nuvak_lib::services::automation";

std::string os_text(const std::error_code& ec) {
    return util::os_error_text(ec);
}

// For a home of "/home/u" this gives "/home/u/.config/nuvak", the root for automations,
// dev-automations and checkpoints.
fs::path config_dir(const fs::path& home) {
    return home / ".config" / "nuvak";
}

// Copies recursively and stops at the first error, which it returns. An empty error code means
// everything was copied. Links are never followed or copied, only logged. With skip_dev_folders
// set, folders named ".git" or "node_modules" are left out at every depth.
std::error_code copy_tree(const fs::path& source, const fs::path& target, bool skip_dev_folders) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return ec;
    fs::directory_iterator it(source, ec);
    if (ec) return ec;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const auto& from = it->path();
        auto name = from.filename();
        // symlink_status looks at the entry itself, so a link to a folder is seen as a link and is
        // not descended into.
        auto st = it->symlink_status(ec);
        if (ec) return ec;
        if (fs::is_symlink(st)) {
            log::warn(kLog, "[paket] sembolik bağlantı kopyalanmadı: {}", from.string());
            continue;
        }
        if (fs::is_directory(st)) {
            if (skip_dev_folders && (name == ".git" || name == "node_modules")) continue;
            if (auto e = copy_tree(from, target / name, skip_dev_folders)) return e;
            continue;
        }
        // overwrite_existing lets a copy over an already populated target replace same-named files
        // instead of failing.
        fs::copy_file(from, target / name, fs::copy_options::overwrite_existing, ec);
        if (ec) return ec;
    }
    // A failed increment ends the loop with ec set, so returning ec here reports an iteration
    // error that the body never saw.
    return ec;
}

// Reads a manifest as a JSON value: the reader's refusal, or nullopt for text that is no JSON.
std::expected<std::optional<json>, std::string> read_manifest(const fs::path& file) {
    // The one-argument call uses read_manifest_file's default size cap. Its refusal text (link,
    // not a file, too big) is passed up unchanged.
    auto text = read_manifest_file(file);
    if (!text) return std::unexpected(text.error());
    auto parsed = util::parse_strict(*text);
    if (!parsed) return std::optional<json>{};
    return std::optional<json>(std::move(*parsed));
}

// Returns a pointer into v, valid only while v lives. It is null for a non-object, a missing key
// or a non-string value, so callers need only one null check.
const std::string* string_member(const json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// Sixteen random bytes become a version-4 UUID. Byte 6 gets the version nibble 4, and byte 8 gets
// the variant bits 10. Dashes go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 hex layout of
// 36 characters. A failure of the random source throws instead of returning a weak name.
std::string random_uuid_v4() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
        throw std::runtime_error("RAND_bytes");
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", b[i]);
    }
    return out;
}

// ---- package file reading ----

using PFE = PackageFileError;

// Lets ArchivePtr release the libarchive reader with archive_read_free.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// Owns one descriptor and closes it on destruction; -1 means nothing is owned.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    // Moved with the archive that reads it, never copied: a copy would close it twice.
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    // Move assignment is deleted, so a held descriptor can never be silently overwritten and
    // leaked.
    Fd& operator=(Fd&&) = delete;
    // The close result is ignored here. Paths that need to know about a failed close call close
    // themselves and then set fd to -1.
    ~Fd() {
        if (fd >= 0) (void)util::posix::close(fd);
    }
};

// libarchive reports a damaged or unsupported archive structure as a format error (its
// ARCHIVE_ERRNO_FILE_FORMAT, EILSEQ on this platform); anything else while reading content (a CRC
// mismatch included) is an input/output failure.
PFE read_error(archive* a) {
    const char* text = archive_error_string(a);
    std::string detail = text ? text : "unknown error";
    if (archive_errno(a) == EILSEQ) return PFE(PFE::Kind::Zip, detail);
    return PFE(PFE::Kind::Io, detail);
}

// Going over a cap is reported as an Io error with the same text for every cap.
PFE too_big() {
    return PFE(PFE::Kind::Io, "paket çok büyük");
}

// Members are destroyed in reverse order, so the archive reader is freed before the descriptor it
// reads is closed.
struct OpenArchive {
    Fd fd;
    ArchivePtr a;
};

std::expected<OpenArchive, PFE> open_archive(const fs::path& file) {
    OpenArchive out;
    // Non-blocking: opening a named pipe for reading would otherwise wait for a writer, holding
    // the command lane and every window's commands behind it. Only a regular file goes further.
    auto fd = util::posix::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // Failing to open the path is a Read error, kept apart from the Zip errors raised once the
    // content is parsed.
    if (!fd) return std::unexpected(PFE(PFE::Kind::Read, os_text(fd.error())));
    out.fd.fd = *fd;
    struct stat st {};
    if (::fstat(out.fd.fd, &st) != 0)
        return std::unexpected(PFE(PFE::Kind::Read, util::os_error_text(errno)));
    // A directory gets the system's "is a directory" text; every other non-regular type (pipe,
    // device, socket) gets a fixed text.
    if (!S_ISREG(st.st_mode))
        return std::unexpected(PFE(PFE::Kind::Read, S_ISDIR(st.st_mode)
                                                        ? util::os_error_text(EISDIR)
                                                        : "not a regular file"));
    // O_NONBLOCK was needed only for the open. It is cleared so that the reads libarchive makes on
    // a regular file behave as ordinary blocking reads.
    int flags = ::fcntl(out.fd.fd, F_GETFL);
    if (flags < 0 || ::fcntl(out.fd.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(PFE(PFE::Kind::Read, util::os_error_text(errno)));
    out.a.reset(archive_read_new());
    if (!out.a) return std::unexpected(PFE(PFE::Kind::Zip, "out of memory"));
    // Only the seekable zip reader is enabled, so any other archive format fails at open or at the
    // first header.
    archive_read_support_format_zip_seekable(out.a.get());
    // The archive reader works on the descriptor that was checked (it seeks on it, as the zip
    // reader needs); the path is never opened a second time.
    if (archive_read_open_fd(out.a.get(), out.fd.fd, 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(PFE(PFE::Kind::Zip, archive_error_string(out.a.get())));
    return out;
}

// Names as stored: UTF-8 whatever the process's locale, so Turkish file names survive.
std::string entry_name(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (!name) name = archive_entry_pathname(entry);
    // An entry with no readable name yields "", which extract_nvx refuses.
    return name ? name : "";
}

// The next entry, or nullptr at the end.
std::expected<archive_entry*, PFE> next_entry(archive* a) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) return nullptr;
    // Values below ARCHIVE_WARN are the failed and fatal codes. A warning lets the entry through.
    if (rc < ARCHIVE_WARN) {
        const char* text = archive_error_string(a);
        return std::unexpected(PFE(PFE::Kind::Zip, text ? text : "unknown error"));
    }
    // Encrypted entries are refused with their name rather than read as garbage.
    if (archive_entry_is_encrypted(entry))
        return std::unexpected(PFE(
            PFE::Kind::Zip, fmt::format("encrypted entry not supported: {}", entry_name(entry))));
    return entry;
}

// Streams the current entry's content to `sink`, counting the bytes actually read; more than
// `entry_cap` bytes in this entry, or more than the total cap so far, is too big.
template <class Sink>
std::expected<void, PFE> stream_entry(archive* a, std::uint64_t& total, std::uint64_t entry_cap,
                                      const NvxLimits& limits, Sink&& sink) {
    // The buffer is reused for every chunk. The sink must copy what it keeps, since the view
    // becomes invalid on the next read.
    std::array<char, 64 * 1024> buf;
    std::uint64_t entry_bytes = 0;
    for (;;) {
        la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
        if (n == 0) return {};
        if (n < 0) return std::unexpected(read_error(a));
        // Both counts rise before the sink runs, so the chunk that crosses a cap is never handed
        // over. With entry_cap 100000, a first 65536-byte chunk passes; a second brings
        // entry_bytes to 131072 and fails before it is written.
        entry_bytes += static_cast<std::uint64_t>(n);
        // total is the caller's running sum, so the total cap spans all entries streamed with the
        // same variable.
        total += static_cast<std::uint64_t>(n);
        if (entry_bytes > entry_cap || total > limits.max_total_bytes)
            return std::unexpected(too_big());
        if (auto r = sink(std::string_view(buf.data(), static_cast<std::size_t>(n))); !r)
            return std::unexpected(r.error());
    }
}

// The name an entry lands under, as the file systems the program runs on compare names: lexically
// normal ("./a" and "a//b" are "a" and "a/b"), case-folded and in NFC, since a case-insensitive,
// normalisation-insensitive volume takes "Manifest.json" for "manifest.json".
std::string entry_key(std::string_view name) {
    // Lexical normalising first: "./Manifest.json" becomes "Manifest.json", then case folding
    // gives "manifest.json".
    std::string normal = fs::path(std::string(name)).lexically_normal().string();
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(normal.data(), static_cast<int32_t>(normal.size())));
    u.foldCase();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // If the NFC normaliser is unavailable or fails, the folded but uncomposed text is used as the
    // key.
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(u, status);
        if (U_SUCCESS(status)) u = std::move(composed);
    }
    std::string key;
    u.toUTF8String(key);
    return key;
}

// Folder entries are recognised by a trailing slash or backslash, or by the directory file type.
// Extraction skips them because each file's parent folders are created on demand.
bool is_folder_entry(std::string_view name, archive_entry* entry) {
    return name.ends_with('/') || name.ends_with('\\') || archive_entry_filetype(entry) == AE_IFDIR;
}

std::expected<std::string, PFE> read_nvx_manifest_id(const fs::path& file,
                                                     const NvxLimits& limits) {
    // This pass only looks for the manifest. The archive is opened again for extraction, so no
    // state carries over between the two passes.
    auto opened = open_archive(file);
    if (!opened) return std::unexpected(opened.error());
    archive* a = opened->a.get();
    std::optional<std::string> text;
    for (;;) {
        auto entry = next_entry(a);
        if (!entry) return std::unexpected(entry.error());
        if (!*entry) break;
        // Matches the stored name exactly. The first entry named "manifest.json" is the one read,
        // and a later duplicate is refused by extract_nvx.
        if (entry_name(*entry) != "manifest.json") continue;
        std::string content;
        std::uint64_t total = 0;
        // Capped while streaming: a small archive can inflate to a manifest of gigabytes.
        const auto cap = std::min(limits.max_manifest_bytes, limits.max_entry_bytes);
        auto r = stream_entry(a, total, cap, limits, [&](std::string_view chunk) {
            content.append(chunk);
            return std::expected<void, PFE>{};
        });
        if (!r) return std::unexpected(r.error());
        // The loop stops at the first manifest, so later entries are not read in this pass.
        text = std::move(content);
        break;
    }
    if (!text) return std::unexpected(PFE(PFE::Kind::ManifestMissing));
    auto manifest = util::parse_strict(*text);
    if (!manifest) return std::unexpected(PFE(PFE::Kind::ManifestParse, manifest.error()));
    const std::string* id = string_member(*manifest, "id");
    // The id is only required to be a string here. Its characters are checked later by
    // safe_package_path.
    if (!id) return std::unexpected(PFE(PFE::Kind::ManifestParse, "id eksik"));
    // A missing or non-string packageFormat is accepted. Only a string other than "nvx-open-v1" is
    // refused.
    if (auto it = manifest->find("packageFormat");
        it != manifest->end() && it->is_string() && *it != "nvx-open-v1")
        return std::unexpected(PFE(PFE::Kind::UnsupportedFormat, it->get<std::string>()));
    return *id;
}

std::expected<void, PFE> extract_nvx(const fs::path& file, const fs::path& dir,
                                     const NvxLimits& limits) {
    auto opened = open_archive(file);
    if (!opened) return std::unexpected(opened.error());
    archive* a = opened->a.get();
    // base is normalised once, so each entry's parent can be compared lexically against it.
    const fs::path base = dir.lexically_normal();
    std::uint64_t total = 0, count = 0;
    std::set<std::string> seen;
    for (;;) {
        auto entry = next_entry(a);
        if (!entry) return std::unexpected(entry.error());
        if (!*entry) return {};
        // Folder entries are counted too, because the count rises before they are skipped.
        if (++count > limits.max_entries) return std::unexpected(too_big());
        std::string name = entry_name(*entry);
        if (is_folder_entry(name, *entry)) continue;
        if (name.empty()) return std::unexpected(PFE(PFE::Kind::Zip, "entry name cannot be read"));
        // Absolute names and any name containing ".." anywhere (even "a..b") are refused before a
        // path is built.
        if (name.starts_with('/') || name.find("..") != std::string::npos)
            return std::unexpected(PFE(PFE::Kind::PathTraversal, name));
        // A second entry of the same name would replace the first on disk: a repeated
        // manifest.json would land in place of the one whose id was checked.
        if (!seen.insert(entry_key(name)).second)
            return std::unexpected(PFE(PFE::Kind::Zip, fmt::format("duplicate entry: {}", name)));
        fs::path dest = dir / name;
        // dest is always dir/name, so it has a parent. Checking the parent's normalised form keeps
        // every created folder under base.
        fs::path parent = dest.has_parent_path() ? dest.parent_path() : dest;
        if (!is_within(parent.lexically_normal(), base))
            return std::unexpected(PFE(PFE::Kind::PathTraversal, name));
        std::error_code ec;
        // Creates the entry's intermediate folders, which is why folder entries themselves can be
        // skipped.
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(PFE(PFE::Kind::Io, os_text(ec)));
        // Links in the archive become plain files holding the link's target text: nothing is
        // ever created as a link, so nothing written later can be led outside the folder.
        auto out = util::posix::open(dest.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (!out) return std::unexpected(PFE(PFE::Kind::Io, os_text(out.error())));
        Fd guard{*out};
        // A link entry's target text is written as the file's content and counted against the same
        // entry and total caps as data.
        if (archive_entry_filetype(*entry) == AE_IFLNK) {
            const char* target = archive_entry_symlink_utf8(*entry);
            if (!target) target = archive_entry_symlink(*entry);
            std::string_view link = target ? target : "";
            total += link.size();
            if (link.size() > limits.max_entry_bytes || total > limits.max_total_bytes)
                return std::unexpected(too_big());
            if (auto w = util::posix::write_all(guard.fd, link); !w)
                return std::unexpected(PFE(PFE::Kind::Io, os_text(w.error())));
        } else {
            auto to_file = [&](std::string_view chunk) -> std::expected<void, PFE> {
                if (auto w = util::posix::write_all(guard.fd, chunk); !w)
                    return std::unexpected(PFE(PFE::Kind::Io, os_text(w.error())));
                return {};
            };
            auto r = stream_entry(a, total, limits.max_entry_bytes, limits, to_file);
            if (!r) return std::unexpected(r.error());
        }
        // Closed explicitly so that a failing close is reported. The guard is set to -1 so its
        // destructor does not close the descriptor a second time.
        auto closed = util::posix::close(guard.fd);
        guard.fd = -1;
        if (!closed) return std::unexpected(PFE(PFE::Kind::Io, os_text(closed.error())));
    }
}

// The archive reader turns stored UTF-8 names into the thread's character set; the program runs
// in the C locale, where Turkish letters have none. A UTF-8 character set for this thread only,
// while a package file is read.
class Utf8Names {
  public:
    // If the C.UTF-8 locale cannot be created, loc_ stays null and the thread keeps its locale.
    Utf8Names() : loc_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {
        // uselocale returns the thread's previous locale, which the destructor puts back.
        if (loc_) old_ = ::uselocale(loc_);
    }
    // The previous locale is restored before the new one is freed, so the thread never holds a
    // freed locale.
    ~Utf8Names() {
        if (!loc_) return;
        ::uselocale(old_);
        ::freelocale(loc_);
    }
    // Copies are deleted because two destructors would free the same locale and restore twice.
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

  private:
    locale_t loc_;
    locale_t old_ = LC_GLOBAL_LOCALE;
};

// Removes a folder when the install did not hand it over.
struct TempDirGuard {
    fs::path dir;
    bool armed = false;
    ~TempDirGuard() {
        if (!armed) return;
        std::error_code ec;
        // Errors are ignored, since the guard runs on a path that is already failing or finished.
        fs::remove_all(dir, ec);
    }
};

}  // namespace

std::string PackageFileError::display() const {
    // Each kind gets a user-facing message that embeds detail_. ManifestMissing carries no detail.
    switch (kind_) {
        case Kind::Read:
            return fmt::format("Paket okunamadı: {}", detail_);
        case Kind::Zip:
            return fmt::format("Geçersiz zip: {}", detail_);
        case Kind::ManifestMissing:
            return "manifest.json bulunamadı";
        case Kind::ManifestParse:
            return fmt::format("manifest.json parse hatası: {}", detail_);
        case Kind::UnsupportedFormat:
            return fmt::format("Desteklenmeyen packageFormat: {}", detail_);
        case Kind::PathTraversal:
            return fmt::format("Güvenlik: path traversal denemesi ({})", detail_);
        case Kind::Io:
            return fmt::format("IO hatası: {}", detail_);
    }
    // Reached only for a kind value outside the listed enumerators.
    return detail_;
}

std::optional<fs::path> home_dir() {
    return platform::home_dir();
}

std::optional<fs::path> automations_dir() {
    auto home = home_dir();
    if (!home) return std::nullopt;
    // Gives <home>/.config/nuvak/automations, or nullopt when no home is known.
    return config_dir(*home) / "automations";
}

std::expected<fs::path, std::string> dev_automations_dir() {
    auto home = home_dir();
    if (!home) return std::unexpected(std::string(kNoHome));
    return config_dir(*home) / "dev-automations";
}

// Resolves <home>/.config/nuvak/checkpoints/<user>/<id>. The id is checked first. When no user is
// given, the result is an empty optional, meaning there is no folder to look in.
std::expected<std::optional<fs::path>, std::string> checkpoint_dir(
    const std::optional<std::string>& user, std::string_view id) {
    auto home = home_dir();
    if (!home) return std::unexpected(std::string(kNoHome));
    if (!is_safe_id(id)) return std::unexpected(fmt::format(fmt::runtime(kUnsafeIdText), id));
    if (!user) return std::optional<fs::path>{};
    // The doctor's folder is checked like a package's: one plain component that stays under the
    // root, also when it exists as a link.
    if (!util::validate_id(*user)) return std::unexpected(std::string(kOutsideBaseText));
    const fs::path root = config_dir(*home) / "checkpoints";
    fs::path mine = root / *user;
    // Only an existing user folder is resolved. It must lie strictly under the resolved root, so a
    // link back to the root or anywhere else is refused.
    if (path_exists(mine)) {
        std::error_code ec;
        auto canonical_root = fs::canonical(root, ec);
        if (ec) return std::unexpected(fmt::format(fmt::runtime(kRootUnresolvedText), os_text(ec)));
        mine = fs::canonical(mine, ec);
        if (ec)
            return std::unexpected(fmt::format(fmt::runtime(kTargetUnresolvedText), os_text(ec)));
        if (!is_within(mine, canonical_root) || mine == canonical_root)
            return std::unexpected(std::string(kOutsideBaseText));
    }
    // The id is joined under the possibly resolved user folder with the same link checks as a
    // package folder.
    auto dir = safe_package_path(mine, id);
    if (!dir) return std::unexpected(std::move(dir.error()));
    return std::optional<fs::path>(std::move(*dir));
}

// Accepts only non-empty ASCII letters, digits, '-' and '_'. So "a-1_B" passes, while "a.b", ""
// and any non-ASCII letter fail.
bool is_safe_id(std::string_view id) {
    if (id.empty()) return false;
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// A looser check than is_safe_id: dots are allowed as long as no ".." appears. So "a.b" passes
// here, while "...", "a/b" and control characters fail.
std::expected<void, std::string> check_package_id(std::string_view id) {
    auto unsafe = [&] { return std::unexpected(fmt::format(fmt::runtime(kUnsafeIdText), id)); };
    if (id.empty() || id.find('/') != id.npos || id.find('\\') != id.npos ||
        id.find("..") != id.npos || util::has_control_char(id))
        return unsafe();
    // Exactly one normal component: "." is not a name.
    if (id == ".") return unsafe();
    return {};
}

std::expected<fs::path, std::string> safe_package_path(const fs::path& base, std::string_view id) {
    // The id must pass is_safe_id, so the joined path is one plain component under base.
    if (!is_safe_id(id)) return std::unexpected(fmt::format(fmt::runtime(kUnsafeIdText), id));
    fs::path joined = base / std::string(id);
    // A path that does not exist yet is returned unresolved; there is no link in it to follow.
    if (!path_exists(joined)) return joined;
    std::error_code ec;
    auto canonical_base = fs::canonical(base, ec);
    if (ec) return std::unexpected(fmt::format(fmt::runtime(kRootUnresolvedText), os_text(ec)));
    auto canonical_target = fs::canonical(joined, ec);
    if (ec) return std::unexpected(fmt::format(fmt::runtime(kTargetUnresolvedText), os_text(ec)));
    // An existing target is resolved through any links and must stay under the resolved base. The
    // resolved path is what is returned.
    if (!is_within(canonical_target, canonical_base))
        return std::unexpected(std::string(kOutsideBaseText));
    return canonical_target;
}

std::expected<std::string, std::string> read_manifest_file(const fs::path& file,
                                                           std::uint64_t max_bytes) {
    const auto too_big = [&] {
        // The limit is shown in KiB: a max_bytes of 1048576 prints 1024.
        return std::unexpected(fmt::format(fmt::runtime(kManifestTooBigText), max_bytes >> 10));
    };
    // Non-blocking and without following a link: a named pipe would wait for a writer and a link
    // may lead to a device that never ends (/dev/zero). Only the regular file itself goes on.
    auto fd =
        util::posix::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (!fd) {
        // ELOOP from O_NOFOLLOW means the final component is a link, which gets its own message.
        if (fd.error().value() == ELOOP) return std::unexpected(std::string(kManifestLinkText));
        return std::unexpected(os_text(fd.error()));
    }
    Fd guard{*fd};
    struct stat st {};
    if (::fstat(guard.fd, &st) != 0) return std::unexpected(util::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kManifestNotFileText));
    // An early refusal on the reported size avoids reading a file that is already known to be too
    // large.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_big();
    std::string text;
    // Counted on what is read: the file may grow after the look at its size.
    if (auto r = util::posix::read_all(guard.fd, text, max_bytes); !r)
        return std::unexpected(os_text(r.error()));
    // The size check is repeated on the bytes actually read, as the comment above explains.
    if (text.size() > max_bytes) return too_big();
    return text;
}

// stat follows links, so a dangling link counts as absent. Any stat failure, permission included,
// also reads as "does not exist".
bool path_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::expected<void, std::string> check_index_file(const fs::path& source_dir) {
    struct stat st {};
    const auto index = source_dir / "index.js";
    // lstat keeps a link named index.js from passing as a file. ENOTDIR covers a source path that
    // is not a folder.
    if (::lstat(index.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::unexpected(std::string(kIndexMissingText));
        return std::unexpected(util::os_error_text(errno));
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kIndexNotFileText));
    return {};
}

std::error_code copy_package_dir(const fs::path& source, const fs::path& target) {
    return copy_tree(source, target, true);
}

std::error_code copy_dir_recursive(const fs::path& source, const fs::path& target) {
    return copy_tree(source, target, false);
}

std::optional<std::string> format_file_time(const fs::path& path) {
    struct stat st {};
    // Modification times before the epoch give nullopt, as does a failed stat. Nanoseconds are
    // kept in the timestamp.
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    util::SysTime t{std::chrono::seconds(st.st_mtim.tv_sec) +
                    std::chrono::nanoseconds(st.st_mtim.tv_nsec)};
    return util::rfc3339_auto_offset(t);
}

std::string describe_remove_error(const std::error_code& ec) {
    return fmt::format("Eski paket silinemedi: {}", os_text(ec));
}

std::string describe_copy_error(const std::error_code& ec) {
    return fmt::format("Kopyalama başarısız: {}", os_text(ec));
}

// ---- installs ----

std::expected<std::string, std::string> install_from_folder(const fs::path& source_dir) {
    // The checks run in a fixed order: home, manifest present, valid JSON, string id, index.js,
    // safe target. Nothing is written until all of them pass.
    auto base = automations_dir();
    if (!base) return std::unexpected(std::string(kNoHome));
    auto manifest_path = source_dir / "manifest.json";
    if (!path_exists(manifest_path))
        return std::unexpected(std::string("Seçilen klasörde manifest.json bulunamadı."));
    auto manifest = read_manifest(manifest_path);
    if (!manifest) return std::unexpected(manifest.error());
    if (!*manifest) return std::unexpected(std::string("manifest.json geçersiz JSON."));
    const std::string* id = string_member(**manifest, "id");
    if (!id) return std::unexpected(std::string("manifest.json içinde 'id' alanı bulunamadı."));
    if (auto index = check_index_file(source_dir); !index) return std::unexpected(index.error());
    auto target = safe_package_path(*base, *id);
    if (!target) return std::unexpected(target.error());

    std::error_code ec;
    // The target is created in place, not in a temporary folder, and files already there are kept.
    fs::create_directories(*target, ec);
    if (ec) return std::unexpected(os_text(ec));
    fs::directory_iterator it(source_dir, ec);
    if (ec) return std::unexpected(os_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        auto st = it->symlink_status(ec);
        if (ec) return std::unexpected(os_text(ec));
        // Only top-level regular files are copied. Subfolders and links are skipped, and files of
        // the same name are overwritten.
        if (!fs::is_regular_file(st)) continue;
        fs::copy_file(it->path(), *target / it->path().filename(),
                      fs::copy_options::overwrite_existing, ec);
        if (ec) return std::unexpected(os_text(ec));
    }
    // A failed increment ends the loop with ec set; this reports it.
    if (ec) return std::unexpected(os_text(ec));
    return *id;
}

std::expected<std::string, std::string> install_from_nvx(const fs::path& nvx_path,
                                                         const NvxLimits& limits) {
    if (!path_exists(nvx_path))
        return std::unexpected(fmt::format(".nvx dosyası bulunamadı: {}", nvx_path.string()));
    auto base = automations_dir();
    if (!base) return std::unexpected(std::string(kNoHome));
    std::error_code ec;
    auto tmp_root = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(PFE(PFE::Kind::Io, os_text(ec)).display());
    // A random name per install keeps concurrent installs from sharing a work folder.
    const fs::path work = tmp_root / ("nuvak-nvx-" + random_uuid_v4());

    // The UTF-8 locale stays in force for both archive passes and is restored when the function
    // returns.
    Utf8Names names;
    // The manifest is read before any folder is made, so a bad manifest leaves nothing on disk.
    auto id = read_nvx_manifest_id(nvx_path, limits);
    if (!id) return std::unexpected(id.error().display());

    // Private to this user while it is filled, and removed again after any failure.
    fs::create_directories(tmp_root, ec);
    if (ec) return std::unexpected(PFE(PFE::Kind::Io, os_text(ec)).display());
    // mkdir with 0700, rather than create_directories, fails if the name already exists and keeps
    // the folder private to this user.
    if (::mkdir(work.c_str(), 0700) != 0)
        return std::unexpected(PFE(PFE::Kind::Io, util::os_error_text(errno)).display());
    TempDirGuard guard{work, true};

    if (auto r = extract_nvx(nvx_path, work, limits); !r)
        return std::unexpected(r.error().display());

    auto target = safe_package_path(*base, *id);
    if (!target) return std::unexpected(target.error());
    // An existing install with this id is removed before the new folder takes its place.
    if (path_exists(*target)) {
        fs::remove_all(*target, ec);
        if (ec) return std::unexpected(describe_remove_error(ec));
    }
    fs::create_directories(target->parent_path(), ec);
    // The error from create_directories is overwritten here, so only the rename's result is
    // checked.
    fs::rename(work, *target, ec);
    if (ec) {
        // Across file systems a rename cannot work; copy and then drop the temporary folder.
        if (auto copy = copy_dir_recursive(work, *target))
            return std::unexpected(describe_copy_error(copy));
    } else {
        guard.armed = false;
    }
    return std::move(*id);
}

// Goes through safe_package_path, so an id with unsafe characters or a link leading outside
// automations/ is refused rather than removed.
std::expected<void, std::string> delete_installed(std::string_view id) {
    auto base = automations_dir();
    if (!base) return std::unexpected(std::string(kNoHome));
    auto target = safe_package_path(*base, id);
    if (!target) return std::unexpected(target.error());
    if (!path_exists(*target)) return std::unexpected(fmt::format("Otomasyon bulunamadı: {}", id));
    std::error_code ec;
    fs::remove_all(*target, ec);
    if (ec) return std::unexpected(fmt::format("Silme başarısız: {}", os_text(ec)));
    return {};
}

// ---- checkpoints ----

bool is_checkpoint_name(std::string_view name) {
    // Accepts "checkpoint.json" or "checkpoint-<id>.json" with a safe id. "checkpoint-a1.json"
    // passes; "checkpoint-.json" and "checkpoint-a.b.json" fail the id check.
    if (name == "checkpoint.json") return true;
    constexpr std::string_view prefix = "checkpoint-", suffix = ".json";
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    return is_safe_id(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

std::vector<Checkpoint> list_checkpoints(const fs::path& dir) {
    std::vector<Checkpoint> out;
    // A folder that cannot be listed gives an empty list, not an error.
    auto files = util::visible_entries(dir, fs::file_type::regular);
    if (!files) return out;
    for (const auto& file : *files) {
        std::string name = file.filename().string();
        if (!is_checkpoint_name(name)) continue;
        // The key is the file name without its five-character ".json" suffix, e.g.
        // "checkpoint-a1".
        out.push_back({name.substr(0, name.size() - 5), format_file_time(file)});
    }
    // Sorted by key, so the output order does not depend on directory order.
    std::ranges::sort(out, {}, &Checkpoint::key);
    return out;
}

std::expected<ordered_json, std::string> resume_state(const std::optional<std::string>& user,
                                                      std::string_view id) {
    auto dir = checkpoint_dir(user, id);
    if (!dir) return std::unexpected(dir.error());
    auto list = *dir ? list_checkpoints(**dir) : std::vector<Checkpoint>{};
    std::optional<std::string> latest;
    ordered_json entries = ordered_json::array();
    for (const auto& c : list) {
        // The newest time is picked by comparing the RFC 3339 strings as text. Entries without a
        // time are left out of the comparison.
        if (c.updated_at && (!latest || *c.updated_at > *latest)) latest = c.updated_at;
        entries.push_back(ordered_json{
            {"key", c.key}, {"updatedAt", c.updated_at ? ordered_json(*c.updated_at) : nullptr}});
    }
    // The answer always has hasCheckpoint, updatedAt (null when no time is known) and a
    // checkpoints array.
    ordered_json out = ordered_json::object();
    out["hasCheckpoint"] = !list.empty();
    out["updatedAt"] = latest ? ordered_json(*latest) : ordered_json(nullptr);
    out["checkpoints"] = std::move(entries);
    return out;
}

std::expected<std::uint64_t, std::string> resume_clear(
    const std::optional<std::string>& user, std::string_view id,
    const std::optional<std::vector<std::string>>& keys) {
    auto dir = checkpoint_dir(user, id);
    if (!dir) return std::unexpected(dir.error());
    // Every requested key is validated before anything is deleted, so one bad key deletes nothing.
    if (keys)
        for (const auto& k : *keys)
            if (!is_checkpoint_name(k + ".json"))
                return std::unexpected(fmt::format("Yarım koşu kaydı değil: {}", k));
    std::uint64_t deleted = 0;
    // When there is no user folder, the count is 0, but only after the keys have been validated.
    if (!*dir) return deleted;
    for (const auto& c : list_checkpoints(**dir)) {
        // With keys given, only listed checkpoints are removed. Keys that name no existing file
        // are skipped without error.
        if (keys && std::ranges::find(*keys, c.key) == keys->end()) continue;
        std::error_code ec;
        fs::remove(**dir / (c.key + ".json"), ec);
        // The loop stops at the first failed removal. Files already removed stay removed, but the
        // count is not returned.
        if (ec) return std::unexpected(fmt::format("Yarım koşu kaydı silinemedi: {}", os_text(ec)));
        ++deleted;
    }
    return deleted;
}

}  // namespace nuvak::packages
