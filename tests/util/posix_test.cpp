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

// One write to a non-blocking pipe with too little room is cut short and says how much it took;
// a write to the full pipe reports EAGAIN at once, and the reader gets exactly the bytes counted.
TEST(Posix, OneWriteToAFullPipeSaysHowMuchWentOut) {
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.write, F_SETFL, ::fcntl(pipe.write, F_GETFL) | O_NONBLOCK), 0);
    const int capacity = ::fcntl(pipe.write, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    std::string data(static_cast<std::size_t>(capacity), '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);

    // One byte in the pipe: a whole pipe's worth no longer fits.
    ASSERT_EQ(posix::write_some(pipe.write, "#"), 1u);
    auto first = posix::write_some(pipe.write, data);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_GT(*first, 0u);
    EXPECT_LT(*first, data.size());

    std::string_view rest = std::string_view(data).substr(*first);
    for (;;) {
        auto n = posix::write_some(pipe.write, rest);
        if (!n) {
            EXPECT_EQ(n.error(), std::errc::resource_unavailable_try_again) << n.error().message();
            break;
        }
        ASSERT_GT(*n, 0u);
        rest.remove_prefix(*n);
        ASSERT_FALSE(rest.empty()) << "a full pipe took more than it holds";
    }
    // Still full: asked again, the answer is the same, not a wait.
    auto again = posix::write_some(pipe.write, "x");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), std::errc::resource_unavailable_try_again);
    EXPECT_EQ(posix::write_some(pipe.write, ""), 0u);

    EXPECT_TRUE(posix::close(pipe.write));
    pipe.write = -1;
    std::string got;
    ASSERT_TRUE(posix::read_all(pipe.read, got));
    EXPECT_EQ(got, "#" + data.substr(0, data.size() - rest.size()));
}

// The thread's scheduler state as /proc tells it: 'S' while it sleeps in a system call.
char thread_state(pid_t tid) {
    std::string stat;
    const auto path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    auto fd = posix::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!fd || !posix::read_all(*fd, stat)) return '?';
    (void)posix::close(*fd);
    // "tid (name) state ...": the name may hold spaces, so the state follows the last ')'.
    auto at = stat.rfind(')');
    return at == std::string::npos || at + 2 >= stat.size() ? '?' : stat[at + 2];
}

// A write blocked on a full pipe and interrupted by signals before any byte went out is made
// again, and ends once the reader makes room.
TEST(Posix, AWriteInterruptedBySignalsIsMadeAgain) {
    // No SA_RESTART: a signal that arrives during write(2) ends it with EINTR.
    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = [](int) { g_signals.fetch_add(1); };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    g_signals.store(0);

    Pipe pipe;
    const int capacity = ::fcntl(pipe.write, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    ASSERT_TRUE(posix::write_all(pipe.write, std::string(static_cast<std::size_t>(capacity), 'f')));

    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::expected<std::size_t, std::error_code> result = 0;
    std::thread writer([&] {
        tid.store(::gettid());
        result = posix::write_some(pipe.write, "z");
        done.store(true);
    });
    while (tid.load() == 0) std::this_thread::yield();
    // Each signal is sent while the writer sleeps in write(2), so each one interrupts it.
    // A write that gave up at the first one has ended: nothing is left to interrupt.
    for (int sent = 0; sent < 20 && !done.load(); ++sent) {
        while (!done.load() && thread_state(tid.load()) != 'S') std::this_thread::yield();
        if (done.load()) break;
        ::pthread_kill(writer.native_handle(), SIGUSR1);
        while (g_signals.load() <= sent) std::this_thread::yield();
    }
    std::string drained(static_cast<std::size_t>(capacity), '\0');
    std::size_t taken = 0;
    while (taken < drained.size()) {
        auto n = posix::read_some(pipe.read, drained.data() + taken, drained.size() - taken);
        ASSERT_TRUE(n);
        taken += *n;
    }
    writer.join();
    ::sigaction(SIGUSR1, &old, nullptr);

    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, 1u);
    char last = 0;
    ASSERT_EQ(posix::read_some(pipe.read, &last, 1), 1u);
    EXPECT_EQ(last, 'z');
}

}  // namespace
}  // namespace nuvak::util
