// The program's one layer over the POSIX file calls. Every open, read, write, flush and close of a
// file descriptor goes through here, so each call follows the same rules:
// - a call interrupted by a signal (EINTR) is made again;
// - a write that accepts nothing is an error (short_write()), never an endless loop;
// - close is called once. On Linux the descriptor is released even when close reports EINTR, and
//   calling it again could close a descriptor another thread has just been given, so EINTR from
//   close counts as success; every other close error (a late write error) is reported.
// Errors are the OS error as a std::error_code (generic category).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>
#include <system_error>

namespace nuvak::util::posix {

// open(2).
std::expected<int, std::error_code> open(const char* path, int flags, mode_t mode = 0);

// openat(2): `name` taken relative to the open folder `dir_fd`.
std::expected<int, std::error_code> openat(int dir_fd, const char* name, int flags,
                                           mode_t mode = 0);

// ftruncate(2).
std::expected<void, std::error_code> truncate(int fd, off_t length);

// One read(2) of at most `size` bytes; 0 is the end of the file.
std::expected<std::size_t, std::error_code> read_some(int fd, void* buf, std::size_t size);

// Appends to `out` (std::string or std::vector<std::uint8_t>) until the end of the file, or until
// limit + 1 bytes have been read (the caller decides whether that is too much). Reads go straight
// into `out`, so no other copy of the bytes is left behind.
template <class Bytes>
std::expected<void, std::error_code> read_all(
    int fd, Bytes& out, std::size_t limit = std::numeric_limits<std::size_t>::max());

// One write(2) of `data`: how many bytes it took, at least one unless `data` is empty. On a
// non-blocking descriptor that has no room the error is EAGAIN, reported at once (the caller
// waits for room its own way); a signal before any byte went out makes it again.
std::expected<std::size_t, std::error_code> write_some(int fd, std::string_view data);

// Writes all of `data`.
std::expected<void, std::error_code> write_all(int fd, std::string_view data);

// fsync(2): the written bytes are on the disk.
std::expected<void, std::error_code> sync(int fd);

// close(2), with the EINTR rule above.
std::expected<void, std::error_code> close(int fd);

// The error of a write that accepted nothing.
std::error_code short_write();

template <class Bytes>
std::expected<void, std::error_code> read_all(int fd, Bytes& out, std::size_t limit) {
    constexpr std::size_t kChunk = 16384;
    std::size_t read_total = 0;
    while (read_total <= limit) {
        // Never past limit + 1 bytes: a caller that reserved that much sees no reallocation.
        const std::size_t want = limit - read_total < kChunk ? limit - read_total + 1 : kChunk;
        const std::size_t at = out.size();
        out.resize(at + want);
        auto n = read_some(fd, out.data() + at, want);
        out.resize(at + (n ? *n : 0));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        read_total += *n;
    }
    return {};
}

}  // namespace nuvak::util::posix
