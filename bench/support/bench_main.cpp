// The entry point of every benchmark program. Unlike the library's own main it ignores SIGPIPE
// (as the application and the test program do): a benchmark that ends a child process while a
// bridge still holds lines for it sees a failed write, not the end of the program. It also ends
// with a failure status when any benchmark reported an error, so the smoke run fails on it.
#include "bench_main.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

namespace nuvak::bench {

bool smoke() {
    static const bool on = [] {
        const char* v = std::getenv("NUVAK_BENCH_SMOKE");
        return v && std::string_view(v) == "1";
    }();
    return on;
}

namespace {

// The usual console output, noting whether any run failed.
class FailureNotingReporter : public benchmark::ConsoleReporter {
  public:
    FailureNotingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) failed |= run.error_occurred;
        ConsoleReporter::ReportRuns(runs);
    }
    bool failed = false;
};

}  // namespace

}  // namespace nuvak::bench

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    nuvak::bench::FailureNotingReporter console;
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    return console.failed ? 1 : 0;
}
