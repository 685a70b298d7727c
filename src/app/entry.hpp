// The process entry and the hand-over to the shell.
#pragma once

#include <memory>

#include "core/state.hpp"

namespace nuvak {

// The process entry: ignores SIGPIPE, then runs the engine self-test (an argument equal to
// exactly "--smoke", the program path included) or the application. Returns the exit status.
// `shell` owns the main thread once the state exists (the window in the application).
using ShellRunner = int (*)(std::shared_ptr<AppState> state);
int program_main(int argc, char** argv, ShellRunner shell);

// Whether the arguments ask for the engine self-test. Compares bytes; never decodes.
bool wants_smoke_test(int argc, char** argv);

// The application: start-up sequence, then the shell until it exits.
int run(ShellRunner shell);

}  // namespace nuvak
