// What a page call costs on its way through the dispatcher, beside its floor: the work no
// dispatcher can avoid. Each product run takes the page's message text as the window hands it over
// (read by the strict reader, the arguments read by their keys, the command run, the answer
// written into the page's answer text as the windows' responder writes it); its floor parses the
// same text with the library's plain parser, calls the same body and writes the same answer text.
// - BM_DispatchSync / BM_SyncFloor: a trivial synchronous command.
// - BM_DispatchAsyncRoundTrip / BM_AsyncFloor: a trivial asynchronous command, answered back on
//   the calling thread; the floor hands the same work to one other thread and waits for it.
// - BM_DispatchRows / BM_RowsFloor: a synchronous command answering 5,000 rows (a listing).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "bench_main.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "shell/page_message.hpp"

namespace nuvak {
namespace {

class BenchApp : public AppHandle {
  public:
    void emit(std::string_view, const ordered_json&) override {}
    AppState& state() override { return state_; }
    Runtime& runtime() override { return runtime_; }
    void restart(const std::filesystem::path&) override {}
    void exit(int) override {}

  private:
    AppState state_;
    Runtime runtime_{2, 1};
};

json trivial_body(const std::string& path) {
    return json(path.size());
}

// A listing's answer: `n` patient rows.
json rows_body(std::int64_t n) {
    json rows = json::array();
    for (std::int64_t i = 0; i < n; ++i)
        rows.push_back({{"id", fmt::format("p{:06}", i)},
                        {"ad", fmt::format("Hasta Çağatay Öztürk {}", i)},
                        {"lastVisit", "poliklinik"},
                        {"lastVisitTs", fmt::format("2024-{:02}-{:02}", 1 + i % 12, 1 + i % 28)},
                        {"visits", 1 + i % 7}});
    return rows;
}

inline constexpr Arg<std::string> kFilePath{"filePath"};
inline constexpr Arg<std::int64_t> kCount{"count"};

const CommandRegistry& registry() {
    static const CommandRegistry r = [] {
        CommandRegistry reg;
        reg.add_sync("bench_sync", {kFilePath}, [](CommandContext&, Args& a) {
            return CommandResult(trivial_body(a[kFilePath]));
        });
        reg.add_async("bench_async", {kFilePath},
                      [](CommandContext, Args a) -> Task<CommandResult> {
                          co_return trivial_body(a[kFilePath]);
                      });
        reg.add_sync("bench_rows", {kCount},
                     [](CommandContext&, Args& a) { return CommandResult(rows_body(a[kCount])); });
        return reg;
    }();
    return r;
}

const std::string kPathMessage =
    R"({"t":"invoke","cmd":"bench_sync","id":7,"args":{"filePath":"/home/doktor/Belgeler/rapor.txt"}})";
const std::string kAsyncMessage =
    R"({"t":"invoke","cmd":"bench_async","id":7,"args":{"filePath":"/home/doktor/Belgeler/rapor.txt"}})";

std::string rows_message(std::int64_t n) {
    return fmt::format(R"({{"t":"invoke","cmd":"bench_rows","id":7,"args":{{"count":{}}}}})", n);
}

// A call as the windows make it from a page's message, answered into `out` the way their
// responder answers: the page's answer text, written on the answering thread.
Call page_call(std::string_view message, std::string& out, std::function<void()> then = {}) {
    auto m = shell::read_page_message(message);
    if (!m) throw std::runtime_error("unreadable message");
    Call c;
    c.name = std::move(m->cmd);
    c.body = std::move(std::get<ordered_json>(m->args));
    c.responder = Responder::text([&out, then](bool ok, std::string value_text) {
        out = shell::page_answer(ok, value_text);
        if (then) then();
    });
    return c;
}

void BM_DispatchSync(benchmark::State& state) {
    BenchApp app;
    Dispatcher d(app, registry());
    std::string answer;
    for (auto _ : state) {
        d.invoke_handler(page_call(kPathMessage, answer));
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_DispatchSync);

void BM_SyncFloor(benchmark::State& state) {
    std::string answer;
    for (auto _ : state) {
        json m = json::parse(kPathMessage);
        answer = shell::page_answer(
            true, trivial_body(m["args"]["filePath"].get_ref<const std::string&>()).dump());
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_SyncFloor);

// Waits for one answer per iteration, on the calling thread.
class Waiter {
  public:
    void done() {
        {
            std::lock_guard l(m_);
            done_ = true;
        }
        cv_.notify_one();
    }
    void wait() {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return done_; });
        done_ = false;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

void BM_DispatchAsyncRoundTrip(benchmark::State& state) {
    BenchApp app;
    Dispatcher d(app, registry());
    Waiter waiter;
    std::string answer;
    for (auto _ : state) {
        d.invoke_handler(page_call(kAsyncMessage, answer, [&] { waiter.done(); }));
        waiter.wait();
    }
}
BENCHMARK(BM_DispatchAsyncRoundTrip)->UseRealTime();

// One other thread that runs what it is handed, in order.
class Worker {
  public:
    Worker() : thread_([this] { run(); }) {}
    ~Worker() {
        post({});
        thread_.join();
    }
    void post(std::function<void()> fn) {
        {
            std::lock_guard l(m_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

  private:
    void run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock l(m_);
                cv_.wait(l, [&] { return !queue_.empty(); });
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!fn) return;
            fn();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;
};

void BM_AsyncFloor(benchmark::State& state) {
    Worker worker;
    Waiter waiter;
    std::string answer;
    for (auto _ : state) {
        json m = json::parse(kAsyncMessage);
        worker.post([&answer, &waiter, path = m["args"]["filePath"].get<std::string>()] {
            answer = shell::page_answer(true, trivial_body(path).dump());
            waiter.done();
        });
        waiter.wait();
    }
}
BENCHMARK(BM_AsyncFloor)->UseRealTime();

// A listing's answer is written on another thread (the dispatcher hands a large answer to the
// blocking pool): each iteration waits for it, as the asynchronous round trip does, so the answer
// is never written while the loop reads it or after the loop has left.
void BM_DispatchRows(benchmark::State& state) {
    BenchApp app;
    Dispatcher d(app, registry());
    const std::string message = rows_message(state.range(0));
    Waiter waiter;
    std::string answer;
    for (auto _ : state) {
        d.invoke_handler(page_call(message, answer, [&] { waiter.done(); }));
        waiter.wait();
        benchmark::DoNotOptimize(answer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_DispatchRows)
    ->Arg(bench::sized(5000, 50))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RowsFloor(benchmark::State& state) {
    const std::string message = rows_message(state.range(0));
    std::string answer;
    for (auto _ : state) {
        json m = json::parse(message);
        answer = shell::page_answer(true, rows_body(m["args"]["count"].get<std::int64_t>()).dump());
        benchmark::DoNotOptimize(answer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_RowsFloor)->Arg(bench::sized(5000, 50))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace nuvak
