// The program's own version, from the build: what the cloud, the updater, the engine and the
// package checks are told.
#pragma once

#include <string_view>

namespace nuvak {

inline constexpr std::string_view kAppVersion = NUVAK_VERSION;

}  // namespace nuvak
