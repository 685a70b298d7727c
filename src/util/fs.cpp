#include "util/fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

namespace nuvak::util {

namespace fs = std::filesystem;

fs::path atomic_temp_path(const fs::path& path, unsigned long long nanos) {
    std::string name = path.filename().string();
    std::string stem = name;
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) stem = name.substr(0, dot);
    return path.parent_path() / fmt::format("{}.tmp.{}", stem, nanos);
}

std::expected<void, std::error_code> write_file_atomic(const fs::path& path, std::string_view data) {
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

    int fd;
    do {
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));

    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return std::unexpected(std::error_code(e, std::generic_category()));
        }
        if (n == 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return std::unexpected(std::make_error_code(std::errc::io_error));
        }
        off += static_cast<size_t>(n);
    }
    // A file that did not reach the disk must not replace the old one.
    int synced;
    while ((synced = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    int error = synced != 0 ? errno : 0;
    if (::close(fd) != 0 && errno != EINTR && error == 0) error = errno;
    if (error != 0) {
        ::unlink(tmp.c_str());
        return std::unexpected(std::error_code(error, std::generic_category()));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(std::error_code(e, std::generic_category()));
    }
    return {};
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

bool has_no_nul(std::string_view path) { return path.find('\0') == std::string_view::npos; }

}  // namespace nuvak::util
