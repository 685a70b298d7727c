// The setup hook, run once when the main window exists and the event loop is ready, and the
// run-event handler that removes the crash marker on a clean exit.
#pragma once

#include <chrono>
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
    // Runs `fn` once on the main thread when window "main" has painted its first page (at once
    // when it has). Also when it cannot: a page that died first, or none painted within
    // kFirstPaintLimit (a window not shown paints nothing).
    virtual void after_first_paint(std::function<void()> fn) = 0;
};

inline constexpr std::chrono::seconds kFirstPaintLimit{30};

// The tasks the hook starts, each on the app's runtime and detached. Those the first screen does
// not need wait for the window's first paint.
struct BackgroundTasks {
    std::function<void(AppHandle&, std::shared_ptr<AlarmService>)> alarm_loop;
    // Starts the engine (which then sweeps the browser profiles a killed engine left) and calls
    // `ended` once that start has ended, an engine running or not.
    std::function<void(AppHandle&, std::shared_ptr<SidecarService>, std::function<void()> ended)>
        engine_startup;
    // The keychain's start-up work the start left to after it: the device key's deferred steps
    // and the SMTP password's move, at once; the move of the hospital passwords of earlier
    // versions is held (hbys_password_move starts it).
    std::function<void(AppHandle&)> device_key_startup;
    // The held move of the hospital passwords of earlier versions. A keychain call of a hospital
    // password made first runs it there, before its own work.
    std::function<void(AppHandle&)> hbys_password_move;
    // The walks of every doctor's tree (interrupted note saves), kept off the start: the first
    // answer does not grow with the number of patients.
    std::function<void(AppHandle&)> tree_sweeps;
};
BackgroundTasks default_background_tasks();

// Sets the icon of window "main" (when it exists), subscribes the usage tracker to the engine's
// run lifecycles (its file then written off the engine's reader) and the doctor's in-memory state
// to changes of the storage user (watch_user_changes), then starts the keychain's start-up work
// and the alarm loop. The engine's start, the tree sweeps and the hospital passwords' move wait
// for the window's first paint (SetupTarget::after_first_paint); a request to the engine made
// before starts the engine then (SidecarService::first_start). Never fails and never waits for
// any task.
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
