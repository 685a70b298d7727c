// What every benchmark program shares: its entry point (bench_main.cpp) and the smoke mode in which
// the test run starts each program once, on small inputs, so that a broken benchmark fails the
// tests rather than the next person who runs `make bench`.
#pragma once

#include <cstdint>

namespace nuvak::bench {

// Whether this run is the test run's smoke run (NUVAK_BENCH_SMOKE=1 in the environment). Read when
// first asked, so benchmark registrations may size their arguments by it.
bool smoke();

// `full` normally, `small` in the smoke run.
inline std::int64_t sized(std::int64_t full, std::int64_t small) {
    return smoke() ? small : full;
}

}  // namespace nuvak::bench
