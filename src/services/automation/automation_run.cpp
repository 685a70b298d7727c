#include "services/automation/automation_run.hpp"

#include <chrono>

#include "services/hbys/hbys_session.hpp"

namespace nuvak {

namespace {

json text_or_null(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

std::optional<std::string> engine_run_id(const ordered_json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find("runId");
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

ordered_json automation_run_payload(const AutomationRunRequest& request, std::string_view run_id) {
    ordered_json config = request.config ? *request.config : ordered_json(nullptr);
    return ordered_json{{"automationId", request.automation_id},
                        {"runId", run_id},
                        {"accountId", request.account_id},
                        {"storageUserId", text_or_null(request.storage_user_id)},
                        {"config", std::move(config)},
                        {"source", text_or_null(request.source)}};
}

Task<std::expected<ordered_json, SidecarError>> run_automation(
    std::shared_ptr<SidecarService> svc, std::shared_ptr<RunMeter> usage,
    AutomationRunRequest request, std::shared_ptr<hbys::SessionGate> gate,
    doctor::Binding asked_for) {
    if (!svc) co_return std::unexpected(SidecarError::not_running());
    // The run's records go to the doctor it was asked for and to nobody else: a page naming
    // another doctor's tree is refused as a change of doctor would be.
    if (request.storage_user_id && *request.storage_user_id != asked_for.user)
        co_return std::unexpected(hbys::doctor_changed_error());
    // Never in the session of a doctor who left.
    std::optional<hbys::SessionGate::Pass> pass;
    if (gate) {
        pass = co_await gate->enter(asked_for, request.account_id, false);
        if (!pass) co_return std::unexpected(hbys::doctor_changed_error());
    }
    // Raised before waiting for the hold: the poll also waits while a run waits for a restart.
    // Given back on every way out, after the hold (declared after it) is released.
    auto running = svc->mark_run_open();
    // A run queued behind another is dropped at a change of doctor, not when the hold frees.
    using namespace asio::experimental::awaitable_operators;
    auto held = co_await (svc->hold_restarts() || doctor::until_changed(asked_for));
    if (held.index() != 0) co_return std::unexpected(hbys::doctor_changed_error());
    auto guard = std::move(std::get<0>(held));
    if (!doctor::still_current(asked_for)) co_return std::unexpected(hbys::doctor_changed_error());

    const std::string run_id = new_request_id();
    // Runs started from the developer lab are metered without an automation id.
    std::optional<std::string> reported;
    if (request.source != "dev") reported = request.automation_id;
    // The run belongs to the doctor it was asked for, not to the storageUserId argument.
    const auto user = asked_for.user;
    if (usage)
        usage->register_run_request(run_id, std::chrono::system_clock::now(), reported,
                                    request.automation_id, user);

    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "automation.run";
    std::optional<ordered_json> payload = automation_run_payload(request, run_id);
    std::optional<std::chrono::milliseconds> no_timeout;
    auto reply = co_await send_engine_request(svc, std::move(type), std::move(payload), no_timeout);

    if (usage) {
        usage->end_run_request(run_id);
        if (reply) {
            // The engine may run under an id of its own: its lifecycle events carry that one.
            if (auto engine_id = engine_run_id(*reply); engine_id && *engine_id != run_id) {
                usage->forget_pending_run(run_id);
                usage->register_run_start(*engine_id, std::chrono::system_clock::now(), reported,
                                          request.automation_id, user);
            }
        } else if (reply.error().kind != SidecarError::Kind::ChannelClosed) {
            // A run the engine never took leaves no record. ChannelClosed keeps it: the bridge
            // ends the runs of a vanished engine itself.
            usage->forget_pending_run(run_id);
        }
    }
    guard.release();
    co_return reply;
}

}  // namespace nuvak
