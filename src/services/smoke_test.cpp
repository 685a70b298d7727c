#include "services/smoke_test.hpp"

#include <cstdio>

namespace nuvak {

// The engine bridge is not part of this build yet, so the self-test cannot pass.
int run_smoke_test() {
    std::fputs("[smoke] FAIL: not built\n", stderr);
    return 1;
}

}  // namespace nuvak
