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

// Finds the engine's resources and starts it; nothing waits for its readiness.
void spawn_engine_startup(AppHandle& app, std::shared_ptr<SidecarService> sidecar) {
    if (!sidecar) return;
    // An engine that ends on its own is started again.
    watch_engine_exit(app.runtime().executor(), sidecar, app.state().consultation);
    app.runtime().spawn(start_engine_at_startup(app, std::move(sidecar)), "engine start-up");
}

// The keychain's start-up work, on its lane after the start: the canary and the ledger's file of
// a start whose device key was in the keychain alone, then an SMTP password still in the settings,
// then the hospital passwords an earlier version kept for nobody in particular.
void spawn_device_key_startup(AppHandle& app) {
    AppState& state = app.state();
    auto store = std::dynamic_pointer_cast<KeychainStore>(state.secret_store);
    auto inflight = store ? store->inflight() : nullptr;
    if (state.device_key_deferred)
        startup::start_device_key_steps(
            app, state.ledger, inflight,
            store ? store->answer_limit() : KeychainStore::kDefaultAnswerLimit);
    startup::start_smtp_move(app, state.config, state.secret_store, inflight);
    hbys::start_legacy_entry_move(
        app.runtime(), state.secret_store, storage::data_root(), inflight,
        store ? store->answer_limit() : KeychainStore::kDefaultAnswerLimit);
}

void start_tree_sweeps(AppHandle& app) {
    notes::start_note_save_sweep(app.runtime().blocking_executor());
}

}  // namespace

BackgroundTasks default_background_tasks() {
    return {spawn_alarm_loop, spawn_engine_startup, spawn_device_key_startup, start_tree_sweeps};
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
    if (tasks.tree_sweeps) tasks.tree_sweeps(app);
    if (tasks.alarm_loop) tasks.alarm_loop(app, std::move(alarms));
    if (tasks.engine_startup) tasks.engine_startup(app, std::move(sidecar));
}

void end_engine_at_exit(AppState& state, Runtime& runtime) {
    // Nothing of the end waits on the keychain.
    quit_keychain_waits();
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
