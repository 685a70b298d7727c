// The undefined-behaviour checker's settings for a child of the checked build that opens the real
// GTK window: the caller's settings (scripts/test.sh's, or the checker's defaults) with the
// project's suppressions of the web engine's JavaScript library (tools/sanitizers/ubsan.supp), so
// that a test run straight from ctest checks the window as scripts/test.sh does.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>

namespace nuvak::testing {

inline constexpr const char* kUbsanSuppressions = NUVAK_SOURCE_DIR "/tools/sanitizers/ubsan.supp";

inline std::pair<std::string, std::string> window_ubsan_options() {
    const char* given = std::getenv("UBSAN_OPTIONS");
    std::string options = given && *given ? std::string(given) + ":" : "print_stacktrace=1:";
    return {"UBSAN_OPTIONS", options + "suppressions=" + kUbsanSuppressions};
}

}  // namespace nuvak::testing
