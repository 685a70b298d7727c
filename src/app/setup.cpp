#include "app/setup.hpp"

#include <unistd.h>

#include <system_error>

#include "app/startup.hpp"
#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "services/alarms/alarm_loop.hpp"
#include "services/cloud/usage.hpp"
#include "services/engine/engine_startup.hpp"
#include "services/engine/sidecar.hpp"
#include "services/hbys/hbys_session.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib";

// Finds the engine's resources and starts it; nothing waits for its readiness.
void spawn_engine_startup(AppHandle& app, std::shared_ptr<SidecarService> sidecar) {
    if (!sidecar) return;
    app.runtime().spawn(start_engine_at_startup(app, std::move(sidecar)), "engine start-up");
}

}  // namespace

BackgroundTasks default_background_tasks() {
    return {spawn_alarm_loop, spawn_engine_startup};
}

void setup_app(SetupTarget& shell, AppHandle& app, std::span<const std::uint8_t> icon_png,
               std::shared_ptr<SidecarService> sidecar, std::shared_ptr<AlarmService> alarms,
               const BackgroundTasks& tasks) {
    if (shell.has_window("main")) {
        auto set = shell.set_window_icon("main", icon_png);
        if (!set) {
            if (set.error().stage == IconError::Stage::Decode)
                log::warn(kLog, "[nuvak] icon decode failed: {}", set.error().text);
            else
                log::warn(kLog, "[nuvak] window.set_icon failed: {}", set.error().text);
        }
    }
    if (sidecar) hbys::tell_login_pages_without_browser(*sidecar, STDERR_FILENO);
    if (auto usage = app.state().usage; usage && sidecar) {
        usage->write_in_background(app.runtime().blocking_executor());
        observe_run_usage(*sidecar, std::move(usage), app);
    }
    if (tasks.alarm_loop) tasks.alarm_loop(app, std::move(alarms));
    if (tasks.engine_startup) tasks.engine_startup(app, std::move(sidecar));
}

void end_engine_at_exit(AppState& state, Runtime& runtime) {
    if (state.sidecar)
        runtime.block_on(stop_engine(
            state.sidecar, "[sidecar] çıkışta engine kapanmadı, süreç grubu sonlandırılıyor"));
    if (state.usage) state.usage->flush();
}

void handle_run_event(RunEvent event) {
    if (event != RunEvent::Exit) return;
    remove_crash_marker();
}

}  // namespace nuvak
