#include "util/fs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "util/posix.hpp"

namespace nuvak::util {

bool is_within(const std::filesystem::path& path, const std::filesystem::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        // A trailing separator of the base gives an empty last component; it matches anything.
        if (b->empty() && std::next(b) == base.end()) return true;
        if (p == path.end() || *p != *b) return false;
    }
    return true;
}

std::expected<void, IdError> validate_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return std::unexpected(IdError::Length);
    if (id == "." || id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
        id.find("..") != std::string_view::npos)
        return std::unexpected(IdError::Content);
    return {};
}

namespace fs = std::filesystem;

namespace {

unsigned long long now_nanos() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return now.count() < 0 ? 0ULL
                           : static_cast<unsigned long long>(
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// Taken when the program is loaded (and again in a forked child): every temporary stamped before
// it belongs to another process, which can no longer be writing it.
unsigned long long g_process_start = now_nanos();
[[maybe_unused]] const bool g_fork_hook = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_process_start = now_nanos(); });
    return true;
}();

}  // namespace

std::optional<std::string_view> file_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

fs::path atomic_temp_path(const fs::path& path, unsigned long long nanos) {
    // std::filesystem's extension() differs ("a." gives "."), so the rule is spelled out here.
    std::string name = path.filename().string();
    std::string_view stem = name;
    if (auto ext = file_extension(name)) stem.remove_suffix(ext->size() + 1);
    return path.parent_path() / fmt::format("{}.tmp.{}", stem, nanos);
}

namespace {

// Moves the finished temporary file into place; without `replace` an existing target is left
// alone and the move fails with EEXIST.
int move_into_place(const fs::path& tmp, const fs::path& path, bool replace) {
    if (replace) return ::rename(tmp.c_str(), path.c_str());
#if defined(__APPLE__)
    return ::renamex_np(tmp.c_str(), path.c_str(), RENAME_EXCL);
#else
    return ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
#endif
}

// Flushes the folder's entries, so that a rename in it outlives a power loss. Best effort, like the
// file's own flush: the rename is done either way.
void sync_folder(const fs::path& dir) {
    auto fd = posix::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!fd) return;
    (void)posix::sync(*fd);
    (void)posix::close(*fd);
}

std::expected<void, std::error_code> write_private_file(const fs::path& path, std::string_view data,
                                                        bool replace) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(ec);
    }
    remove_stale_temps(path);
    fs::path tmp = atomic_temp_path(path, now_nanos());

    auto fd = posix::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (!fd) return std::unexpected(fd.error());
    auto fail = [&](std::error_code e) -> std::expected<void, std::error_code> {
        (void)posix::close(*fd);
        ::unlink(tmp.c_str());
        return std::unexpected(e);
    };
    // Exactly 0600 whatever the umask: never wider, and never too narrow for its owner to read.
    (void)::fchmod(*fd, 0600);
    if (auto w = posix::write_all(*fd, data); !w) return fail(w.error());
    // A failed flush is not fatal: the rename still gives readers a whole file, only durability
    // across a power loss is weaker.
    (void)posix::sync(*fd);
    if (auto c = posix::close(*fd); !c) {
        ::unlink(tmp.c_str());
        return std::unexpected(c.error());
    }
    if (move_into_place(tmp, path, replace) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(std::error_code(e, std::generic_category()));
    }
    sync_folder(path.parent_path());
    return {};
}

}  // namespace

std::expected<void, std::error_code> write_file_atomic(const fs::path& path,
                                                       std::string_view data) {
    return write_private_file(path, data, /*replace=*/true);
}

std::expected<void, std::error_code> write_file_exclusive(const fs::path& path,
                                                          std::string_view data) {
    return write_private_file(path, data, /*replace=*/false);
}

namespace {

// Whether `name` is "<prefix><stamp>" or "<prefix><pid>.<stamp>" (the form earlier versions of the
// cloud store left behind) with a decimal stamp from before this process started.
bool stale_temp_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    std::string_view rest = name.substr(prefix.size());
    if (auto dot = rest.find('.'); dot != std::string_view::npos) {
        std::string_view pid = rest.substr(0, dot);
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        rest.remove_prefix(dot + 1);
    }
    if (rest.empty()) return false;
    unsigned long long stamp = 0;
    const char* last = rest.data() + rest.size();
    auto [end, err] = std::from_chars(rest.data(), last, stamp);
    return err == std::errc() && end == last && stamp < g_process_start;
}

// Removes every entry of `dir` whose name passes `stale`.
template <class Pred>
void remove_matching(const fs::path& dir, Pred stale) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!stale(it->path().filename().string())) continue;
        std::error_code rm;
        fs::remove(it->path(), rm);
    }
}

}  // namespace

void remove_stale_temps(const fs::path& path) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // The temporary name without its stamp.
    std::string prefix = atomic_temp_path(path.filename(), 0).string();
    prefix.pop_back();
    remove_matching(dir, [&](const std::string& name) { return stale_temp_name(name, prefix); });
}

void remove_stale_temps_in(const fs::path& dir) {
    remove_matching(dir, [](const std::string& name) {
        auto at = name.rfind(".tmp.");
        return at != std::string::npos &&
               stale_temp_name(name, std::string_view(name).substr(0, at + 5));
    });
}

std::expected<fs::path, std::error_code> set_aside(const fs::path& path, long long unix_seconds) {
    const std::string base = path.string() + fmt::format(".bozuk-{}", unix_seconds);
    for (int n = 0;; ++n) {
        fs::path aside = n == 0 ? fs::path(base) : fs::path(fmt::format("{}.{}", base, n));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            struct stat st {};
            if (::lstat(aside.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                ::chmod(aside.c_str(), 0600);
            return aside;
        }
        if (errno == EINTR) {
            --n;
            continue;
        }
        if (errno != EEXIST || n >= 1000)
            return std::unexpected(std::error_code(errno, std::generic_category()));
    }
}

std::expected<std::string, std::error_code> read_file(const fs::path& path) {
    auto fd = posix::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!fd) return std::unexpected(fd.error());
    std::string out;
    auto r = posix::read_all(*fd, out);  // EISDIR for a folder
    (void)posix::close(*fd);             // read-only: nothing can be lost
    if (!r) return std::unexpected(r.error());
    return out;
}

std::string os_error_text(int errnum) {
    char buf[256];
    const char* text = strerror_r(errnum, buf, sizeof buf);  // GNU variant
    return fmt::format("{} (os error {})", text, errnum);
}

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return os_error_text(ec.value());
    return ec.message();
}

bool is_plain_component(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool has_no_nul(std::string_view path) {
    return path.find('\0') == std::string_view::npos;
}

std::expected<std::vector<fs::path>, std::error_code> visible_entries(const fs::path& dir,
                                                                      fs::file_type type) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.starts_with('.') || name.starts_with('_')) continue;
        std::error_code type_ec;
        auto st = it->symlink_status(type_ec);
        if (!type_ec && st.type() == type) out.push_back(it->path());
    }
    if (ec) return std::unexpected(ec);
    return out;
}

}  // namespace nuvak::util
