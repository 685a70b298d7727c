#include "util/fs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "util/posix.hpp"

namespace nuvak::util {

namespace fs = std::filesystem;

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

std::expected<void, std::error_code> write_private_file(const fs::path& path, std::string_view data,
                                                        bool replace) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(ec);
    }
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = now.count() < 0
                     ? 0ULL
                     : static_cast<unsigned long long>(
                           std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    fs::path tmp = atomic_temp_path(path, nanos);

    auto fd = posix::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (!fd) return std::unexpected(fd.error());
    auto fail = [&](std::error_code e) -> std::expected<void, std::error_code> {
        (void)posix::close(*fd);
        ::unlink(tmp.c_str());
        return std::unexpected(e);
    };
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

}  // namespace nuvak::util
