#include "services/automation/automation_run.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>

#include "core/doctor_scope.hpp"
#include "services/automation/packages.hpp"
#include "services/engine/run_phase.hpp"
#include "services/hbys/hbys_session.hpp"
#include "util/json_member.hpp"

namespace nuvak {

namespace {

json text_or_null(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

std::optional<std::string> engine_run_id(const ordered_json& reply) {
    return util::text_member(reply, "runId");
}

}  // namespace

ordered_json automation_run_payload(const AutomationRunRequest& request, std::string_view run_id) {
    ordered_json config = request.config ? *request.config : ordered_json(nullptr);
    return ordered_json{{"automationId", request.automation_id},
                        {"runId", run_id},
                        {"accountId", request.account_id},
                        {"storageUserId", text_or_null(request.storage_user_id)},
                        {"config", std::move(config)},
                        {"source", text_or_null(request.source)},
                        {"checkpointDir", text_or_null(request.checkpoint_dir)}};
}

namespace {

using ReplySlot =
    asio::experimental::concurrent_channel<void(boost::system::error_code, EngineReply)>;

bool answered_at_the_end(const ordered_json& reply) {
    auto phase = util::text_member(reply, "phase");
    return phase && is_terminal_phase(*phase);
}

}  // namespace

ordered_json status_for_doctor(EngineRuns& runs, ordered_json engine_status,
                               const doctor::Binding& bound) {
    if (!engine_status.is_object()) return engine_status;
    auto current = engine_status.find("current");
    if (current == engine_status.end() || !current->is_object()) return engine_status;
    auto id = current->find("runId");
    if (id == current->end() || !id->is_string() ||
        !runs.run_hidden_from(id->get_ref<const std::string&>(), bound))
        return engine_status;
    engine_status["inFlight"] = false;
    engine_status["current"] = nullptr;
    return engine_status;
}

Task<std::expected<ordered_json, SidecarError>> run_automation(
    std::shared_ptr<SidecarService> svc, std::shared_ptr<RunMeter> usage,
    AutomationRunRequest request, std::shared_ptr<hbys::SessionGate> gate,
    doctor::Binding asked_for) {
    if (!svc || !gate) co_return std::unexpected(SidecarError::not_running());
    // The run's records go to the doctor it was asked for and to nobody else: a page naming
    // another doctor's tree is refused as a change of doctor would be.
    if (request.storage_user_id && *request.storage_user_id != asked_for.user)
        co_return std::unexpected(hbys::doctor_changed_error());
    // Its resume points are its doctor's too: the engine reads and writes them in that doctor's
    // folder only (none for an automation id that names no folder).
    if (auto dir = packages::checkpoint_dir(asked_for.user, request.automation_id); dir && *dir)
        request.checkpoint_dir = (*dir)->string();
    const std::string run_id = new_request_id();
    std::optional<ordered_json> payload = automation_run_payload(request, run_id);
    // Never in the session of a doctor who left: the gate reads the account from the request.
    auto pass = co_await gate->enter(asked_for, "automation.run", *payload, svc);
    if (!pass)
        co_return std::unexpected(pass.error() == hbys::SessionGate::Refused::no_account
                                      ? hbys::no_account_error()
                                      : hbys::doctor_changed_error());
    // Raised before waiting for the hold: the poll also waits while a run waits for a restart.
    // Given back on every way out, after the hold (declared after it) is released.
    auto running = svc->mark_run_open();
    // A run queued behind another is dropped at a change of doctor, not when the hold frees.
    using namespace asio::experimental::awaitable_operators;
    auto held = co_await (svc->hold_restarts() || doctor::until_changed(asked_for));
    if (held.index() != 0) co_return std::unexpected(hbys::doctor_changed_error());
    auto guard = std::move(std::get<0>(held));

    // The run is its doctor's work until the engine ends it, also after an answer given at its
    // start: the end of their scope cancels it in the engine (its open questions closed on every
    // window, its events told to nobody) and the run answers the change at once, letting go of
    // its account and of the engine's hold without waiting for the engine or the doctor.
    const auto scope = doctor::scope_of(asked_for);
    auto& runs = svc->runs();
    // Runs started from the developer lab are metered without an automation id.
    std::optional<std::string> reported;
    if (request.source != "dev") reported = request.automation_id;
    // The run belongs to the doctor it was asked for, not to the storageUserId argument.
    const auto user = asked_for.user;
    // The engine may run it under an id of its own, named by its answer or by an event that
    // carries the asked id: the run is metered under that id, to its doctor, whenever the name
    // comes, also after the doctor left.
    EngineRuns::Named named;
    if (usage)
        named = [usage, run_id, reported, automation = request.automation_id,
                 user](const std::string& engine_id) {
            usage->forget_pending_run(run_id);
            usage->register_run_start(engine_id, std::chrono::system_clock::now(), reported,
                                      automation, user);
        };
    auto run = runs.ask(scope, run_id, svc, std::move(named));
    if (!run) co_return std::unexpected(hbys::doctor_changed_error());
    if (!doctor::still_current(asked_for)) {
        runs.answered(run, std::nullopt, true);
        co_return std::unexpected(hbys::doctor_changed_error());
    }

    if (usage)
        usage->register_run_request(run_id, std::chrono::system_clock::now(), reported,
                                    request.automation_id, user);

    auto slot = std::make_shared<ReplySlot>(co_await asio::this_coro::executor, 1);
    // The engine's answer settles the run's record whenever it comes, also after its doctor left.
    std::weak_ptr<EngineRuns> weak_runs = svc->runs().weak_from_this();
    const bool sent = runs.send(run, [&] {
        start_engine_request(
            svc, "automation.run", std::move(payload), std::nullopt,
            [slot, weak_runs, run, usage, run_id](EngineReply reply) {
                if (auto r = weak_runs.lock()) {
                    if (reply)
                        r->answered(run, engine_run_id(*reply), answered_at_the_end(*reply));
                    else
                        r->answered(run, std::nullopt, true);
                }
                // A run the engine never took (refused, or dropped at a change of doctor before
                // it began) leaves no record. ChannelClosed keeps it: the bridge ends the runs of
                // a vanished engine itself.
                if (usage && !reply && reply.error().kind != SidecarError::Kind::ChannelClosed)
                    usage->forget_pending_run(run_id);
                (void)slot->try_send(boost::system::error_code{}, std::move(reply));
            });
    });
    std::optional<EngineReply> answered;
    if (sent) {
        auto raced = co_await (slot->async_receive(asio::use_awaitable) || scope->until_ended());
        // An answer that came in while the scope was ending (to the cancel its end sent) is
        // the change's as well.
        if (raced.index() == 0 && !scope->ended()) answered = std::move(std::get<0>(raced));
    } else {
        runs.answered(run, std::nullopt, true);
    }

    if (usage) usage->end_run_request(run_id);
    if (!answered) {
        // Cancelled in the engine, whose lifecycle event or refusal ends the record; one never
        // sent leaves none.
        if (usage && !sent) usage->forget_pending_run(run_id);
        guard.release();
        co_return std::unexpected(hbys::doctor_changed_error());
    }
    auto& reply = *answered;
    guard.release();
    co_return std::move(reply);
}

}  // namespace nuvak
