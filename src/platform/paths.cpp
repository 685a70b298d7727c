#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace nuvak::platform {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
        result->pw_dir && *result->pw_dir)
        return fs::path(result->pw_dir);
    return std::nullopt;
}

namespace {
std::optional<fs::path> xdg_dir(const char* var, const char* fallback_below_home) {
    if (const char* v = std::getenv(var); v && *v && fs::path(v).is_absolute()) return fs::path(v);
    if (auto h = home_dir()) return *h / fallback_below_home;
    return std::nullopt;
}
}  // namespace

fs::path app_data_dir() {
#if defined(__APPLE__)
    if (auto h = home_dir()) return *h / "Library" / "Application Support" / "nuvak";
#else
    if (auto d = xdg_dir("XDG_DATA_HOME", ".local/share")) return *d / "nuvak";
#endif
    return fs::path(".config") / "nuvak";
}

fs::path log_dir() {
#if defined(__APPLE__)
    if (auto h = home_dir()) return *h / "Library" / "Logs" / "Nuvak";
#else
    if (auto s = xdg_dir("XDG_STATE_HOME", ".local/state")) return *s / "nuvak" / "logs";
#endif
    return fs::path("logs");
}

}  // namespace nuvak::platform
