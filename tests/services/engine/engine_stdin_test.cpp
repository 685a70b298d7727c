// The engine's input writer on a pipe whose reading end the test holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <map>
#include <thread>

#include "services/engine/sidecar.hpp"
#include "support/engine_fixture.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

using namespace std::chrono_literals;

// Both ends are close-on-exec; the test keeps read_end, either to see exactly what the writer sent
// or to close it early.
struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_end = process::UniqueFd(fds[0]);
        write_end = process::UniqueFd(fds[1]);
    }
    // Everything written until the writer closes its end.
    std::string drain() {
        std::string all;
        char buf[65536];
        for (;;) {
            // EINTR is retried; end of stream or any other error ends the loop, so drain returns
            // only once every write end is closed.
            ssize_t n = ::read(read_end.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return all;
            all.append(buf, static_cast<std::size_t>(n));
        }
    }
    process::UniqueFd read_end, write_end;
};

// A request as the writer sees it: it records the error its line failed with.
struct Waiter : ReplyWaiter {
    // Fulfilled when the writer reports that this request's line failed.
    std::promise<boost::system::error_code> failed;
    void write_failed(boost::system::error_code ec) override { failed.set_value(ec); }
};

std::shared_ptr<Waiter> waiter() {
    return std::make_shared<Waiter>();
}

// Eight threads each send 200 lines of 1000 + (n % 7) * 3000 bytes, for example n = 3 gives 10000,
// far above what one pipe write keeps together; the reader checks that each line arrives whole and
// that each thread's numbers run in order.
TEST(EngineStdin, LinesFromManyThreadsArriveWholeAndInTheirOwnOrder) {
    testing::TestApp app;
    Pipe pipe;
    auto in = std::make_shared<EngineStdin>(app.runtime().executor(), std::move(pipe.write_end));
    std::thread reader([&] {
        auto all = pipe.drain();
        std::map<int, int> next;  // per writer thread, the next line number
        std::size_t lines = 0;
        for (std::size_t at = 0; at < all.size();) {
            auto nl = all.find('\n', at);
            ASSERT_NE(nl, std::string::npos);
            auto line = all.substr(at, nl - at);
            int t = 0, n = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%d:%d:", &t, &n), 2) << line.substr(0, 40);
            EXPECT_EQ(n, next[t]++);
            EXPECT_EQ(line.size(), static_cast<std::size_t>(1000 + n % 7 * 3000));
            at = nl + 1;
            ++lines;
        }
        EXPECT_EQ(lines, 8u * 200u);
    });
    std::vector<std::thread> writers;
    std::vector<std::shared_ptr<Waiter>> replies;
    std::mutex m;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            for (int n = 0; n < 200; ++n) {
                auto head = std::to_string(t) + ":" + std::to_string(n) + ":";
                // The head counts toward the length, so the padding is the total minus
                // head.size().
                auto line = head + std::string(1000 + n % 7 * 3000 - head.size(), 'x') + "\n";
                auto reply = waiter();
                {
                    std::lock_guard l(m);
                    replies.push_back(reply);
                }
                ASSERT_TRUE(in->enqueue(std::move(line), reply));
            }
        });
    }
    for (auto& w : writers) w.join();
    // Closing only once the backlog is empty keeps queued lines from being cut off; the close then
    // gives the reader its end of stream.
    ASSERT_TRUE(testing::eventually([&] { return in->backlog() == 0; }));
    in->close();
    reader.join();
}

TEST(EngineStdin, AWithdrawnLineNeverGoesOutAndABegunOneGoesOutWhole) {
    testing::TestApp app;
    Pipe pipe;
    auto in = std::make_shared<EngineStdin>(app.runtime().executor(), std::move(pipe.write_end));
    // Bigger than the pipe: its write begins and waits for the reader.
    const std::string first = std::string(200000, 'a') + "\n";
    auto a = waiter(), b = waiter(), c = waiter();
    ASSERT_TRUE(in->enqueue(first, a));  // its write begins at once
    ASSERT_TRUE(in->enqueue("second\n", b));
    ASSERT_TRUE(in->enqueue("third\n", c));
    // Withdrawing drops a line that has not been started, while a line already being written is
    // finished, so the stream never holds half a line.
    in->withdraw(b.get());
    in->withdraw(a.get());  // begun: stays
    std::string got;
    std::thread reader([&] { got = pipe.drain(); });
    ASSERT_TRUE(testing::eventually([&] { return in->backlog() == 0; }));
    in->close();
    reader.join();
    EXPECT_EQ(got, first + "third\n");
}

TEST(EngineStdin, AFailedWriteFailsItsLinesAndEveryLaterOne) {
    std::signal(SIGPIPE, SIG_IGN);
    testing::TestApp app;
    Pipe pipe;
    auto in = std::make_shared<EngineStdin>(app.runtime().executor(), std::move(pipe.write_end));
    // With the read end closed, the first write fails with EPIPE; SIGPIPE is ignored above, so the
    // process survives.
    pipe.read_end.reset();
    auto reply = waiter();
    ASSERT_TRUE(in->enqueue("ping\n", reply));
    EXPECT_EQ(reply->failed.get_future().get().value(), EPIPE);
    // After the failure the input stays failed, and a later enqueue returns the OS error text
    // instead of queuing.
    EXPECT_EQ(in->enqueue("later\n", waiter()).error(), "Broken pipe (os error 32)");
}

TEST(EngineStdin, AClosedInputTakesNoLines) {
    testing::TestApp app;
    Pipe pipe;
    auto in = std::make_shared<EngineStdin>(app.runtime().executor(), std::move(pipe.write_end));
    // The pipe's write end now lives only in EngineStdin, so drain returns at once with nothing
    // after close.
    in->close();
    EXPECT_FALSE(in->enqueue("ping\n", waiter()));
    EXPECT_EQ(pipe.drain(), "");
}

}  // namespace
}  // namespace nuvak
