// The platform this build runs on, as the program reports it (the client identity, usage rows,
// the diagnostic bundle's "os", the update endpoint's target and arch).
#pragma once

#include <string_view>

namespace nuvak::platform {

#if defined(__APPLE__)
inline constexpr std::string_view kPlatformOs = "darwin";
inline constexpr std::string_view kPlatformArch = "aarch64";
inline constexpr std::string_view kPlatformText = "darwin-aarch64";
inline constexpr std::string_view kBundleOs = "macos";
#else
inline constexpr std::string_view kPlatformOs = "linux";
inline constexpr std::string_view kPlatformArch = "x86_64";
inline constexpr std::string_view kPlatformText = "linux-x86_64";
inline constexpr std::string_view kBundleOs = "linux";
#endif

}  // namespace nuvak::platform
