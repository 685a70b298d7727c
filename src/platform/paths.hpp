// The platform's folders. Linux follows the XDG base directories; the macOS folders are kept in
// the same functions for a macOS build.
#pragma once

#include <filesystem>
#include <optional>

namespace nuvak::platform {

// $HOME if set and non-empty, else the password database's home, else none.
std::optional<std::filesystem::path> home_dir();

// Where the log files live ($XDG_STATE_HOME/nuvak/logs, default ~/.local/state/nuvak/logs).
std::filesystem::path log_dir();

}  // namespace nuvak::platform
