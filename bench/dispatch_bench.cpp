// What a command costs on its way through the dispatcher: a trivial synchronous and a trivial
// asynchronous command (argument reading, the answer, and for async the hop onto the runtime and
// back), beside calling the same body directly. Each reports calls per second; the dispatcher
// runs also report "x_direct", their cost as a multiple of the direct call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/app_handle.hpp"
#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"

namespace nuvak {
namespace {

class BenchApp : public AppHandle {
  public:
    void emit(std::string_view, const json&) override {}
    AppState& state() override { return state_; }
    Runtime& runtime() override { return runtime_; }
    void restart(const std::filesystem::path&) override {}
    void exit(int) override {}

  private:
    AppState state_;
    Runtime runtime_{2, 1};
};

json body(const std::string& path) {
    return json(path.size());
}

inline constexpr Arg<std::string> kFilePath{"filePath"};

const CommandRegistry& registry() {
    static const CommandRegistry r = [] {
        CommandRegistry reg;
        reg.add_sync("bench_sync", {kFilePath},
                     [](CommandContext&, Args& a) { return CommandResult(body(a[kFilePath])); });
        reg.add_async(
            "bench_async", {kFilePath},
            [](CommandContext, Args a) -> Task<CommandResult> { co_return body(a[kFilePath]); });
        return reg;
    }();
    return r;
}

double g_direct_ns = 0;  // per call, from the direct run

void report(benchmark::State& state, double started_ns_per_call) {
    state.counters["calls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (g_direct_ns > 0) state.counters["x_direct"] = started_ns_per_call / g_direct_ns;
}

void BM_DirectCall(benchmark::State& state) {
    const json args = {{"filePath", "/home/doktor/Belgeler/rapor.txt"}};
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The same work minus the dispatcher: take the argument, run the body, keep the answer.
        json answer = body(args["filePath"].get<std::string>());
        benchmark::DoNotOptimize(answer);
    }
    auto ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    g_direct_ns = ns / static_cast<double>(state.iterations());
    state.counters["calls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectCall);

void BM_DispatchSync(benchmark::State& state) {
    BenchApp app;
    Dispatcher d(app, registry());
    const json args = {{"filePath", "/home/doktor/Belgeler/rapor.txt"}};
    json answer;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Call c;
        c.name = "bench_sync";
        c.body = args;
        c.responder = Responder([&](bool, const json& v) { answer = v; });
        d.invoke_handler(std::move(c));
        benchmark::DoNotOptimize(answer);
    }
    auto ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    report(state, ns / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DispatchSync);

void BM_DispatchAsyncRoundTrip(benchmark::State& state) {
    BenchApp app;
    Dispatcher d(app, registry());
    const json args = {{"filePath", "/home/doktor/Belgeler/rapor.txt"}};
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Call c;
        c.name = "bench_async";
        c.body = args;
        c.responder = Responder([&](bool, const json&) {
            std::lock_guard l(m);
            done = true;
            cv.notify_one();
        });
        d.invoke_handler(std::move(c));
        std::unique_lock l(m);
        cv.wait(l, [&] { return done; });
        done = false;
    }
    auto ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    report(state, ns / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DispatchAsyncRoundTrip)->UseRealTime();

}  // namespace
}  // namespace nuvak
