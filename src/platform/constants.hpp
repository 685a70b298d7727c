// The platform this build runs on, as the program reports it (the client identity, usage rows,
// the diagnostic bundle's "os", the update endpoint's target and arch).
#pragma once

#include <string_view>

// The architecture is the compiler's target, so a build for another processor reports itself.
#if defined(__x86_64__)
#define NUVAK_PLATFORM_ARCH "x86_64"
#elif defined(__aarch64__)
#define NUVAK_PLATFORM_ARCH "aarch64"
#else
#error "unknown target architecture: name it here"
#endif

#if defined(__APPLE__)
#define NUVAK_PLATFORM_OS "darwin"
#else
#define NUVAK_PLATFORM_OS "linux"
#endif

namespace nuvak::platform {

inline constexpr std::string_view kPlatformOs = NUVAK_PLATFORM_OS;
inline constexpr std::string_view kPlatformArch = NUVAK_PLATFORM_ARCH;
inline constexpr std::string_view kPlatformText = NUVAK_PLATFORM_OS "-" NUVAK_PLATFORM_ARCH;
#if defined(__APPLE__)
inline constexpr std::string_view kBundleOs = "macos";
#else
inline constexpr std::string_view kBundleOs = "linux";
#endif

}  // namespace nuvak::platform
