// The setup hook, run once when the main window exists and the event loop is ready, and the
// run-event handler that removes the crash marker on a clean exit.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace nuvak {

class AppHandle;
struct AppState;
class AlarmService;
class Runtime;
class SidecarService;

struct IconError {
    enum class Stage { Decode, Set };
    Stage stage = Stage::Decode;
    std::string text;
};

// What the setup hook needs of the shell's windows.
class SetupTarget {
  public:
    virtual ~SetupTarget() = default;
    virtual bool has_window(std::string_view label) const = 0;
    // Decodes a PNG into RGBA pixels and sets it as the window's icon.
    virtual std::expected<void, IconError> set_window_icon(std::string_view label,
                                                           std::span<const std::uint8_t> png) = 0;
};

// The two long-lived tasks the hook starts, alarm loop first. Each is spawned on the app's
// runtime and detached.
struct BackgroundTasks {
    std::function<void(AppHandle&, std::shared_ptr<AlarmService>)> alarm_loop;
    std::function<void(AppHandle&, std::shared_ptr<SidecarService>)> engine_startup;
    // The keychain's start-up work the start left to after it: the device key's deferred steps
    // and the SMTP password's move.
    std::function<void(AppHandle&)> device_key_startup;
    // The walks of every doctor's tree (interrupted note saves), kept off the start: the first
    // answer does not grow with the number of patients.
    std::function<void(AppHandle&)> tree_sweeps;
};
BackgroundTasks default_background_tasks();

// Sets the icon of window "main" (when it exists), subscribes the usage tracker to the engine's
// run lifecycles (its file then written off the engine's reader) and the doctor's in-memory state
// to changes of the storage user (watch_user_changes), then starts the alarm loop and the engine
// start-up. Never fails and never waits for either task.
void setup_app(SetupTarget& shell, AppHandle& app, std::span<const std::uint8_t> icon_png,
               std::shared_ptr<SidecarService> sidecar, std::shared_ptr<AlarmService> alarms,
               const BackgroundTasks& tasks = default_background_tasks());

enum class RunEvent { Ready, ExitRequested, Exit };

// On the final exit event removes the crash marker; every error is ignored.
void handle_run_event(RunEvent event);

// The last step before the process ends: the engine's input is closed and an engine that has
// not ended within the grace time is killed with its process group, so no engine outlives the
// program, also one that stopped reading. Then a usage-queue write still due is made. Called from
// a thread that is not one of the runtime's.
void end_engine_at_exit(AppState& state, Runtime& runtime);

}  // namespace nuvak
