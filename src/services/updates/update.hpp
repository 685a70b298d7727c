// Update check and install around the updater: the first-check marker, the log lines, the
// progress events, the engine told before the download and after a failure, and the restart.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/events.hpp"
#include "core/runtime.hpp"
#include "services/updates/updater.hpp"
#include "util/json.hpp"

namespace nuvak {

class SidecarService;

namespace update {

inline constexpr std::string_view kLog = "nuvak_lib::commands::updater";
inline constexpr std::string_view kInstallIdLog = "nuvak_lib::services::install_id";
inline constexpr std::string_view kProgressEvent = event::kUpdaterProgress;
inline constexpr std::string_view kFirstCheckHeader = "X-Nuvak-First-Check";
inline constexpr std::string_view kPrepareUpdate = "desktop.prepareUpdate";
inline constexpr std::string_view kUpdateAborted = "desktop.updateAborted";

// What the update commands work with. The application fills it from the compiled settings and
// the running program; tests from their own server, key and folders.
struct UpdateEnv {
    platform::UpdaterSettings settings;       // carries the install-id header
    std::filesystem::path app_data_dir;       // holds the first-check marker
    Runtime* runtime = nullptr;               // the blocking pool for the transfers
    std::shared_ptr<SidecarService> sidecar;  // none: the engine is not told
    // One "updater://progress" payload; called on the downloading thread.
    std::function<void(const json&)> emit_progress;
    // After a successful install: the clean-exit path, then the new program in this one's place.
    std::function<void(const std::filesystem::path&)> restart;
};

// {"version", "body"} of an offer, or null. The error is the updater's display text.
Task<std::expected<json, std::string>> check_for_update(UpdateEnv env);

// Null when nothing is offered; after a successful install the restart has been asked for and
// the answer is null too (the application is on its way out).
Task<std::expected<json, std::string>> install_update(UpdateEnv env);

// Tells the engine about an update step, waiting at most 5 s; logs the outcome, never fails.
Task<void> notify_engine_update_step(std::shared_ptr<SidecarService> sidecar,
                                     std::string message_type);

// The clean-exit steps before the new program starts: the crash marker goes, the engine stops.
Task<void> prepare_restart(std::shared_ptr<SidecarService> sidecar);

// Whether the program runs from a translocated copy ("/AppTranslocation/" in its path).
bool check_app_translocation(const std::optional<std::filesystem::path>& executable);

}  // namespace update
}  // namespace nuvak
