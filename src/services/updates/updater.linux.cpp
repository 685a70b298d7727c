// Linux side of the updater: the staging folder, the download into it, unpacking, the tree swap
// and the exec of the new program.
#include "services/updates/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sched.h>
#include <spawn.h>
#include <stdio.h>  // renameat2
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

#include "core/log.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/posix.hpp"

// Declared for posix_spawn in exec_new_program, which passes the current environment on to the new
// program.
extern char** environ;

namespace nuvak::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "nuvak_lib::commands::updater";
// These fixed names inside the staging folder are used for the downloaded package and the folder
// it is unpacked into.
constexpr std::string_view kPackageFile = "package.tar.gz";
constexpr std::string_view kUnpackDir = "unpacked";

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct ReadArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// Every failure from unpacking onward is an Install error; this helper keeps the kind uniform.
UpdateError install_error(std::string display, std::vector<std::string> causes = {}) {
    return UpdateError(UpdateError::Kind::Install, std::move(display), std::move(causes));
}

UpdateError signature_error(std::string cause) {
    return UpdateError(UpdateError::Kind::Signature, "güncelleme paketinin imzası doğrulanamadı",
                       {std::move(cause)});
}

// A private (0700) folder beside the install root, so that the swap is a rename within one file
// system.
std::expected<fs::path, std::string> make_staging(const fs::path& root) {
    // mkdtemp replaces the six X's in place and creates the folder with mode 0700. Example: root
    // /opt/nuvak gives /opt/.nuvak.update-a1B2c3, the name shape sweep_update_staging looks for.
    fs::path parent = root.parent_path();
    std::string pattern = (parent / ("." + root.filename().string() + ".update-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(util::os_error_text(errno));
    return fs::path(pattern);
}

// Through the one POSIX layer; a write that accepts nothing reads as EIO.
std::expected<void, std::string> write_all(int fd, std::string_view data) {
    // short_write marks a write that accepted no bytes; it has no errno of its own, so it is
    // reported as EIO.
    auto written = util::posix::write_all(fd, data);
    if (written) return {};
    const auto& e = written.error();
    return std::unexpected(util::os_error_text(e == util::posix::short_write() ? EIO : e.value()));
}

// A read-only view of the whole package file for the legacy signature form.
class Mapping {
  public:
    // Only a successful mapping is unmapped; a zero-size or failed map leaves nothing to undo.
    ~Mapping() {
        if (data_ && data_ != MAP_FAILED) ::munmap(data_, size_);
    }
    std::expected<std::span<const std::uint8_t>, std::string> map(int fd, std::uint64_t size) {
        // mmap refuses a zero length, so an empty package gets an empty span without mapping.
        if (size == 0) return std::span<const std::uint8_t>();
        size_ = static_cast<std::size_t>(size);
        data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data_ == MAP_FAILED) return std::unexpected(util::os_error_text(errno));
        return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data_), size_);
    }

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// Unpacks the archive read from `fd` into the working folder. Paths stay relative, so
// libarchive's own guards apply: no "..", no absolute names, nothing written through a link.
std::expected<void, std::string> extract_here(int fd) {
    // The download left the file offset at the end, so reading the archive must start again from
    // its first byte.
    if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(util::os_error_text(errno));
    std::unique_ptr<archive, ReadArchiveDeleter> in(archive_read_new());
    std::unique_ptr<archive, WriteArchiveDeleter> out(archive_write_disk_new());
    if (!in || !out) return std::unexpected("out of memory");
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // These flags refuse entries with "..", absolute names, or a path that runs through a symlink;
    // entry modification times are restored.
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                       ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_TIME);
    if (archive_read_open_fd(in.get(), fd, 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(archive_error_string(in.get()));
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        // Values below ARCHIVE_WARN are failures; warnings are let through and extraction goes on.
        if (rc < ARCHIVE_WARN) return std::unexpected(archive_error_string(in.get()));
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return std::unexpected(archive_error_string(out.get()));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        // Blocks are written at their own offsets. The loop ends with ARCHIVE_EOF for a complete
        // entry; any other code is a read error.
        while ((rc = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
                return std::unexpected(archive_error_string(out.get()));
        }
        if (rc != ARCHIVE_EOF) return std::unexpected(archive_error_string(in.get()));
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return std::unexpected(archive_error_string(out.get()));
    }
    // Closing finishes work the disk writer defers, so a failure here still fails the extraction.
    if (archive_write_close(out.get()) < ARCHIVE_WARN)
        return std::unexpected(archive_error_string(out.get()));
    return {};
}

// The working folder is process-wide; a thread of its own with unshared file-system attributes
// can change it without touching any other thread.
std::expected<void, std::string> extract(int fd, const fs::path& dest) {
    std::expected<void, std::string> result;
    // unshare(CLONE_FS) gives only this thread its own working folder, so its chdir does not move
    // relative paths for the rest of the process. The thread is joined before returning, so the
    // captured references stay valid.
    std::thread worker([&] {
        if (::unshare(CLONE_FS) != 0) {
            result = std::unexpected(util::os_error_text(errno));
            return;
        }
        if (::chdir(dest.c_str()) != 0) {
            result = std::unexpected(util::os_error_text(errno));
            return;
        }
        result = extract_here(fd);
    });
    worker.join();
    return result;
}

// The package's one top folder.
std::expected<fs::path, std::string> top_folder(const fs::path& unpacked) {
    // Example: an unpacked folder holding only "nuvak-0.8.4" gives that folder. A second entry, or
    // a lone file or symlink, is refused; symlink_status keeps a link to a folder from counting.
    std::vector<fs::path> entries;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(unpacked, ec)) entries.push_back(e.path());
    if (ec) return std::unexpected(util::os_error_text(ec));
    if (entries.size() != 1 || !fs::is_directory(fs::symlink_status(entries[0])))
        return std::unexpected("the package does not hold exactly one top folder");
    return entries[0];
}

