// Reading a child's output line by line, on a real pipe.
#include "services/engine/line_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "services/engine/child_process.hpp"
#include "support/engine_fixture.hpp"

namespace nuvak {
namespace {

struct Read {
    std::vector<std::string> lines;
    std::vector<std::size_t> overlong;  // what each call of the callback was given
    std::vector<std::string> starts;    // and the start of each dropped line
};

// Writes `text` into a pipe from a thread of its own and reads it back with a LineReader.
Read read_all(const std::string& text, std::size_t max_line = process::kMaxLineBytes) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::thread writer([fd = fds[1], &text] {
        (void)process::write_all(fd, text);
        ::close(fd);
    });
    Runtime rt(1, 1);
    Read r;
    testing::run_task(rt, [](int fd, std::size_t max, Read& out) -> Task<void> {
        asio::posix::stream_descriptor in(co_await asio::this_coro::executor, fd);
        process::LineReader reader(
            in,
            [&out](std::size_t n, std::string_view start) {
                out.overlong.push_back(n);
                out.starts.emplace_back(start);
            },
            max);
        while (auto line = co_await reader.next()) out.lines.push_back(std::move(*line));
    }(fds[0], max_line, r));
    writer.join();
    return r;
}

TEST(LineReader, SplitsLinesAndDropsTooLongOnes) {
    struct Case {
        std::string name, text;
        std::vector<std::string> lines;
        std::size_t dropped;
    };
    const std::string at_limit(16, 'a');
    const std::vector<Case> cases = {
        {"plain", "a\nb\r\n\nc", {"a", "b", "", "c"}, 0},
        {"at the limit", at_limit + "\nz\n", {at_limit, "z"}, 0},
        {"one over", at_limit + "b\nz\n", {"z"}, 1},
        {"long across chunks",
         std::string(50000, 'x') + "\nz\n" + std::string(30000, 'y') + "\nw",
         {"z", "w"},
         2},
        {"long at the end without a line end", "z\n" + std::string(20000, 'x'), {"z"}, 1},
    };
    for (const auto& c : cases) {
        auto r = read_all(c.text, 16);
        EXPECT_EQ(r.lines, c.lines) << c.name;
        EXPECT_EQ(r.overlong.size(), c.dropped) << c.name;
    }
}

// A dropped line hands on its start, and only that: within one read and across reads.
TEST(LineReader, ADroppedLineHandsOnItsStart) {
    const std::string head = "{\"id\":\"abc\",";
    for (std::size_t length : {std::size_t{40}, std::size_t{5000}, std::size_t{50000}}) {
        auto r = read_all(head + std::string(length, 'x') + "\nz\n", 32);
        EXPECT_EQ(r.lines, std::vector<std::string>{"z"}) << length;
        ASSERT_EQ(r.starts.size(), 1u) << length;
        EXPECT_EQ(r.starts[0], (head + std::string(length, 'x')).substr(0, 128)) << length;
    }
}

// The real limit: a line of 64 MiB and more is dropped once it passes the limit, and the lines
// after its end are read as usual.
TEST(LineReader, ALineBeyondSixtyFourMebibytesIsDroppedAndReadingResumes) {
    std::string text = "{\"type\":\"before\"}\n";
    text += std::string(process::kMaxLineBytes + (1 << 20), 'x');
    text += "\n{\"type\":\"after\"}\n";
    auto r = read_all(text);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"{\"type\":\"before\"}", "{\"type\":\"after\"}"}));
    ASSERT_EQ(r.overlong.size(), 1u);
    EXPECT_GT(r.overlong[0], process::kMaxLineBytes);
    EXPECT_LE(r.overlong[0], process::kMaxLineBytes + 8192);
}

}  // namespace
}  // namespace nuvak
