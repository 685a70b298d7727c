/*
 * Resolves the user's home, application data and log folders from environment variables, falling
 * back first to the account database and then to paths relative to the working directory. home_dir
 * is the shared base that the XDG helper and both folder functions build on, and tests replace the
 * account lookup through HomeLookup.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace nuvak::platform {

namespace fs = std::filesystem;

std::optional<fs::path> account_home_dir() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit, so a fixed 16384-byte buffer is used
    // instead.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // A zero return with a null result means there is no entry for this user id; an empty pw_dir
    // is treated as no home.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
        result->pw_dir && *result->pw_dir)
        return fs::path(result->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> home_dir(const HomeLookup& account_home) {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    return account_home ? account_home() : std::nullopt;
}

namespace {
// An XDG base folder: the variable when it holds an absolute path (relative ones are invalid by
// the XDG rules and ignored), else its default below the home folder.
std::optional<fs::path> xdg_dir(const char* var, const char* fallback_below_home,
                                const HomeLookup& account_home) {
    // Example: XDG_DATA_HOME=data is relative and skipped, so with HOME=/home/a the result is
    // /home/a/.local/share.
    if (const char* v = std::getenv(var); v && *v && fs::path(v).is_absolute()) return fs::path(v);
    if (auto h = home_dir(account_home)) return *h / fallback_below_home;
    return std::nullopt;
}
}  // namespace

fs::path app_data_dir(const HomeLookup& account_home) {
#if defined(__APPLE__)
    if (auto h = home_dir(account_home)) return *h / "Library" / "Application Support" / "nuvak";
#else
    if (auto d = xdg_dir("XDG_DATA_HOME", ".local/share", account_home)) return *d / "nuvak";
#endif
    // This path is relative, so it resolves against the working directory when it is used.
    return fs::path(".config") / "nuvak";
}

fs::path log_dir() {
#if defined(__APPLE__)
    if (auto h = home_dir()) return *h / "Library" / "Logs" / "Nuvak";
#else
    if (auto s = xdg_dir("XDG_STATE_HOME", ".local/state", account_home_dir))
        return *s / "nuvak" / "logs";
#endif
    return fs::path("logs");
}

}  // namespace nuvak::platform
