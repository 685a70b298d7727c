#pragma once

namespace nuvak {

// The engine self-test behind `--smoke`: 0 when it passed, 1 when it failed. Runs on its own
// single-threaded runtime with no application state.
int run_smoke_test();

}  // namespace nuvak
