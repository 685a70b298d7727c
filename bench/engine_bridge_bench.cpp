// What the engine bridge costs. Needs the staged resources beside the program (the build's
// resources/ folder, found the way the self-test finds them).
//
// Both sides of the comparison talk to the same Node echo script, which writes every line it
// reads back unchanged (a request line read back is a reply to it: it carries the id and a type
// other than "error"), so what differs is only the C++ side:
// - BM_EchoBaseline/N: N request lines in flight, written with one write() per line and read
//   back by one read loop on this thread: the plain way to drive a line protocol.
// - BM_BridgeRoundTrip/N: N "ping" requests through the bridge to the same script, each a task of
//   its own on the runtime, as a command's request is (awaited with send_engine_request, completed
//   on the runtime from the bridge's reader); this thread waits for the last, as the baseline's
//   waits on its read. Reports round trips per second and "x_baseline": the bridge's throughput as
//   a multiple of the baseline's with as many lines in flight (goal: at least 0.7 at 1 and 16, 0.5
//   at 256). Both report "switches_per_round_trip": the thread switches of this process (every
//   thread, voluntary or not; the script's own are the same on both sides and not counted) per
//   round trip.
// - BM_PendingRequestsMemory: heap held by the bridge while 10,000 requests wait for replies
//   (the map entries, reply channels and the waiting tasks), per request and in total.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <stdexcept>
#include <vector>

#include "bench_main.hpp"
#include "core/runtime.hpp"
#include "services/engine/child_process.hpp"
#include "services/engine/engine_startup.hpp"
#include "services/engine/sidecar.hpp"

namespace nuvak {
namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path resources() {
    auto dir = find_resource_dir(ResourceBases::current(false), /*log_failure=*/false);
    if (!dir) throw std::runtime_error("no staged engine resources beside this program");
    return *dir;
}

constexpr const char* kEchoScript =
    "require('readline').createInterface({input: process.stdin, crlfDelay: Infinity})"
    ".on('line', (l) => process.stdout.write(l + '\\n'));";

// An engine behind a bridge of its own: the stand-in with its fault knobs `scenario`, or (with
// `echo`) the echo script.
struct Engine {
    explicit Engine(const char* scenario = "{}", bool echo = false) {
        ::setenv("NUVAK_STANDIN_SCENARIO", scenario, 1);
        auto dir = resources();
        std::vector<std::string> arguments = {(dir / engine_files::kScript).string()};
        if (echo) arguments = {"-e", kEchoScript};
        SpawnConfig config{(dir / engine_files::kNode).string(), std::move(arguments),
                           engine_environment(dir, false, std::nullopt), nullptr};
        auto started = runtime.block_on(spawn_engine(svc, std::move(config)));
        if (!started) throw std::runtime_error(format_sidecar_error(started.error()));
        ::unsetenv("NUVAK_STANDIN_SCENARIO");
        // A first answer: the engine is up and reading.
        if (!ask(echo ? "ping" : "standin.state").get())
            throw std::runtime_error("the engine does not answer");
    }
    ~Engine() {
        if (auto child = svc->child()) runtime.block_on(child->kill_and_wait());
        runtime.shutdown();
    }

    std::future<std::expected<ordered_json, SidecarError>> ask(std::string type) {
        return asio::co_spawn(runtime.io(),
                              send_engine_request(svc, std::move(type), std::nullopt, std::nullopt),
                              asio::use_future);
    }

    std::size_t pending() { return svc->pending_requests(); }

