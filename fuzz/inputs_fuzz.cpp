// Fuzz target for the readers of outside input: the strict JSON reader, the engine's line reader
// and the RFC 3339 reader. Each input goes through all three, and each reader's answer is checked
// against what it promises, not only for crashes:
//   - a document the strict reader accepts is no deeper than its limit, and its serialisation
//     reads back to the same value;
//   - a time the RFC 3339 reader accepts prints and reads back to the same instant;
//   - the line reader, fed the input through a real pipe, answers exactly the input's lines.
//
// `make test` runs it for a few seconds over fuzz/seeds; run it longer by hand, e.g.
//   build/debug/nuvak-fuzz -max_total_time=3600 build/debug/fuzz-corpus fuzz/seeds
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "services/engine/line_reader.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace {

using namespace nuvak;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

std::size_t depth_of(const json& v) {
    std::size_t deepest = 0;
    std::vector<std::pair<const json*, std::size_t>> pending{{&v, 1}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth);
        for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

void strict_reader(std::string_view text) {
    auto value = util::parse_strict(text);
    if (!value) {
        if (value.error().empty()) fail("a refusal without a text");
        return;
    }
    if (depth_of(*value) > util::kMaxJsonDepth) fail("a document deeper than the limit");
    auto again = util::parse_strict(util::dump_safe(*value));
    if (!again || *again != *value) fail("a document that does not read back");
}

void rfc3339_reader(std::string_view text) {
    auto t = util::parse_rfc3339(text);
    if (!t) return;
    auto back = util::parse_rfc3339(util::rfc3339_auto_z(*t));
    if (!back || *back != *t) fail("a time that does not read back");
}

// The lines the reader must answer: split at "\n", one "\r" before it dropped, a last line without
// "\n" kept.
std::vector<std::string> expected_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
    }
    return lines;
}

void line_reader(std::string_view text) {
    // Everything fits the pipe, so it is written before the reader starts.
    if (text.size() > 60'000) text = text.substr(0, 60'000);
    int fds[2];
    if (::pipe(fds) != 0) fail("no pipe");
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
        if (n <= 0) fail("pipe write");
        done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);

    asio::io_context io;
    asio::posix::stream_descriptor fd(io, fds[0]);
    std::vector<std::string> lines;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
            process::LineReader reader(fd);
            while (auto line = co_await reader.next()) {
                (void)util::parse_strict(*line);  // what the engine bridge does with each line
                lines.push_back(std::move(*line));
            }
        },
        asio::detached);
    io.run();
    if (lines != expected_lines(text)) fail("the line reader's lines differ from the input's");
}

}  // namespace

// Coverage for the fuzzer: the compiler calls this at every edge of the instrumented sources, and
// the edge's address is counted in the section the fuzzer reads as extra counters. (The fuzzer's
// own trace-pc handler only refuses to run; this one is linked in its place.)
__attribute__((section("__libfuzzer_extra_counters"))) std::uint8_t g_edge_counters[1 << 16];

extern "C" __attribute__((no_sanitize_coverage, no_sanitize_address)) void
__sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    ++g_edge_counters[(pc ^ (pc >> 16)) & 0xFFFF];
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    strict_reader(text);
    rfc3339_reader(text);
    line_reader(text);
    return 0;
}
