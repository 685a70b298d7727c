// Engine commands: a liveness ping, the pass-through for engine messages that have no command
// of their own, and the engine's readiness.

#include <chrono>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "core/window_rights.hpp"
#include "core/window_table.hpp"
#include "services/engine/sidecar.hpp"
#include "services/hbys/hbys_session.hpp"

namespace nuvak {

namespace {

constexpr std::chrono::milliseconds kCommandTimeout{300000};

inline constexpr Arg<std::string> kMsgType{"msgType"};
inline constexpr Arg<std::optional<ordered_json>> kPayload{"payload"};

bool names_account(const std::optional<ordered_json>& payload) {
    return payload && payload->is_object() && payload->contains("accountId");
}

Task<CommandResult> ask_engine(std::shared_ptr<SidecarService> svc, std::string type,
                               std::optional<ordered_json> payload) {
    if (!svc) co_return std::unexpected(sidecar_error_to_string(SidecarError::not_running()));
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::optional<std::chrono::milliseconds> timeout = kCommandTimeout;
    auto reply =
        co_await send_engine_request(std::move(svc), std::move(type), std::move(payload), timeout);
    if (!reply) co_return std::unexpected(sidecar_error_to_string(reply.error()));
    co_return std::move(*reply);
}

Task<CommandResult> ping_sidecar(StateContext ctx, Args) {
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "ping";
    std::optional<ordered_json> payload;
    auto reply = co_await ask_engine(ctx.state().sidecar, std::move(type), std::move(payload));
    if (!reply) co_return reply;
    co_return reply->is_string() ? std::move(*reply) : ordered_json("unknown");
}

// The messages of the pass-through's list (app/command_table.cpp) that are the tests' controls
// of the stand-in engine: its liveness probe and its knobs.
bool standin_control(std::string_view type) {
    for (const std::string_view pattern : {"ping", "standin.*"})
        if (label_matches(pattern, type)) return true;
    return false;
}

Task<CommandResult> sidecar_request(StateContext ctx, Args a) {
    // Only the messages the window table lists reach here (core/window_rights.cpp), their
    // doctor bound to the call's.
    auto type = a.take(kMsgType);
    // The stand-in's test controls reach the stand-in only; any other engine is never sent
    // them, and the page is answered as for a message the pass-through does not carry.
    if (auto svc = ctx.state().sidecar; svc && svc->runs_real_engine() && standin_control(type))
        co_return command_error(std::string(WindowRights::kNotPassedThrough));
    // An absent or null payload both mean a request line without `payload`.
    auto payload = a.take(kPayload);
    if (payload && payload->is_null()) payload.reset();
    // A message that names an account (a session's check or close, the guided capture's start)
    // reaches that account's session: it passes the session gate like every other request, for
    // the doctor the call was made for.
    if (names_account(payload)) {
        hbys::SessionDeps deps{ctx.state().sidecar, nullptr, nullptr, ctx.state().hbys_sessions,
                               ctx.doctor};
        // WORKAROUND(gcc12-coroutine): named values, no temporaries.
        std::optional<std::chrono::milliseconds> timeout = kCommandTimeout;
        auto reply = co_await hbys::ask_for_doctor(std::move(deps), std::move(type),
                                                   std::move(*payload), timeout);
        if (!reply && hbys::is_doctor_changed(reply.error()))
            co_return command_error(std::string(doctor::kDoctorChanged));
        if (!reply) co_return std::unexpected(sidecar_error_to_string(reply.error()));
        co_return std::move(*reply);
    }
    co_return co_await ask_engine(ctx.state().sidecar, std::move(type), std::move(payload));
}

Task<CommandResult> sidecar_status(StateContext ctx, Args) {
    auto svc = ctx.state().sidecar;
    co_return json(svc && svc->is_ready());
}

}  // namespace

void register_engine_commands(CommandRegistry& r) {
    r.add_async("ping_sidecar", {}, ping_sidecar, TakesState::yes);
    r.add_async("sidecar_request", {kMsgType, kPayload}, sidecar_request, TakesState::yes);
    r.add_async("sidecar_status", {}, sidecar_status, TakesState::yes);
}

}  // namespace nuvak
