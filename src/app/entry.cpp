#include "app/entry.hpp"

#include <csignal>
#include <cstring>

#include "app/startup.hpp"
#include "services/engine/smoke.hpp"

namespace nuvak {

bool wants_smoke_test(int argc, char** argv) {
    static constexpr char kSmoke[] = "--smoke";
    for (int i = 0; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], kSmoke) == 0) return true;
    return false;
}

int program_main(int argc, char** argv, ShellRunner shell) {
    // Before anything else: a write to a pipe whose reader is gone must fail, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    if (wants_smoke_test(argc, argv)) return run_smoke_test();
    return run(shell);
}

int run(ShellRunner shell) {
    auto state = start_up();
    if (!state) return state.error().exit_status;
    return shell(std::move(*state));
}

}  // namespace nuvak
