// Restarting the engine after a package was installed or removed: the engine loads its packages
// only when it starts. It is restarted only when it says it needs to, has no HBYS session open and
// the consultation watch is off; a restart waits for the restart hold, which every automation run
// keeps over its engine request, and asks once more whether a run is in flight before it stops
// the engine. A restart decided while a run is open therefore waits for that run's reply, however
// long the run takes (the installing command waits with it).
//
// An engine that ends on its own is started again the same way, after a pause.
//
// A change that cannot be applied yet (a run, the HBYS session or the watch) is kept: its package
// is listed among the bridge's pending packages and one deferred task asks again until the engine
// is free, so the package arrives when the doctor's session closes or the watch stops. A restart
// whose new engine cannot be started is tried again with a growing pause, a bounded number of
// times.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.hpp"
#include "services/engine/duty_watch.hpp"
#include "services/engine/sidecar.hpp"

namespace nuvak {

// RestartAfterRun: a run is in flight. RestartWhenOffDuty: the HBYS session is open or the
// consultation watch is on. Both wait for a deferred restart.
enum class RestartDecision { Nothing, RestartNow, RestartAfterRun, RestartWhenOffDuty };
// "Nothing", "RestartNow", "RestartAfterRun", "RestartWhenOffDuty": the log form.
std::string_view restart_decision_name(RestartDecision decision);

enum class RestartOutcome {
    Restarted,   // the engine was stopped and started again
    Superseded,  // another restart completed while this one waited: nothing was done
    EngineBusy,  // the engine reported a run in flight: nothing was done
    // Asked again once restarts were held: the HBYS session is open or the watch is on, or the
    // engine could not say. Nothing was done.
    OnDuty,
    // Asked again once restarts were held: the engine no longer needs a restart. Nothing was done.
    NotNeeded,
};

// What a restart for a package change asks again once it holds restarts: a session opened or a
// watch started while it waited for the hold is not cut.
struct DutyCheck {
    std::string automation_id;
    std::shared_ptr<DutyWatch> consultation;  // may be empty (no watch exists)
};

namespace restart {
inline constexpr std::chrono::milliseconds kQuestionTimeout{5000};  // packageChanged, status
inline constexpr std::chrono::milliseconds kReadyLimit{20000};      // the new engine's ready
inline constexpr std::chrono::milliseconds kReadyPoll{100};
inline constexpr std::chrono::milliseconds kDeferredInterval{2000};  // deferred task's questions
// After a failed respawn: 2 s, 4 s, 8 s … at most a minute apart, then given up.
inline constexpr std::chrono::milliseconds kRespawnFirstPause{2000};
inline constexpr std::chrono::milliseconds kRespawnMaxPause{60000};
inline constexpr unsigned kRespawnAttempts = 8;
// The pause before respawn attempt `failures` + 1 (failures ≥ 1).
std::chrono::milliseconds respawn_pause(unsigned failures);
}  // namespace restart

// The packages whose change waits for an engine restart, in order of change.
std::vector<std::string> pending_package_changes(SidecarService& svc);

// After the file work of an install or removal: "none", "restarted", "deferred" or "failed".
// `consultation` may be empty (no watch exists).
Task<std::string> handle_package_change(std::string automation_id,
                                        std::shared_ptr<SidecarService> svc,
                                        std::shared_ptr<DutyWatch> consultation);

// Asks the engine whether the package change needs a restart and decides when.
Task<RestartDecision> notify_package_changed(std::string automation_id,
                                             std::shared_ptr<SidecarService> svc,
                                             std::shared_ptr<DutyWatch> consultation);

// Stops the engine (its whole process group, after the exit grace) and starts it again with the
// configuration it was last started with. With `duty`, the engine is asked again under the hold.
Task<std::expected<RestartOutcome, SidecarError>> restart_engine(
    std::shared_ptr<SidecarService> svc);
Task<std::expected<RestartOutcome, SidecarError>> restart_engine(
    std::shared_ptr<SidecarService> svc, std::optional<DutyCheck> duty);

// Starts the deferred-restart task on `ex` unless one is pending (the pending one keeps asking
// about the automation id it was started with; one started with no id asks about the first
// pending package). Returns at once.
void schedule_deferred_restart(asio::any_io_executor ex, std::string automation_id,
                               std::shared_ptr<SidecarService> svc,
                               std::shared_ptr<DutyWatch> consultation);

// Watches for an engine that ends on its own (one no restart or exit stopped): it is marked not
// ready at once, the windows hear "sidecar:restarting", and the deferred task starts it again
// with the pause a failed respawn gets. Registered at setup, before the engine starts.
void watch_engine_exit(asio::any_io_executor ex, std::shared_ptr<SidecarService> svc,
                       std::shared_ptr<DutyWatch> consultation);

// The deferred task: asks again at every interval until the engine can be restarted or the
// conditions no longer hold; a question that fails is asked again after a growing pause, the
// change kept. After a failed respawn it starts the engine again without asking.
Task<void> run_deferred_restart(std::string automation_id, std::shared_ptr<SidecarService> svc,
                                std::shared_ptr<DutyWatch> consultation);

}  // namespace nuvak
