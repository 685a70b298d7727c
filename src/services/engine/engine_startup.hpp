// Finding the engine's files and starting the engine once the application is up.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime.hpp"

namespace nuvak {

class AppHandle;
class SidecarService;

namespace engine_files {

inline constexpr std::string_view kNode = "node";
inline constexpr std::string_view kScript = "engine.bundle.cjs";
inline constexpr std::string_view kModules = "node_modules";
inline constexpr std::string_view kBrowsers = "chromium";
inline constexpr std::string_view kAgent = "nuvak-desktop-agent";

}  // namespace engine_files

// Where to look: the shell's resource folder (only with an application) and the executable.
struct ResourceBases {
    std::optional<std::filesystem::path> shell_resources;
    std::optional<std::filesystem::path> executable;

    // The running executable; with `with_app` also the shell's resource folder, which for an
    // installed package is <prefix>/lib/nuvak/resources beside <prefix>/bin.
    static ResourceBases current(bool with_app);
};

std::optional<std::filesystem::path> current_executable();

// The candidate folders in the order they are tried.
std::vector<std::filesystem::path> resource_candidates(const ResourceBases& bases);

// The first candidate holding `node` (any kind of entry, links followed). When none does and
// `log_failure` is set, logs the candidates tried.
std::optional<std::filesystem::path> find_resource_dir(const ResourceBases& bases,
                                                       bool log_failure = true);

// <dir>/nuvak-desktop-agent when it is a regular file (links followed).
std::optional<std::filesystem::path> desktop_agent_path(const std::filesystem::path& dir);

void warn_non_ascii_path(std::string_view label, std::string_view path);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The variables added to the engine's environment, in order. `app_start` adds the version and
// the output root, which the self-test leaves out.
std::vector<std::pair<std::string, std::string>> engine_environment(
    const std::filesystem::path& dir, bool app_start,
    const std::optional<std::filesystem::path>& agent);

// The start-up task: finds the resources, starts the engine, ends without waiting for it.
Task<void> start_engine_at_startup(AppHandle& app, std::shared_ptr<SidecarService> svc);
Task<void> start_engine_from(AppHandle* app, std::shared_ptr<SidecarService> svc,
                             ResourceBases bases);

}  // namespace nuvak
