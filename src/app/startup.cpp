#include "app/startup.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "app/key_startup.hpp"
#include "commands/updater.hpp"
#include "core/log.hpp"
#include "platform/constants.hpp"
#include "platform/paths.hpp"
#include "services/alarms/alarm_service.hpp"
#include "services/alarms/consultation_link.hpp"
#include "services/automation/marketplace.hpp"
#include "services/consultation/consultation_service.hpp"
#include "services/engine/sidecar.hpp"
#include "services/hbys/session_gate.hpp"
#include "services/keys/keyring.hpp"
#include "services/keys/master_key.hpp"
#include "services/ledger/ledger_db.hpp"
#include "services/settings/config.hpp"
#include "services/settings/install_id.hpp"
#include "services/settings/sealed_cleanup.hpp"
#include "services/updates/updater.hpp"
#include "services/usage/usage.hpp"
#include "util/fs.hpp"
#include "util/posix.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib";

// Whether the marker was there, then (re)creates it empty. Failures are ignored: at worst the
// next start reports no crash.
bool keep_crash_marker() {
    auto marker = crash_marker_path();
    struct stat st {};
    bool previous_crash = ::stat(marker.c_str(), &st) == 0;  // follows links; dangling = absent
    if (auto fd = util::posix::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))
        (void)util::posix::close(*fd);
    return previous_crash;
}

// Until the window's (or the headless runner's) own signal handling takes over, an exit signal
// ends the start where it stands (a keychain wait may last 45 s): the crash marker goes and the
// exit status is 0, as for the same signal later. Only async-signal-safe calls in the handler.
const char* g_startup_marker = nullptr;

extern "C" void exit_during_startup(int) {
    if (g_startup_marker) ::unlink(g_startup_marker);
    ::_exit(0);
}

void end_cleanly_on_exit_signals() {
    if (!g_startup_marker) g_startup_marker = ::strdup(crash_marker_path().c_str());
    struct sigaction sa {};
    sa.sa_handler = exit_during_startup;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

// Start-up steps whose services join later. Each returns what its step makes; an empty pointer
// leaves the AppState member unset.

// Engine bridge in its initial state; starts no engine.
std::shared_ptr<SidecarService> make_engine_bridge() {
    return std::make_shared<SidecarService>();
}

// config.json → the settings record behind its lock (default record when unreadable).
std::shared_ptr<ConfigState> load_settings() {
    return load_config_at_startup();
}

// The one keychain store, also handed to the key service.
std::shared_ptr<SecretStore> open_secret_store() {
    return startup::install_secret_store(make_keychain_store());
}

// HBYS accounts of earlier versions and stray sealed files. An SMTP password still in the file is
// moved into the keychain after the start (setup), so no answer waits on the keychain for it.
void run_startup_migrations(AppState& state) {
    startup::migrate_legacy_hbys_accounts(*state.secret_store, state.config->path);
    remove_stale_sealed_files(crypto::credentials_dir());
    ConfigState& config = *state.config;
    std::lock_guard lock(config.mutex);
    // The file holds the password until the move succeeds, and perhaps for good if it fails:
    // readable by the user alone from this start on.
    if (!config.record.email.password.empty()) ::chmod(config.path.c_str(), 0600);
}

// Default master key against its canary; a mismatch stops the start. A key in the keychain alone
// is checked after the start (setup), so a keychain that does not answer holds no window.
std::optional<StartupStop> check_default_key(AppState& state) {
    if (!startup::device_key_in_files()) {
        log::info(kLog, "{}", startup::key_startup_text::kCanaryDeferred);
        state.device_key_deferred = true;
        return std::nullopt;
    }
    if (startup::check_default_canary() != startup::CanaryCheck::Mismatch) return std::nullopt;
    std::fputs(startup::canary_mismatch_explanation().c_str(), stderr);
    return StartupStop{2};
}

// ledger.db under the data folder, or an in-memory ledger; a start without even that stops. A
// device key still in the keychain alone gives the in-memory ledger until it is there.
std::expected<std::shared_ptr<LedgerDb>, StartupStop> open_ledger(const AppState& state) {
    if (state.device_key_deferred) log::info(kLog, "{}", ledger_text::kWaitingForKey);
    auto ledger = state.device_key_deferred ? open_ledger_in_memory() : open_ledger_or_memory();
    if (ledger) return std::move(*ledger);
    std::fputs(fmt::format("{}: {}\n", ledger_text::kStartFailed, ledger.error().display()).c_str(),
               stderr);
    return std::unexpected(StartupStop{1});
}

// The consultation store, poll state and night duty (logind's inhibitor locks).
std::shared_ptr<ConsultationService> make_consultation_service() {
    return std::make_shared<ConsultationService>();
}

// The default user's alarm rules (no storage user is set yet: the file in the data root) into a
// new AlarmService with an empty state, reading the consultation store.
std::shared_ptr<AlarmService> make_alarm_service(
    const std::shared_ptr<ConsultationService>& consultation) {
    return std::make_shared<AlarmService>(consultation_access(consultation),
                                          load_alarm_rules(std::nullopt));
}

// Install secret, then usage-queue.json → UsageTracker (a damaged file is set aside).
std::shared_ptr<UsageTracker> load_usage_queue() {
    auto secret = install_id::install_secret();  // first use makes the secret and its marker
    return nuvak::load_usage_queue(platform::app_data_dir() / "usage-queue.json",
                                   std::string(kAppVersion), std::string(platform::kPlatformText),
                                   secret);
}

}  // namespace

std::string startup_line(bool previous_crash) {
    return fmt::format("nuvak startup — version={} previous_crash={}", kAppVersion, previous_crash);
}

std::expected<std::shared_ptr<AppState>, StartupStop> start_up() {
    // Logger: nothing is logged before this.
    log::install_logger();

    end_cleanly_on_exit_signals();

    // Crash marker and the start line.
    bool previous_crash = keep_crash_marker();
    log::info(kLog, "{}", startup_line(previous_crash));

    // Temporary files of saves that a kill or a power loss interrupted.
    util::remove_stale_temps_in(platform::app_data_dir());
    util::remove_stale_temps_in(crypto::credentials_dir());
    // Staging folders of an update that a crash or a kill interrupted.
    (void)platform::sweep_update_staging(app_install_root());
    // The same for the marketplace's package folders. (The patients' notes, in every doctor's
    // tree, are swept after the start: setup's tree sweeps.)
    marketplace::sweep_interrupted_installs();

    // Each later step fills its AppState member once its service is part of the program; until
    // then the member stays empty and the commands that need it are not registered.
    auto state = std::make_shared<AppState>();
    state->sidecar = make_engine_bridge();
    state->hbys_sessions = std::make_shared<hbys::SessionGate>();
    state->config = load_settings();
    state->secret_store = open_secret_store();
    run_startup_migrations(*state);
    if (auto stop = check_default_key(*state)) return std::unexpected(*stop);
    auto ledger = open_ledger(*state);
    if (!ledger) return std::unexpected(ledger.error());
    state->ledger = std::move(*ledger);
    state->consultation = make_consultation_service();
    state->alarms = make_alarm_service(state->consultation);
    state->usage = load_usage_queue();
    state->previous_crash = previous_crash;
    return state;
}

}  // namespace nuvak
