/*
 * Finds the folder holding the bundled node binary and starts the engine process from it.
 * ResourceBases::current gathers the executable's path and, with an application, the installed
 * resource folder. resource_candidates turns these into an ordered list that find_resource_dir
 * probes for node. start_engine_from then checks for the optional desktop agent, warns about
 * non-ASCII paths, builds the environment and hands a SpawnConfig to spawn_engine; the outcome is
 * logged, not returned.
 */
#include "services/engine/engine_startup.hpp"

#include <unistd.h>

#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "services/engine/line_reader.hpp"
#include "services/engine/sidecar.hpp"
#include "services/storage/output_paths.hpp"
#include "util/utf8.hpp"

namespace nuvak {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLog = "nuvak_lib::sidecar";
}

// Reads the Linux /proc/self/exe link; a read error or an empty path gives none.
std::optional<fs::path> current_executable() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

ResourceBases ResourceBases::current(bool with_app) {
    ResourceBases b;
    b.executable = current_executable();
    if (with_app && b.executable && b.executable->has_parent_path()) {
        // Two levels up from the executable: /usr/bin/nuvak gives prefix /usr, hence
        // /usr/lib/nuvak/resources.
        auto prefix = b.executable->parent_path().parent_path();
        if (!prefix.empty()) b.shell_resources = prefix / "lib" / "nuvak" / "resources";
    }
    return b;
}

// For executable /opt/nuvak/bin/nuvak without shell resources, the order is
// /opt/nuvak/bin/resources, /opt/nuvak/bin, /opt/nuvak/Resources, /opt/nuvak/lib/nuvak/resources.
std::vector<fs::path> resource_candidates(const ResourceBases& bases) {
    std::vector<fs::path> out;
    if (bases.shell_resources && !bases.shell_resources->empty()) {
        out.push_back(*bases.shell_resources / "resources");
        out.push_back(*bases.shell_resources);
    }
    if (bases.executable && bases.executable->has_parent_path()) {
        auto exe_dir = bases.executable->parent_path();
        out.push_back(exe_dir / "resources");
        out.push_back(exe_dir);
        // At the filesystem root the parent equals the folder itself, so the parent-based
        // candidates are skipped.
        if (exe_dir.has_parent_path() && exe_dir.parent_path() != exe_dir) {
            auto parent = exe_dir.parent_path();
            out.push_back(parent / "Resources");
            if (bases.executable->has_filename())
                out.push_back(parent / "lib" / bases.executable->filename() / "resources");
        }
    }
    return out;
}

std::optional<fs::path> find_resource_dir(const ResourceBases& bases, bool log_failure) {
    auto candidates = resource_candidates(bases);
    for (const auto& c : candidates) {
        std::error_code ec;
        // A status error counts as not found; the first candidate that holds node wins.
        if (fs::exists(fs::status(c / engine_files::kNode, ec))) return c;
    }
    if (log_failure) {
        log::error(kLog,
                   "bundled node binary '{}' bulunamadı; denenen yollar:", engine_files::kNode);
        for (const auto& c : candidates) log::error(kLog, "  candidate: {}", path_text(c));
    }
    return std::nullopt;
}

std::optional<fs::path> desktop_agent_path(const fs::path& dir) {
    auto p = dir / engine_files::kAgent;
    std::error_code ec;
    if (fs::is_regular_file(fs::status(p, ec))) return p;
    return std::nullopt;
}

void warn_non_ascii_path(std::string_view label, std::string_view path) {
    if (process::has_non_ascii(path)) log::warn(kLog, "non-ASCII char in {} path: {}", label, path);
}

std::string path_text(const fs::path& path) {
    return util::to_utf8_lossy(path.native());
}

std::vector<std::pair<std::string, std::string>> engine_environment(
    const fs::path& dir, bool app_start, const std::optional<fs::path>& agent) {
    std::vector<std::pair<std::string, std::string>> env;
    env.emplace_back("NODE_PATH", path_text(dir / engine_files::kModules));
    env.emplace_back("PLAYWRIGHT_BROWSERS_PATH", path_text(dir / engine_files::kBrowsers));
    if (app_start) {
        env.emplace_back("NUVAK_APP_VERSION", NUVAK_VERSION);
        // An output root that cannot be resolved is simply not passed on.
        if (auto root = outputs::output_root())
            env.emplace_back("NUVAK_OUTPUT_ROOT", path_text(*root));
    }
    // Only added when the agent file exists, so the engine runs without it otherwise.
    if (agent) env.emplace_back("NUVAK_DESKTOP_AGENT", path_text(*agent));
    return env;
}

Task<void> start_engine_from(AppHandle* app, std::shared_ptr<SidecarService> svc,
                             ResourceBases bases) {
    auto dir = find_resource_dir(bases);
    // Without a resource folder nothing is spawned; the task just ends.
    if (!dir) {
        log::error(
            kLog,
            "bundled node binary not found in any candidate resource directory; aborting spawn");
        co_return;
    }
    log::info(kLog, "resource dir resolved → {}", path_text(*dir));
    auto node = path_text(*dir / engine_files::kNode);
    auto script = path_text(*dir / engine_files::kScript);
    warn_non_ascii_path("node_bin", node);
    warn_non_ascii_path("engine_js", script);
    auto agent = desktop_agent_path(*dir);
    // A missing agent is only logged; the engine still starts.
    if (agent)
        warn_non_ascii_path("desktop_agent", path_text(*agent));
    else
        log::info(kLog, "masaüstü ajanı bu kurulumda yok ({})", engine_files::kAgent);

    // node is the program, the bundled script its only argument, with the full start-up
    // environment.
    SpawnConfig config{node, {script}, engine_environment(*dir, true, agent), app};
    auto started = co_await spawn_engine(svc, std::move(config));
    // Failure is only logged; the task ends the same way in both cases.
    if (!started)
        log::error(kLog, "spawn failed: {}", format_sidecar_error(started.error()));
    else
        log::info(kLog, "spawn ok — pipes hot");
}

Task<void> start_engine_at_startup(AppHandle& app, std::shared_ptr<SidecarService> svc) {
    // true, so the installed shell resource folder is tried before the executable's own folders.
    auto bases = ResourceBases::current(true);
    co_await start_engine_from(&app, std::move(svc), std::move(bases));
}

}  // namespace nuvak
