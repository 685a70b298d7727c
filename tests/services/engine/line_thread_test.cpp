// Reading a pipe line by line on a thread of its own: every line is handed on once and in order on
// that thread, lines in pieces included; the stream's end is told once, and nothing after stop().
#include "services/engine/line_thread.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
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
};

TEST(LineThread, HandsOnEveryLineInOrderOnItsOwnThread) {
    Reading r;
    std::vector<std::string> expected;
    for (int k = 0; k < 50; ++k) {
        const auto line = "r" + std::to_string(k);
        r.write("r");
        r.write(line.substr(1) + "\n");
        expected.push_back(line);
    }
    ASSERT_TRUE(eventually([&] { return r.seen.has("r49"); }));
    EXPECT_EQ(r.seen.snapshot(), expected);
    const auto reader = r.seen.reader_of("r0");
    EXPECT_NE(reader, std::this_thread::get_id());
    std::lock_guard l(r.seen.mutex);
    for (const auto& id : r.seen.readers) EXPECT_EQ(id, reader);
}

// Whatever ends the reading (the end of the stream, or stop()), the end is told once, and never
// after stop(); nothing is handed on after stop().
TEST(LineThread, TheEndIsToldOnceAndNothingAfterStop) {
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "end");
        Reading r;
        r.write("r1\n");
        ASSERT_TRUE(eventually([&] { return r.seen.has("r1"); }));
        if (stop) {
            r.thread->stop();
            r.write("late\n");
        } else {
            r.out.reset();
        }
        EXPECT_TRUE(eventually([&] { return r.thread->finished(); }));
        EXPECT_FALSE(r.seen.has("late"));
        std::lock_guard l(r.seen.mutex);
        EXPECT_EQ(r.seen.ends.size(), stop ? 0u : 1u);
    }
}

}  // namespace
}  // namespace nuvak
