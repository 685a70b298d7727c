#include "app/setup.hpp"

#include <unistd.h>

#include <system_error>

#include "app/key_startup.hpp"
#include "app/startup.hpp"
#include "app/user_change.hpp"
#include "core/app_handle.hpp"
#include "core/doctor.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "services/alarms/alarm_loop.hpp"
#include "services/consultation/consultation_service.hpp"
#include "services/engine/engine_startup.hpp"
#include "services/engine/restart.hpp"
#include "services/engine/sidecar.hpp"
#include "services/hbys/hbys_session.hpp"
#include "services/hbys/legacy_entries.hpp"
#include "services/keys/keyring.hpp"
#include "services/storage/notes.hpp"
#include "services/storage/storage_paths.hpp"
#include "services/usage/usage.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib";

// Heard for the rest of the process; a later setup (a test's) takes the place of an earlier one.
std::unique_ptr<storage::UserChangeSubscription> g_user_changes;

// Calls its function when it goes, however the task that holds it ends.
struct OnEnd {
    std::function<void()> fn;
    ~OnEnd() {
        if (fn) fn();
    }
};

Task<void> start_engine_then(AppHandle& app, std::shared_ptr<SidecarService> sidecar,
                             std::function<void()> ended) {
    OnEnd on_end{std::move(ended)};
    // A copy: the bridge lives until `ended` has run.
    co_await start_engine_at_startup(app, sidecar);
}

// Finds the engine's resources and starts it; nothing waits for its readiness.
void spawn_engine_startup(AppHandle& app, std::shared_ptr<SidecarService> sidecar,
                          std::function<void()> ended) {
    // An engine that ends on its own is started again.
    watch_engine_exit(app.runtime().executor(), sidecar, app.state().consultation);
    app.runtime().spawn(start_engine_then(app, std::move(sidecar), std::move(ended)),
                        "engine start-up");
}

// The keychain's start-up work, on its lane after the start: the canary and the ledger's file of
// a start whose device key was in the keychain alone, then an SMTP password still in the settings.
// The hospital passwords an earlier version kept for nobody in particular are held for later.
void spawn_device_key_startup(AppHandle& app) {
    AppState& state = app.state();
    auto store = std::dynamic_pointer_cast<KeychainStore>(state.secret_store);
    auto inflight = store ? store->inflight() : nullptr;
    if (state.device_key_deferred)
        startup::start_device_key_steps(
            app, state.ledger, inflight,
            store ? store->answer_limit() : KeychainStore::kDefaultAnswerLimit);
    startup::start_smtp_move(app, state.config, state.secret_store, inflight);
    hbys::hold_legacy_entry_move(
        app.runtime(), state.secret_store, storage::data_root(), inflight,
        store ? store->answer_limit() : KeychainStore::kDefaultAnswerLimit);
}

void start_hbys_password_move(AppHandle&) {
    hbys::start_held_legacy_entry_move();
}

void start_tree_sweeps(AppHandle& app) {
    notes::start_note_save_sweep(app.runtime().blocking_executor());
}

}  // namespace

BackgroundTasks default_background_tasks() {
    return {spawn_alarm_loop, spawn_engine_startup, spawn_device_key_startup,
            start_hbys_password_move, start_tree_sweeps};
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
        // A run the engine began on its own is counted for the doctor at the desk.
        observe_run_usage(*sidecar, std::move(usage), app, [] { return doctor::signed_in().user; });
    }
    g_user_changes.reset();
    g_user_changes = watch_user_changes(app);
    if (tasks.device_key_startup) tasks.device_key_startup(app);
    if (tasks.alarm_loop) tasks.alarm_loop(app, std::move(alarms));
    // The engine's start waits for the first paint, or for a request that needs the engine.
    if (sidecar && tasks.engine_startup) {
        std::weak_ptr<SidecarService> weak = sidecar;
        sidecar->first_start().hold([&app, weak, start = tasks.engine_startup](auto ended) {
            if (auto svc = weak.lock())
                start(app, std::move(svc), std::move(ended));
            else
                ended();
        });
    }
    // What the first screen does not need, off the window's thread once it has painted.
    shell.after_first_paint([&app, sidecar, tasks] {
        if (sidecar) sidecar->first_start().open();
        if (tasks.tree_sweeps) tasks.tree_sweeps(app);
        if (tasks.hbys_password_move) tasks.hbys_password_move(app);
    });
}

void end_engine_at_exit(AppState& state, Runtime& runtime) {
    // Nothing of the end waits on the keychain.
    quit_keychain_waits();
    // An engine whose start still waits is not started now.
    if (state.sidecar) state.sidecar->first_start().close();
    if (state.sidecar)
        runtime.block_on(stop_engine(
            state.sidecar, "[sidecar] çıkışta engine kapanmadı, süreç grubu sonlandırılıyor"));
    if (state.usage) state.usage->flush();
}

void handle_run_event(RunEvent event) {
    if (event != RunEvent::Exit) return;
    // A start stopped by the device key's late check is no clean exit.
    if (!startup::device_key_stopped()) remove_crash_marker();
}

}  // namespace nuvak