std::expected<void, std::string> check_program(const fs::path& tree) {
    struct stat st {};
    fs::path program = tree / "bin" / "nuvak";
    // lstat refuses a symlink at bin/nuvak rather than following it. The owner execute bit must be
    // set, since this file is exec'd after the swap.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected("the package has no program at bin/nuvak");
    if ((st.st_mode & S_IXUSR) == 0) return std::unexpected("bin/nuvak is not executable");
    return {};
}

// The swap replaces the whole installed tree and the old one is deleted afterwards, so the tree
// may hold nothing that the package does not bring as well (a program found in a shared prefix
// such as ~/.local/bin must never take its neighbours with it).
std::expected<void, std::string> check_replaceable(const fs::path& root, const fs::path& tree) {
    std::error_code ec;
    // Only top-level names are compared. Example: a root holding bin and lib passes against a tree
    // with bin, lib and share; a root that also holds notes.txt fails. symlink_status lets a
    // dangling link in the tree still count as present.
    for (const auto& e : fs::directory_iterator(root, ec)) {
        auto name = e.path().filename();
        if (!fs::exists(fs::symlink_status(tree / name)))
            return std::unexpected(
                fmt::format("the installed folder {} holds {}, which the package does not replace",
                            root.string(), name.string()));
    }
    if (ec) return std::unexpected(util::os_error_text(ec));
    return {};
}

}  // namespace

DownloadedPackage::DownloadedPackage(fs::path staging, int fd, std::array<std::uint8_t, 64> hash,
                                     std::uint64_t size)
    : staging_(std::move(staging)), fd_(fd), hash_(hash), size_(size) {}

// The moved-from path is cleared and its fd set to -1, so its destructor neither closes the file
// nor removes the folder that now belongs to this object.
DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : staging_(std::move(other.staging_)),
      fd_(std::exchange(other.fd_, -1)),
      hash_(other.hash_),
      size_(other.size_) {
    other.staging_.clear();
}

// Removal errors are ignored here; sweep_update_staging removes leftover folders of this name when
// it runs.
DownloadedPackage::~DownloadedPackage() {
    if (fd_ >= 0) (void)util::posix::close(fd_);
    if (!staging_.empty()) {
        std::error_code ignored;
        fs::remove_all(staging_, ignored);
    }
}

