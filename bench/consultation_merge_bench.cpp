// Merging a fetched consultation list into the store (every field rule, the vanished-pending
// sweep and the order index), beside a plain baseline: the same records assigned into an
// unordered_map by id. Sizes from 1,000 to 100,000 show the growth; 10,000 into 10,000 is the
// size of a very long night duty.
#include <benchmark/benchmark.h>

#include <chrono>
#include <unordered_map>

#include "bench_main.hpp"
#include "services/consultation/consultation_store.hpp"

namespace {

using namespace nuvak::consultation;

std::vector<Consultation> records(std::size_t n, std::size_t first_id) {
    std::vector<Consultation> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Consultation c;
        c.id = "K-" + std::to_string(first_id + i);
        c.department = "Dahiliye";
        c.patientRef = "P-" + std::to_string(i);
        c.status = i % 3 == 0 ? Status::Accepted : Status::Pending;
        c.requestingDept = "Acil";
        c.requestingBranch = "Acil Tıp";
        c.patientAge = static_cast<std::uint32_t>(i % 90);
        c.istemSebebi = i % 2 ? "Ateş" : "";
        out.push_back(std::move(c));
    }
    return out;
}

// A store of n records and a fetch of n: half of them known, half new.
struct Setup {
    std::vector<Consultation> stored;
    std::vector<Consultation> fetched;
    explicit Setup(std::size_t n) : stored(records(n, 0)), fetched(records(n, n / 2)) {}
};

void BM_MergeIntoStore(benchmark::State& st) {
    const Setup s(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        st.PauseTiming();
        ConsultationStore store;
        for (const auto& c : s.stored) store.insert(c);
        const auto now = std::chrono::steady_clock::now();
        st.ResumeTiming();
        store.merge(s.fetched, now);
        benchmark::DoNotOptimize(store.size());
    }
    st.SetComplexityN(st.range(0));
}

// The baseline: the fetched records assigned into a map that holds the stored ones.
void BM_PlainMapAssign(benchmark::State& st) {
    const Setup s(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        st.PauseTiming();
        std::unordered_map<std::string, Consultation> map;
        for (const auto& c : s.stored) map.emplace(c.id, c);
        st.ResumeTiming();
        for (const auto& c : s.fetched) map.insert_or_assign(c.id, c);
        benchmark::DoNotOptimize(map.size());
    }
    st.SetComplexityN(st.range(0));
}

BENCHMARK(BM_MergeIntoStore)
    ->RangeMultiplier(10)
    ->Range(1000, nuvak::bench::sized(100000, 1000))
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_PlainMapAssign)
    ->RangeMultiplier(10)
    ->Range(1000, nuvak::bench::sized(100000, 1000))
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
