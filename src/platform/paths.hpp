// The platform's folders. Linux follows the XDG base directories; the macOS folders are kept in
// the same functions for a macOS build.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace nuvak::platform {

// The current user's home folder from the account database (looked up by user id), or none.
std::optional<std::filesystem::path> account_home_dir();

// Where home_dir looks when $HOME does not help; tests hand in their own lookup.
using HomeLookup = std::function<std::optional<std::filesystem::path>()>;

// $HOME if set and non-empty, else the account database's home, else none.
std::optional<std::filesystem::path> home_dir(const HomeLookup& account_home = account_home_dir);

// The application folder: settings, identity and key files ($XDG_DATA_HOME/nuvak, default
// ~/.local/share/nuvak; .config/nuvak under the working directory when no home is known).
// Names the folder only; creates nothing.
std::filesystem::path app_data_dir(const HomeLookup& account_home = account_home_dir);

// Where the log files live ($XDG_STATE_HOME/nuvak/logs, default ~/.local/state/nuvak/logs).
std::filesystem::path log_dir();

}  // namespace nuvak::platform