std::expected<DownloadedPackage, UpdateError> Updater::download(const UpdateOffer& offer,
                                                                const ProgressFn& progress) const {
    // The package address is checked against the same rule as the endpoint before anything touches
    // the disk.
    if (auto ok = http::check_url(offer.url, settings_.allow_loopback_http); !ok)
        return std::unexpected(UpdateError(UpdateError::Kind::Insecure,
                                           "güvenli olmayan güncelleme adresi reddedildi",
                                           {ok.error()}));
    // The install root is empty when the program does not run from an installed tree, and then
    // there is nothing to swap.
    if (settings_.install_root.empty())
        return std::unexpected(
            install_error("güncelleme kurulamaz: uygulama kurulu bir klasörden çalışmıyor"));
    auto staging = make_staging(settings_.install_root);
    if (!staging)
        return std::unexpected(install_error(
            fmt::format("güncelleme için geçici klasör oluşturulamadı: {}", staging.error())));
    fs::path file = *staging / kPackageFile;
    auto opened =
        util::posix::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (!opened) {
        std::string text = util::os_error_text(opened.error().value());
        std::error_code ignored;
        // The package object does not exist yet, so the folder is removed by hand here.
        fs::remove_all(*staging, ignored);
        return std::unexpected(
            install_error(fmt::format("güncelleme için geçici klasör oluşturulamadı: {}", text)));
    }
    const int fd = *opened;
    // From here the package object owns the folder and removes it on every failure.
    DownloadedPackage package(*staging, fd, {}, 0);

    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> digest(EVP_MD_CTX_new());
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_blake2b512(), nullptr) != 1)
        return std::unexpected(install_error("güncelleme paketi indirilemedi", {"BLAKE2b-512"}));

    std::uint64_t size = 0;
    std::optional<UpdateError> failure;
    http::ChunkSink sink = [&](const http::Chunk& chunk) {
        // Body chunks of a non-200 response are consumed but neither written nor hashed; the
        // status check after the transfer reports the failure.
        if (chunk.status != 200) return true;  // an error page: read, never kept
        // An announced length over the cap ends the transfer at its first chunk, before a byte is
        // written; without one the stream stops where it would pass the cap.
        if ((chunk.total && *chunk.total > settings_.max_package_bytes) ||
            size + chunk.data.size() > settings_.max_package_bytes) {
            failure = UpdateError(UpdateError::Kind::TooLarge,
                                  fmt::format("güncelleme paketi çok büyük (en fazla {} bayt)",
                                              settings_.max_package_bytes));
            return false;
        }
        // Each chunk is hashed only after it was written, so the hash covers exactly the bytes on
        // disk that install later verifies and unpacks.
        if (auto written = write_all(fd, chunk.data); !written) {
            failure = install_error("güncelleme paketi diske yazılamadı", {written.error()});
            return false;
        }
        EVP_DigestUpdate(digest.get(), chunk.data.data(), chunk.data.size());
        size += chunk.data.size();
        // total is passed on as the server announced it, or none.
        if (progress) progress(size, chunk.total);
        return true;
    };

    http::Request request;
    request.url = offer.url;
    request.headers = settings_.headers;
    request.connect_timeout = std::chrono::seconds(30);
    // Unlike check, no total_timeout is set here, so a long download is limited only by the stall
    // and connect timeouts.
    request.stall_timeout = std::chrono::seconds(60);
    request.follow_https_redirects = true;
    auto response = http::perform(request, sink);
    // The sink's own failure is checked before perform's result, so a size or disk cause is
    // reported whatever perform answers for the stopped transfer.
    if (failure) return std::unexpected(*failure);
    if (!response)
        return std::unexpected(UpdateError(UpdateError::Kind::Network,
                                           "güncelleme paketi indirilemedi", {response.error()}));
    if (response->status != 200)
        return std::unexpected(UpdateError(
            UpdateError::Kind::Status,
            fmt::format("güncelleme paketi indirilemedi (durum {})", response->status)));

    std::array<std::uint8_t, 64> hash{};
    unsigned int hash_len = 0;
    // BLAKE2b-512 gives 64 bytes; the length check guards the fixed array before it is stored.
    if (EVP_DigestFinal_ex(digest.get(), hash.data(), &hash_len) != 1 || hash_len != hash.size())
        return std::unexpected(install_error("güncelleme paketi indirilemedi", {"BLAKE2b-512"}));
    package.hash_ = hash;
    package.size_ = size;
    // The hash and size are set only after a complete 200 transfer; returning the package hands
    // the staging folder to the caller.
    return package;
}

// The package is taken by value, so when install returns for any reason its destructor closes the
// file and removes staging. After a successful swap, that folder holds the old tree.
std::expected<fs::path, UpdateError> Updater::install(DownloadedPackage package,
                                                      const UpdateOffer& offer) const {
    // 1. The signature, over exactly the bytes on disk, before anything is unpacked.
    auto sig_file = util::base64_decode_strict(offer.signature);
    if (!sig_file) return std::unexpected(signature_error("the signature is not base64"));
    auto sig = MinisignSignature::parse(
        std::string_view(reinterpret_cast<const char*>(sig_file->data()), sig_file->size()));
    if (!sig) return std::unexpected(signature_error(sig.error()));
    Mapping mapping;
    // The lambda maps the file only if verify_minisign needs the legacy form; mapping lives to the
    // end of install, outliving the span it returns.
    auto verified = verify_minisign(key_, *sig, package.blake2b512(),
                                    [&] { return mapping.map(package.fd(), package.size()); });
    if (!verified) return std::unexpected(signature_error(verified.error()));
    // The signature says nothing about which version the bytes are: the signed comment does.
    auto version = signed_version(sig->trusted_comment);
    if (!version)
        return std::unexpected(signature_error("the signature's trusted comment names no version"));
    // Example: an offer of version 0.8.5 whose package is signed with "version:0.8.4" is refused
    // here, even though the signature itself is valid.
    if (*version != offer.version)
        return std::unexpected(signature_error(fmt::format(
            "the package is signed as version {}, not the offered {}", *version, offer.version)));

    // 2. Unpack into staging and check the new tree.
    fs::path unpacked = package.staging() / kUnpackDir;
    // This folder is created with mode 0700 inside the already private staging folder, before
    // anything is unpacked.
    if (::mkdir(unpacked.c_str(), 0700) != 0)
        return std::unexpected(
            install_error("güncelleme paketi açılamadı", {util::os_error_text(errno)}));
    if (auto done = extract(package.fd(), unpacked); !done)
        return std::unexpected(install_error("güncelleme paketi açılamadı", {done.error()}));
    auto tree = top_folder(unpacked);
    if (!tree) return std::unexpected(install_error("güncelleme paketi geçersiz", {tree.error()}));
    if (auto ok = check_program(*tree); !ok)
        return std::unexpected(install_error("güncelleme paketi geçersiz", {ok.error()}));

    // 3. Swap the trees in one step; the old one leaves with the staging folder.
    const fs::path& root = settings_.install_root;
    // Checked before the swap, while the installed tree is still untouched.
    if (auto ok = check_replaceable(root, *tree); !ok)
        return std::unexpected(install_error("güncelleme kurulamadı", {ok.error()}));
    // RENAME_EXCHANGE swaps the two paths in one step within one file system: root then holds the
    // new tree, and the old tree sits at the former path inside staging, which goes when package
    // is dropped.
    if (::renameat2(AT_FDCWD, tree->c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) != 0)
        return std::unexpected(
            install_error(fmt::format("güncelleme kurulamadı: {}", util::os_error_text(errno))));
    // The path is the same as before the swap, but it now names the new program.
    return root / "bin" / "nuvak";
}

