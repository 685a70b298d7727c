// The strict reader beside the library's plain parse on patient indexes of 1k to 50k entries (one
// object holding one object per patient, the shape that grows with a doctor's practice). The
// ratio must stay flat as the index grows: a reader that rescans is quadratic here.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <string>

#include "bench_main.hpp"
#include "util/json.hpp"

namespace {

const std::string& patient_index(std::int64_t entries) {
    static std::map<std::int64_t, std::string> texts;
    auto& text = texts[entries];
    if (text.empty()) {
        nuvak::json index = nuvak::json::object();
        for (std::int64_t p = 0; p < entries; ++p) {
            const std::string id = fmt::format("p{:06}", p);
            index[id] = {{"ad", "Hasta " + id},
                         {"lastVisit", "poliklinik"},
                         {"lastVisitTs", fmt::format("2024-{:02}-{:02}", 1 + p % 12, 1 + p % 28)},
                         {"visits", {1 + p % 7, 2, 3}}};
        }
        text = index.dump();
    }
    return text;
}

void BM_ParseStrict(benchmark::State& st) {
    const std::string& text = patient_index(st.range(0));
    for (auto _ : st) {
        auto v = nuvak::util::parse_strict(text);
        if (!v) std::abort();
        benchmark::DoNotOptimize(v);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

// The reader that keeps the text's member order, on the same text. Its floor is the plain sorted
// parse: the library's own ordered parse scans every object for each key it adds.
void BM_ParseStrictOrdered(benchmark::State& st) {
    const std::string& text = patient_index(st.range(0));
    for (auto _ : st) {
        auto v = nuvak::util::parse_strict_ordered(text);
        if (!v) std::abort();
        benchmark::DoNotOptimize(v);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

// The baseline: the library's own parse of the same text, no checks added.
void BM_PlainParse(benchmark::State& st) {
    const std::string& text = patient_index(st.range(0));
    for (auto _ : st) benchmark::DoNotOptimize(nuvak::json::parse(text));
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

// Index sizes; the smoke run takes the smallest only.
void index_sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {1000, 5000, 20000, 50000})
        if (!nuvak::bench::smoke() || n == 1000) b->Arg(n);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ParseStrict)->Apply(index_sizes);
BENCHMARK(BM_ParseStrictOrdered)->Apply(index_sizes);
BENCHMARK(BM_PlainParse)->Apply(index_sizes);

}  // namespace
