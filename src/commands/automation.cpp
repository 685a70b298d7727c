// Automation run commands: list, run, cancel, status and the answer to an engine prompt. Each is
// one engine request; only automation_run adds decisions of its own (see automation_run.hpp).
#include <chrono>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "services/automation/automation_run.hpp"
#include "services/engine/restart.hpp"
#include "services/engine/sidecar.hpp"
#include "services/hbys/hbys_session.hpp"
#include "services/usage/usage.hpp"

namespace nuvak {

namespace {

constexpr std::chrono::milliseconds kCommandTimeout{300000};

inline constexpr Arg<std::string> kAutomationId{"automationId"};
inline constexpr Arg<std::string> kAccountId{"accountId"};
inline constexpr Arg<std::optional<std::string>> kStorageUserId{"storageUserId"};
inline constexpr Arg<std::optional<ordered_json>> kConfig{"config"};
inline constexpr Arg<std::optional<std::string>> kSource{"source"};
inline constexpr Arg<std::string> kPromptId{"promptId"};
inline constexpr Arg<ordered_json> kValue{"value"};

CommandResult answer(std::expected<ordered_json, SidecarError> reply) {
    if (!reply && hbys::is_doctor_changed(reply.error()))
        return command_error(std::string(doctor::kDoctorChanged));
    if (!reply) return std::unexpected(sidecar_error_to_string(reply.error()));
    return std::move(*reply);
}

Task<CommandResult> ask(std::shared_ptr<SidecarService> svc, std::string type,
                        std::optional<ordered_json> payload) {
    if (!svc) co_return answer(std::unexpected(SidecarError::not_running()));
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::optional<std::chrono::milliseconds> timeout = kCommandTimeout;
    co_return answer(
        co_await send_engine_request(std::move(svc), std::move(type), std::move(payload), timeout));
}

Task<CommandResult> automation_list(StateContext ctx, Args) {
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "automation.list";
    std::optional<ordered_json> payload;
    co_return co_await ask(ctx.state().sidecar, std::move(type), std::move(payload));
}

Task<CommandResult> automation_run(StateContext ctx, Args a) {
    AutomationRunRequest request;
    request.automation_id = a.take(kAutomationId);
    request.account_id = a.take(kAccountId);
    request.storage_user_id = a.take(kStorageUserId);
    request.config = a.take(kConfig);
    request.source = a.take(kSource);
    auto& state = ctx.state();
    auto gate = state.hbys_sessions;
    auto asked_for = ctx.doctor;
    co_return answer(co_await run_automation(state.sidecar, state.usage, std::move(request),
                                             std::move(gate), std::move(asked_for)));
}

// The page names no run: the bound doctor's own run under way is cancelled by its id, so the
// cancel never reaches another doctor's run, and drops one the engine has not begun yet.
Task<CommandResult> automation_cancel(StateContext ctx, Args) {
    auto svc = ctx.state().sidecar;
    if (!svc) co_return answer(std::unexpected(SidecarError::not_running()));
    auto run_id = svc->runs().run_under_way(ctx.doctor);
    if (!run_id) co_return command_error(std::string(EngineRuns::kNoRunUnderWay));
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "automation.cancel";
    std::optional<ordered_json> payload = ordered_json{{"runId", std::move(*run_id)}};
    co_return co_await ask(std::move(svc), std::move(type), std::move(payload));
}

// A run of a doctor who left is not shown to the next one, also while the engine winds it down.
Task<CommandResult> automation_status(StateContext ctx, Args) {
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "automation.status";
    std::optional<ordered_json> payload;
    auto svc = ctx.state().sidecar;
    auto status = co_await ask(svc, std::move(type), std::move(payload));
    if (!status || !svc) co_return status;
    co_return status_for_doctor(svc->runs(), std::move(*status), ctx.doctor);
}

// The value goes to the engine as the page sent it, whatever its JSON type. Only the doctor whose
// run asked may answer.
Task<CommandResult> automation_prompt_response(StateContext ctx, Args a) {
    auto svc = ctx.state().sidecar;
    auto prompt = a.take(kPromptId);
    if (svc && svc->runs().prompt_hidden_from(prompt, ctx.doctor))
        co_return command_error(std::string(doctor::kDoctorChanged));
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "automation.promptResponse";
    std::optional<ordered_json> payload =
        ordered_json{{"promptId", std::move(prompt)}, {"value", a.take(kValue)}};
    co_return co_await ask(std::move(svc), std::move(type), std::move(payload));
}

// The packages installed or removed whose change reaches the engine with its next restart.
Task<CommandResult> automation_pending_changes(StateContext ctx, Args) {
    auto svc = ctx.state().sidecar;
    co_return json(svc ? pending_package_changes(*svc) : std::vector<std::string>{});
}

}  // namespace

void register_automation_commands(CommandRegistry& r) {
    r.add_async("automation_list", {}, automation_list, TakesState::yes);
    r.add_async("automation_run", {kAutomationId, kAccountId, kStorageUserId, kConfig, kSource},
                automation_run, TakesState::yes);
    r.add_async("automation_cancel", {}, automation_cancel, TakesState::yes);
    r.add_async("automation_status", {}, automation_status, TakesState::yes);
    r.add_async("automation_prompt_response", {kPromptId, kValue}, automation_prompt_response,
                TakesState::yes);
    r.add_async("automation_pending_changes", {}, automation_pending_changes, TakesState::yes);
}

}  // namespace nuvak