std::vector<fs::path> sweep_update_staging(const fs::path& install_root) {
    std::vector<fs::path> removed;
    // A root with no file name, such as one ending in a separator, has no staging prefix to match.
    if (install_root.empty() || !install_root.has_filename()) return removed;
    const std::string prefix = "." + install_root.filename().string() + ".update-";
    std::error_code ec;
    // Stepped with error codes: the sweep runs at start and must never throw there.
    for (fs::directory_iterator it(install_root.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::directory_entry& e = *it;
        const std::string name = e.path().filename().string();
        // Exactly mkdtemp's names: the prefix and six letters or digits.
        if (!name.starts_with(prefix) || name.size() != prefix.size() + 6 ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](unsigned char c) { return std::isalnum(c) != 0; }))
            continue;
        // symlink_status has its own error code here: a link or a file with a matching name is
        // skipped, and a status that cannot be read counts as not a folder.
        std::error_code kind_ec;
        if (!fs::is_directory(fs::symlink_status(e.path(), kind_ec))) continue;
        std::error_code rm;
        fs::remove_all(e.path(), rm);
        // A folder that cannot be removed is logged and left in place; the sweep moves on and does
        // not report it as removed.
        if (rm) {
            log::warn(kLog, "[nuvak] updater: yarım kalan güncelleme klasörü silinemedi: {}: {}",
                      e.path().string(), util::os_error_text(rm));
            continue;
        }
        log::info(kLog, "[nuvak] updater: yarım kalan güncelleme klasörü silindi: {}",
                  e.path().string());
        removed.push_back(e.path());
    }
    return removed;
}

std::optional<fs::path> install_root_of(const fs::path& executable) {
    // Example: /opt/nuvak/bin/nuvak gives /opt/nuvak. /bin/nuvak gives none because its root would
    // be the file-system root, and build/nuvak gives none because its parent is not bin.
    if (executable.filename() != "nuvak") return std::nullopt;
    fs::path bin = executable.parent_path();
    if (bin.filename() != "bin" || !bin.has_parent_path()) return std::nullopt;
    fs::path root = bin.parent_path();
    if (root.empty() || root == root.root_path()) return std::nullopt;
    return root;
}

void exec_new_program(const fs::path& executable) {
    // The file holds the arguments, each ended by a NUL byte. After the last NUL, i equals the
    // size and the loop ends without adding an empty argument.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t i = 0; i < all.size();) {
        auto end = all.find('\0', i);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all.substr(i, end - i));
        i = end + 1;
    }
    // An unreadable or empty cmdline still leaves one slot, so the program path can stand as
    // argv[0].
    if (args.empty()) args.emplace_back();
    args[0] = executable.string();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(executable.c_str(), argv.data());
    log::error(kLog, "[nuvak] updater: yeni sürüm başlatılamadı (exec): {}",
               util::os_error_text(errno));
    pid_t pid = 0;
    // execv returns only on failure. If the spawn succeeds, the new program runs on its own and
    // this process ends through _exit, which runs no destructors or atexit handlers.
    if (::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ) == 0)
        ::_exit(0);
    // Both exec and spawn failed, so the process ends with status 1.
    log::error(kLog, "[nuvak] updater: yeni sürüm başlatılamadı (spawn)");
    ::_exit(1);
}

}  // namespace nuvak::platform
