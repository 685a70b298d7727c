// The start-up sequence: everything the application builds, in order, before a shell takes over
// the main thread. The GUI and the headless runner both start through start_up(), so tests of
// the runner exercise exactly what the application does.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/log.hpp"  // the crash marker
#include "core/state.hpp"
#include "core/version.hpp"

namespace nuvak {

// "nuvak startup — version=0.8.3 previous_crash=true|false"
std::string startup_line(bool previous_crash);

// The start stopped on purpose (for example a key that does not match its data); the process
// ends with this status and keeps the crash marker.
struct StartupStop {
    int exit_status = 1;
};

// Runs the start-up steps on the calling (main) thread and returns the shared state.
// From its first step until the caller installs its own handling, SIGTERM, SIGINT and SIGHUP end
// the program at once with status 0 and no crash marker left.
std::expected<std::shared_ptr<AppState>, StartupStop> start_up();

}  // namespace nuvak
