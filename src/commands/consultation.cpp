// The consultation watch's commands: the list and its marks, one fetch, polling and night duty,
// and the HBYS reachability check. Each reads its arguments, calls the consultation service once
// and maps its failure to the answer's text.
#include "commands/consultation.hpp"

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "services/consultation/consultation_service.hpp"
#include "services/consultation/reachability.hpp"
#include "services/settings/config.hpp"
#include "util/utf8.hpp"

namespace nuvak {

namespace {

namespace cs = consultation;

inline constexpr Arg<std::string> kId{"id"};
inline constexpr Arg<bool> kRead{"read"};
inline constexpr Arg<std::string> kAccountId{"accountId"};
inline constexpr Arg<std::uint32_t> kBirimId{"birimId"};
inline constexpr Arg<std::optional<std::uint64_t>> kIntervalSecs{"intervalSecs"};
inline constexpr Arg<bool> kEnabled{"enabled"};
inline constexpr Arg<std::optional<std::uint64_t>> kCount{"count"};
inline constexpr Arg<std::optional<std::string>> kDepartment{"department"};
inline constexpr Arg<std::optional<std::string>> kPriority{"priority"};
inline constexpr Arg<std::optional<std::int64_t>> kWaitMinutes{"waitMinutes"};

std::string configured_hbys_url(const StateContext& ctx) {
    return hbys_address(ctx.state().config);
}

// The service, or the error every consultation command answers without one (the application
// always has one).
std::expected<std::shared_ptr<ConsultationService>, CommandResult> service_of(
    const StateContext& ctx) {
    if (auto service = ctx.state().consultation) return service;
    return std::unexpected(command_error("consultation service is not running"));
}

CommandResult consultation_get_all(StateContext& ctx, Args&) {
    auto service = service_of(ctx);
    if (!service) return service.error();
    return cs::views_to_json((*service)->snapshot());
}

CommandResult consultation_mark_read(StateContext& ctx, Args& a) {
    auto service = service_of(ctx);
    if (!service) return service.error();
    return json((*service)->mark_read(a[kId], a[kRead]));
}

CommandResult consultation_clear(StateContext& ctx, Args&) {
    auto service = service_of(ctx);
    if (!service) return service.error();
    (*service)->clear();
    return json(nullptr);
}

CommandResult consultation_pending_count(StateContext& ctx, Args&) {
    auto service = service_of(ctx);
    if (!service) return service.error();
    return json((*service)->pending_count());
}

CommandResult consultation_inject_dummy(CommandContext&, Args&) {
    return command_error(std::string(cs::text::kDevToolsDisabled));
}

// WORKAROUND(gcc12-coroutine): named values, no temporaries.
Task<CommandResult> consultation_fetch_now(StateContext ctx, Args a) {
    auto service = service_of(ctx);
    if (!service) co_return service.error();
    auto sidecar = ctx.state().sidecar;
    auto url = configured_hbys_url(ctx);
    auto account_id = a.take(kAccountId);
    const auto unit = a[kBirimId];
    // The doctor bound when the call arrived, not whoever is signed in when its task runs.
    auto asked_for = ctx.doctor;
    auto count =
        co_await (*service)->fetch_now(std::move(sidecar), ctx.handle(), std::move(asked_for),
                                       std::move(url), std::move(account_id), unit);
    if (!count) co_return command_error(count.error());
    co_return json(*count);
}

CommandResult consultation_start_polling(StateContext& ctx, Args& a) {
    auto service = service_of(ctx);
    if (!service) return service.error();
    // The scope of the call's doctor, taken once here: the poll carries it from now on.
    ConsultationService::Links links{ctx.state().sidecar, ctx.state().secret_store, &ctx.handle(),
                                     ctx.doctor, doctor::scope_of(ctx.doctor)};
    auto started = (*service)->start_polling(std::move(links), configured_hbys_url(ctx),
                                             a[kAccountId], a[kBirimId], a[kIntervalSecs]);
    if (!started) return command_error(started.error());
    return json(nullptr);
}

CommandResult consultation_stop_polling(StateContext& ctx, Args&) {
    auto service = service_of(ctx);
    if (!service) return service.error();
    (*service)->stop_polling(ctx.runtime());
    return json(nullptr);
}

// The system's answer is not waited for: night duty is set, and the sleep prevention follows
// off the command lane.
CommandResult consultation_set_night_duty(StateContext& ctx, Args& a) {
    auto service = service_of(ctx);
    if (!service) return service.error();
    (*service)->set_night_duty(ctx.runtime(), a[kEnabled]);
    return json(nullptr);
}

Task<CommandResult> hbys_check_reachable(StateContext ctx, Args) {
    auto url = configured_hbys_url(ctx);
    if (util::trim(url).empty()) co_return command_error(std::string(cs::text::kNoHbysUrl));
    // Up to three seconds of network wait: never on a task thread.
    auto check = [url] { return cs::hbys_reachable(url); };
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    bool reachable = co_await ctx.runtime().blocking(std::move(check));
    co_return json(reachable);
}

}  // namespace

void register_consultation_commands(CommandRegistry& r) {
    const auto yes = TakesState::yes;
    r.add_sync("consultation_clear", {}, consultation_clear, yes);
    r.add_async("consultation_fetch_now", {kAccountId, kBirimId}, consultation_fetch_now, yes);
    r.add_sync("consultation_get_all", {}, consultation_get_all, yes);
    // The arguments are declared so that ill-typed ones still get the dispatcher's error first.
    r.add_sync("consultation_inject_dummy", {kCount, kDepartment, kPriority, kWaitMinutes},
               consultation_inject_dummy, yes);
    r.add_sync("consultation_mark_read", {kId, kRead}, consultation_mark_read, yes);
    r.add_sync("consultation_pending_count", {}, consultation_pending_count, yes);
    r.add_sync("consultation_set_night_duty", {kEnabled}, consultation_set_night_duty, yes);
    r.add_sync("consultation_start_polling", {kAccountId, kBirimId, kIntervalSecs},
               consultation_start_polling, yes);
    r.add_sync("consultation_stop_polling", {}, consultation_stop_polling, yes);
    r.add_async("hbys_check_reachable", {}, hbys_check_reachable, yes);
}

}  // namespace nuvak
