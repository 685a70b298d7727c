// Reading a pipe line by line on a thread of its own, and threads that wait for a line reading it
// themselves: every line is handed on once and in order, whichever thread reads it; the role of
// reader passes from the pipe's thread to a waiting thread and back; the stream's end and stop()
// end every wait.
#include "services/engine/line_thread.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "services/engine/child_process.hpp"
#include "support/engine_fixture.hpp"

namespace nuvak {
namespace {

using testing::eventually;

struct Pipe {
    process::UniqueFd read, write;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read = process::UniqueFd(fds[0]);
        write = process::UniqueFd(fds[1]);
    }
};

// What the handlers saw, and on which thread.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::thread::id> readers;
    std::vector<std::thread::id> ends;

    std::vector<std::string> snapshot() {
        std::lock_guard l(mutex);
        return lines;
    }
    bool has(const std::string& line) {
        std::lock_guard l(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::thread::id reader_of(const std::string& line) {
        std::lock_guard l(mutex);
        auto it = std::find(lines.begin(), lines.end(), line);
        return it == lines.end() ? std::thread::id{} : readers[it - lines.begin()];
    }
};

// Every line but "event" answers a waiting thread, as a reply does.
struct Reading {
    Pipe pipe;
    Seen seen;
    process::UniqueFd out = std::move(pipe.write);
    std::shared_ptr<process::LineThread> thread;

    Reading() {
        process::LineThread::Handlers handlers;
        handlers.line = [this](std::string& line) {
            std::lock_guard l(seen.mutex);
            seen.lines.push_back(line);
            seen.readers.push_back(std::this_thread::get_id());
            return line != "event";
        };
        handlers.end = [this] {
            std::lock_guard l(seen.mutex);
            seen.ends.push_back(std::this_thread::get_id());
        };
        auto started =
            process::LineThread::start(std::move(pipe.read), std::move(handlers), "test-lines");
        if (!started) throw std::runtime_error("cannot start the thread");
        thread = *started;
    }
    void write(const std::string& text) { ASSERT_TRUE(process::write_all(out.get(), text)); }
    // Waits on this thread until `line` was handed on.
    void wait_for(const std::string& line) {
        thread->wait_reading([&] { return seen.has(line); });
    }
};

// The first answer finds the pipe's thread reading. It leaves the role once it answered a line
// that a thread waits for, so a thread that waits again and again soon reads its answers itself,
// lines that come in pieces included; once nobody holds the role, the pipe's thread takes it back
// and hands on lines nobody waits for.
TEST(LineThread, AWaitingThreadSoonReadsItsAnswersItselfAndThePipesThreadTakesTheRoleBack) {
    Reading r;
    const auto me = std::this_thread::get_id();
    r.write("r1\n");
    r.wait_for("r1");
    const auto pipe_thread = r.seen.reader_of("r1");
    EXPECT_NE(pipe_thread, me);

    std::vector<std::string> expected = {"r1"};
    bool read_here = false;
    for (int k = 2; k < 200 && !read_here; ++k) {
        const auto line = "r" + std::to_string(k);
        std::thread writer([&] {
            r.write("r");
            r.write(line.substr(1) + "\n");
        });
        r.wait_for(line);
        writer.join();
        expected.push_back(line);
        read_here = r.seen.reader_of(line) == me;
    }
    EXPECT_TRUE(read_here);

    r.write("event\n");
    ASSERT_TRUE(eventually([&] { return r.seen.has("event"); }));
    EXPECT_EQ(r.seen.reader_of("event"), pipe_thread);
    expected.push_back("event");
    EXPECT_EQ(r.seen.snapshot(), expected);
}

// Several threads wait at once, each for its own line, the lines coming in reverse order: each
// returns once its own line came, every line is handed on once.
TEST(LineThread, ManyWaitingThreadsEachReturnOnceTheirLineCame) {
    Reading r;
    constexpr int kWaiters = 8;
    std::vector<std::thread> waiters;
    std::atomic<int> returned{0};
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&, i] {
            r.wait_for("r" + std::to_string(i));
            EXPECT_TRUE(r.seen.has("r" + std::to_string(i)));
            ++returned;
        });
    for (int i = kWaiters - 1; i >= 0; --i) r.write("r" + std::to_string(i) + "\n");
    for (auto& w : waiters) w.join();
    EXPECT_EQ(returned.load(), kWaiters);
    auto lines = r.seen.snapshot();
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kWaiters));
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());
}

// Whatever ends the stream while a thread waits (the end, or stop()), the wait returns without its
// line; the end is told once, and never after stop(); nothing is handed on after stop().
TEST(LineThread, TheEndOrStopEndsAWaitThatReads) {
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "end");
        Reading r;
        // One answer first, so that the waiting thread holds the role when the end comes.
        r.write("r1\n");
        r.wait_for("r1");
        std::atomic<bool> returned{false};
        std::thread waiter([&] {
            r.wait_for("never");
            returned = true;
        });
        r.write("event\n");
        ASSERT_TRUE(eventually([&] { return r.seen.has("event"); }));
        if (stop) {
            r.thread->stop();
            r.write("late\n");
        } else {
            r.out.reset();
        }
        waiter.join();
        EXPECT_TRUE(returned.load());
        EXPECT_TRUE(eventually([&] { return r.thread->finished(); }));
        EXPECT_FALSE(r.seen.has("late"));
        std::lock_guard l(r.seen.mutex);
        EXPECT_EQ(r.seen.ends.size(), stop ? 0u : 1u);
    }
}

// A wait that reads, asleep in the pipe, returns when another thread makes its condition true and
// says so (a request timed out elsewhere).
TEST(LineThread, AWaitThatReadsEndsWhenItsConditionIsMetElsewhere) {
    Reading r;
    r.write("r1\n");
    r.wait_for("r1");
    std::atomic<bool> timed_out{false};
    std::thread elsewhere([&] {
        // Once the waiting thread reads (it handed on the event line).
        EXPECT_TRUE(eventually([&] { return r.seen.has("event"); }));
        timed_out = true;
        r.thread->wake_waiters();
    });
    r.write("event\n");
    r.thread->wait_reading([&] { return timed_out.load(); });
    elsewhere.join();
    EXPECT_TRUE(timed_out.load());
    EXPECT_FALSE(r.thread->finished());
}

}  // namespace
}  // namespace nuvak
