// Events per second from the engine to the windows' event sink during an automation run. Needs the
// staged resources beside the program (the build's resources/ folder).
//
// Both sides run the same stand-in run (progress and log events for every step, no pause between
// steps), so what differs is only the C++ side:
// - BM_RawRunEvents: the run's request written to the engine's input by hand and its output read
//   by one plain read loop that counts event lines, until the run's reply (the floor).
// - BM_RunEvents: the same run through automation_run's path (run_automation, the restart lock,
//   the usage tracker) with the bridge routing every event line to an event sink, as the windows
//   receive them. Reports events per second and "x_baseline", the bridge's rate as a multiple of
//   the plain loop's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "bench_main.hpp"
#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "services/automation/automation_run.hpp"
#include "services/engine/child_process.hpp"
#include "services/engine/engine_startup.hpp"
#include "services/engine/sidecar.hpp"

namespace nuvak {
namespace {

using Clock = std::chrono::steady_clock;

// Three events a step: progress, two log lines.
const int kSteps = static_cast<int>(bench::sized(2000, 20));
const std::string kScenario = R"({"runStepMs":0,"runSteps":)" + std::to_string(kSteps) + "}";

std::filesystem::path resources() {
    auto dir = find_resource_dir(ResourceBases::current(false), /*log_failure=*/false);
    if (!dir) throw std::runtime_error("no staged engine resources beside this program");
    return *dir;
}

std::vector<std::pair<std::string, std::string>> engine_env(const std::filesystem::path& dir,
                                                            const std::filesystem::path& home) {
    auto env = engine_environment(dir, false, std::nullopt);
    env.emplace_back("HOME", home.string());
    env.emplace_back("NUVAK_STANDIN_SCENARIO", kScenario);
    return env;
}

// The web-facing sink: counts what reaches it.
class CountingApp : public AppHandle {
  public:
    void emit(std::string_view, const ordered_json&) override { events.fetch_add(1); }
    AppState& state() override { return state_; }
    Runtime& runtime() override { throw std::logic_error("no runtime"); }
    void restart(const std::filesystem::path&) override {}
    void exit(int) override {}
    std::atomic<std::uint64_t> events{0};
    AppState state_;
};

std::filesystem::path scratch_home() {
    char tmpl[] = "/tmp/nuvak-bench-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (!made) throw std::runtime_error("no scratch folder");
    return made;
}

double g_baseline_rate = 0;

void BM_RawRunEvents(benchmark::State& state) {
    auto dir = resources();
    auto home = scratch_home();
    process::SpawnSpec spec{(dir / engine_files::kNode).string(),
                            {(dir / engine_files::kScript).string()},
                            engine_env(dir, home)};
    spec.err = process::StdioMode::Null;
    auto engine = process::spawn(spec);
    if (!engine) {
        state.SkipWithError("cannot start the engine");
        return;
    }
    // The plain way to read a line protocol: read into one buffer, take each complete line in
    // place, move the unfinished rest to the front once per read.
    std::vector<char> buffer(1 << 16);
    std::size_t begin = 0, end = 0;
    std::uint64_t events = 0;
    int run = 0;
    auto t0 = Clock::now();
    for (auto _ : state) {
        const std::string id = "run-" + std::to_string(run++);
        const std::string line =
            R"({"id":")" + id +
            R"(","type":"automation.run","payload":{"automationId":"vizit-mock","runId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","accountId":"a","storageUserId":null,"config":null,"source":null}})"
            "\n";
        if (!process::write_all(engine->in.get(), line)) {
            state.SkipWithError("write failed");
            break;
        }
        const std::string reply = "\"id\":\"" + id + "\"";
        for (bool done = false; !done;) {
            const char* from = buffer.data() + begin;
            const auto* nl = static_cast<const char*>(std::memchr(from, '\n', end - begin));
            if (!nl) {
                if (begin > 0) {
                    std::memmove(buffer.data(), from, end - begin);
                    end -= begin;
                    begin = 0;
                }
                if (end == buffer.size()) buffer.resize(buffer.size() * 2);
                ssize_t n = ::read(engine->out.get(), buffer.data() + end, buffer.size() - end);
                if (n <= 0) {
                    state.SkipWithError("the engine ended");
                    return;
                }
                end += static_cast<std::size_t>(n);
                continue;
            }
            std::string_view l(from, static_cast<std::size_t>(nl - from));
            begin += l.size() + 1;
            // Event lines carry no id; the run's reply carries its own.
            if (l.find("\"id\"") == std::string_view::npos)
                ++events;
            else if (l.find(reply) != std::string_view::npos)
                done = true;
        }
    }
    auto seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    g_baseline_rate = static_cast<double>(events) / seconds;
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    engine->in.reset();
    Runtime rt(1, 1);
    rt.block_on(engine->child->kill_and_wait());
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_RawRunEvents)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RunEvents(benchmark::State& state) {
    auto dir = resources();
    auto home = scratch_home();
    Runtime runtime;
    CountingApp app;
    auto svc = std::make_shared<SidecarService>();
    SpawnConfig config{(dir / engine_files::kNode).string(),
                       {(dir / engine_files::kScript).string()},
                       engine_env(dir, home),
                       &app};
    if (auto started = runtime.block_on(spawn_engine(svc, std::move(config))); !started) {
        state.SkipWithError("cannot start the engine");
        return;
    }
    while (!svc->is_ready()) std::this_thread::yield();
    const std::uint64_t before = app.events.load();
    auto t0 = Clock::now();
    for (auto _ : state) {
        AutomationRunRequest request{"vizit-mock", "a", std::nullopt, std::nullopt, std::nullopt};
        // A run never goes around the gate.
        auto gate = std::make_shared<hbys::SessionGate>();
        auto asked_for = doctor::signed_in();
        auto reply = asio::co_spawn(runtime.io(),
                                    run_automation(svc, nullptr, std::move(request),
                                                   std::move(gate), std::move(asked_for)),
                                    asio::use_future)
                         .get();
        if (!reply) {
            state.SkipWithError("the run failed");
            break;
        }
    }
    auto seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // The run's lifecycle events are counted too, as the plain loop counts them.
    const auto events = static_cast<double>(app.events.load() - before);
    state.counters["events_per_s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
    if (g_baseline_rate > 0) state.counters["x_baseline"] = (events / seconds) / g_baseline_rate;
    if (auto child = svc->child()) runtime.block_on(child->kill_and_wait());
    runtime.shutdown();
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_RunEvents)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvak
