#include "util/posix.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace nuvak::util {
namespace {

std::atomic<int> g_signals{0};

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

TEST(Posix, WholeFilesInAndOut) {
    testing::TempDir dir;
    const auto path = dir / "data.bin";
    std::string big(40000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);

    auto fd = posix::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_TRUE(fd) << fd.error().message();
    ASSERT_TRUE(posix::write_all(*fd, big));
    EXPECT_TRUE(posix::sync(*fd));
    EXPECT_TRUE(posix::close(*fd));

    auto in = posix::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(in);
    std::string text;
    ASSERT_TRUE(posix::read_all(*in, text));
    EXPECT_EQ(text, big);
    ASSERT_TRUE(posix::close(*in));

    // Reading into a byte vector stops one byte past the limit; what was read is kept.
    in = posix::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(in);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(posix::read_all(*in, bytes, 100));
    EXPECT_EQ(bytes.size(), 101u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), big.substr(0, bytes.size()));
    ASSERT_TRUE(posix::close(*in));
}

TEST(Posix, FailuresAreTheOsError) {
    testing::TempDir dir;
    auto missing = posix::open((dir / "none").c_str(), O_RDONLY);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::generic_category()));
    auto exists = posix::open(dir.path().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().value(), EEXIST);

    auto folder = posix::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(folder);
    std::string out;
    auto read = posix::read_all(*folder, out);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().value(), EISDIR);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(posix::close(*folder));

    // Closing twice: the second close names the bad descriptor.
    auto closed = posix::close(*folder);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().value(), EBADF);

    Pipe pipe;
    auto to_read_end = posix::write_all(pipe.read, "x");
    ASSERT_FALSE(to_read_end);
    EXPECT_EQ(to_read_end.error().value(), EBADF);

    EXPECT_EQ(os_error_text(posix::short_write()), "failed to write whole buffer");
    EXPECT_NE(posix::short_write(), std::error_code(EIO, std::generic_category()));
}

TEST(Posix, WritesLargerThanThePipeArriveWhole) {
    Pipe pipe;
    const std::string data(1 << 20, 'k');
    std::string got;
    std::thread reader([&] { ASSERT_TRUE(posix::read_all(pipe.read, got)); });
    EXPECT_TRUE(posix::write_all(pipe.write, data));
    EXPECT_TRUE(posix::close(pipe.write));
    pipe.write = -1;
    reader.join();
    EXPECT_EQ(got, data);
}

TEST(Posix, AReadInterruptedBySignalsIsMadeAgain) {
    // No SA_RESTART: a signal that arrives during read(2) ends it with EINTR.
    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = [](int) { g_signals.fetch_add(1); };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);

    Pipe pipe;
    std::expected<std::size_t, std::error_code> result = 0;
    char buf[8] = {};
    std::thread reader([&] { result = posix::read_some(pipe.read, buf, sizeof buf); });
    // The handler runs on the reader, which is blocked in read until the byte comes.
    while (g_signals.load() < 50) ::pthread_kill(reader.native_handle(), SIGUSR1);
    ASSERT_EQ(::write(pipe.write, "z", 1), 1);
    reader.join();
    ::sigaction(SIGUSR1, &old, nullptr);

    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, 1u);
    EXPECT_EQ(buf[0], 'z');
}

}  // namespace
}  // namespace nuvak::util