    Runtime runtime;
    std::shared_ptr<SidecarService> svc = std::make_shared<SidecarService>();
};

std::map<std::int64_t, double> g_baseline_ns;  // per round trip, by lines in flight

// Thread switches of this process so far, all its threads together.
double switches() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

void BM_EchoBaseline(benchmark::State& state) {
    auto dir = resources();
    process::SpawnSpec spec{(dir / engine_files::kNode).string(), {"-e", kEchoScript}, {}};
    spec.err = process::StdioMode::Inherit;
    auto echo = process::spawn(spec);
    if (!echo) {
        state.SkipWithError("cannot start node");
        return;
    }
    // The same shape of line as a bridge request.
    const std::string line = R"({"id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","type":"ping"})"
                             "\n";
    std::string buffer;
    char chunk[8192];
    const auto in_flight = static_cast<std::size_t>(state.range(0));
    // A first round trip: the script is up and reading, as the bridge's engine is when timed.
    if (!process::write_all(echo->in.get(), line)) {
        state.SkipWithError("write failed");
        return;
    }
    while (buffer.find('\n') == std::string::npos) {
        ssize_t n = ::read(echo->out.get(), chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    buffer.clear();
    const double switches0 = switches();
    auto t0 = Clock::now();
    for (auto _ : state) {
        for (std::size_t i = 0; i < in_flight; ++i) {
            if (!process::write_all(echo->in.get(), line)) {
                state.SkipWithError("write failed");
                break;
            }
        }
        for (std::size_t got = 0; got < in_flight;) {
            std::size_t nl = buffer.find('\n');
            if (nl != std::string::npos) {
                buffer.erase(0, nl + 1);
                ++got;
                continue;
            }
            ssize_t n = ::read(echo->out.get(), chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    auto ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    const double switched = switches() - switches0;
    auto round_trips = static_cast<double>(state.iterations() * in_flight);
    g_baseline_ns[state.range(0)] = ns / round_trips;
    state.counters["round_trips_per_s"] =
        benchmark::Counter(round_trips, benchmark::Counter::kIsRate);
    state.counters["switches_per_round_trip"] = switched / round_trips;
    echo->in.reset();
    Runtime rt(1, 1);
    rt.block_on(echo->child->kill_and_wait());
}
BENCHMARK(BM_EchoBaseline)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

void BM_BridgeRoundTrip(benchmark::State& state) {
    Engine engine("{}", /*echo=*/true);
    const auto in_flight = static_cast<std::size_t>(state.range(0));
    const double switches0 = switches();
    auto t0 = Clock::now();
    for (auto _ : state) {
        // Each request a task of its own on the runtime, as a command's request is; this thread
        // waits for the last to finish, as the baseline's waits on its read.
        std::latch answered(static_cast<std::ptrdiff_t>(in_flight));
        std::atomic<bool> failed{false};
        for (std::size_t i = 0; i < in_flight; ++i) {
            asio::co_spawn(engine.runtime.io(),
                           send_engine_request(engine.svc, "ping", std::nullopt, std::nullopt),
                           [&](std::exception_ptr e, std::expected<ordered_json, SidecarError> r) {
                               if (e || !r) failed.store(true);
                               answered.count_down();
                           });
        }
        answered.wait();
        if (failed.load()) state.SkipWithError("a request failed");
    }
    auto ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    const double switched = switches() - switches0;
    auto round_trips = static_cast<double>(state.iterations() * in_flight);
    state.counters["round_trips_per_s"] =
        benchmark::Counter(round_trips, benchmark::Counter::kIsRate);
    state.counters["switches_per_round_trip"] = switched / round_trips;
    if (auto base = g_baseline_ns.find(state.range(0)); base != g_baseline_ns.end())
        state.counters["x_baseline"] = base->second / (ns / round_trips);
}
BENCHMARK(BM_BridgeRoundTrip)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void BM_PendingRequestsMemory(benchmark::State& state) {
    const auto kPending = static_cast<std::size_t>(bench::sized(10000, 100));
    for (auto _ : state) {
        state.PauseTiming();
        Engine engine(R"({"noReply":["ping"]})");
        std::latch answered(kPending);
        state.ResumeTiming();
        // Summed over every malloc arena, the runtime threads' own included.
        auto heap_before = ::mallinfo2().uordblks;
        auto rss_before = resident_bytes();
        auto t0 = Clock::now();
        // Each request waits in a task of its own, as the commands' requests do.
        for (std::size_t i = 0; i < kPending; ++i) {
            std::string type = "ping";
            std::optional<ordered_json> payload;
            std::optional<std::chrono::milliseconds> timeout;
            asio::co_spawn(
                engine.runtime.io(),
                send_engine_request(engine.svc, std::move(type), std::move(payload), timeout),
                [&answered](std::exception_ptr, std::expected<ordered_json, SidecarError>) {
                    answered.count_down();
                });
        }
        while (engine.pending() < kPending) std::this_thread::yield();
        auto registered = Clock::now() - t0;
        auto heap = static_cast<double>(::mallinfo2().uordblks - heap_before);
        auto rss = static_cast<double>(resident_bytes()) - static_cast<double>(rss_before);
        state.counters["pending"] = static_cast<double>(kPending);
        state.counters["heap_bytes"] = heap;
        state.counters["heap_bytes_per_request"] = heap / static_cast<double>(kPending);
        state.counters["rss_growth_bytes"] = rss;
        state.counters["register_ms"] =
            std::chrono::duration<double, std::milli>(registered).count();
        state.PauseTiming();
        // Ending the engine fails every waiting request with "Response channel closed".
        engine.svc->child()->signal_group(SIGKILL);
        answered.wait();
        state.ResumeTiming();
    }
}
// Memory, not a ratio: one repetition is enough.
BENCHMARK(BM_PendingRequestsMemory)
    ->Iterations(3)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvak
