// Starting an automation run through the engine. The run itself is the engine's; the native side
// counts it among the engine's running automations (the consultation poll defers while one is
// open), holds engine restarts off while the run's request is open, gives the run its id and
// registers it with the usage tracker.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/doctor.hpp"
#include "core/runtime.hpp"
#include "services/automation/run_meter.hpp"
#include "services/engine/sidecar.hpp"
#include "services/hbys/session_gate.hpp"
#include "util/json.hpp"

namespace nuvak {

struct AutomationRunRequest {
    std::string automation_id;
    std::string account_id;
    std::optional<std::string> storage_user_id;
    std::optional<ordered_json> config;  // as the page sent it
    std::optional<std::string> source;
    // The run's doctor's checkpoint folder, where the engine keeps the run's resume points (set by
    // run_automation, never by the page).
    std::optional<std::string> checkpoint_dir;
};

// The "automation.run" payload: always the seven keys, absent values as null.
ordered_json automation_run_payload(const AutomationRunRequest& request, std::string_view run_id);

// Runs the automation and answers the engine's reply unchanged. Concurrent runs reach the engine
// one after the other (each holds restarts off until its reply); there is no time-out.
// `usage` may be empty. The run is `asked_for`'s and goes through `gate` (none: refused), which
// reads its account from the request: should that doctor's scope end while it waits (for the
// account, for the hold), it is dropped with hbys::doctor_changed_error() and never reaches the
// engine. Once sent it is that doctor's until the engine ends it (EngineRuns), whether the engine
// answers at the run's start or at its end: the scope's end sends "automation.cancel" for it,
// closes its open questions on every window ("sidecar:automation_prompt_closed" {promptId}) and
// tells the windows nothing more of it; a run still waiting for its answer answers the change at
// once, whatever the engine or the question still waits for.
Task<std::expected<ordered_json, SidecarError>> run_automation(
    std::shared_ptr<SidecarService> svc, std::shared_ptr<RunMeter> usage,
    AutomationRunRequest request, std::shared_ptr<hbys::SessionGate> gate,
    doctor::Binding asked_for);

// The engine's "automation.status" answer as `bound` sees it: a run of another doctor (still
// winding down in the engine, or under way before their answer named it) is not in flight.
ordered_json status_for_doctor(EngineRuns& runs, ordered_json engine_status,
                               const doctor::Binding& bound);

}  // namespace nuvak
