/*
 * Wraps open, openat, ftruncate, read, write, fsync and close so that each one retries on EINTR
 * and reports a failure as an std::error_code in the generic category, built from errno. write_all
 * calls write_some repeatedly, dropping what was taken from the front of the view until it is
 * empty; a write that takes zero bytes becomes short_write instead of a retry.
 */
#include "util/posix.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace nuvak::util::posix {

namespace {

std::error_code last_error() {
    // Must run right after the failing call, before anything else can change errno.
    return {errno, std::generic_category()};
}

class ShortWriteCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "short write"; }
    std::string message(int) const override { return "failed to write whole buffer"; }
};

}  // namespace

std::error_code short_write() {
    // A function-local static gives one category object for the whole run; error_code compares
    // categories by identity, so every call returns an equal code.
    static const ShortWriteCategory category;
    return {1, category};
}

std::expected<int, std::error_code> open(const char* path, int flags, mode_t mode) {
    for (;;) {
        int fd = ::open(path, flags, mode);
        if (fd >= 0) return fd;
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<int, std::error_code> openat(int dir_fd, const char* name, int flags, mode_t mode) {
    for (;;) {
        int fd = ::openat(dir_fd, name, flags, mode);
        if (fd >= 0) return fd;
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<void, std::error_code> truncate(int fd, off_t length) {
    for (;;) {
        if (::ftruncate(fd, length) == 0) return {};
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<std::size_t, std::error_code> read_some(int fd, void* buf, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buf, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<std::size_t, std::error_code> write_some(int fd, std::string_view data) {
    // Returning early keeps a zero-length write from reporting 0, which would be taken for a short
    // write.
    if (data.empty()) return 0;
    for (;;) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) return std::unexpected(short_write());
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<void, std::error_code> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = write_some(fd, data);
        if (!n) return std::unexpected(n.error());
        data.remove_prefix(*n);
    }
    return {};
}

// Retries only on EINTR; F_FULLFSYNC is used wherever the platform defines it.
std::expected<void, std::error_code> sync(int fd) {
#if defined(F_FULLFSYNC)
    // Plain fsync leaves the bytes in the drive's cache here; only this reaches the medium.
    while (::fcntl(fd, F_FULLFSYNC) != 0)
#else
    while (::fsync(fd) != 0)
#endif
        if (errno != EINTR) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> close(int fd) {
    // EINTR from close is not retried and counts as success.
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
    return {};
}

}  // namespace nuvak::util::posix
