// The consultation watch's commands: the list and its marks, one fetch, polling and night duty,
// and the HBYS reachability check. Thin wrappers over the consultation service.
#include "commands/consultation.hpp"

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "services/consultation/consultation_polling.hpp"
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

std::string configured_hbys_url(const CommandContext& ctx) {
    return hbys_address(ctx.state().config);
}

// Every command needs the service; the application always has one.
template <class F>
CommandResult with_service(CommandContext& ctx, F body) {
    auto service = ctx.state().consultation;
    if (!service) return command_error("consultation service is not running");
    return body(*service);
}

CommandResult consultation_get_all(CommandContext& ctx, Args&) {
    return with_service(ctx, [](cs::ConsultationService& s) -> CommandResult {
        return cs::views_to_json(cs::snapshot_consultations(s));
    });
}

CommandResult consultation_mark_read(CommandContext& ctx, Args& a) {
    return with_service(ctx, [&](cs::ConsultationService& s) -> CommandResult {
        auto store = cs::lock_recovering(s.store);
        cs::Consultation* c = store->find(a[kId]);
        if (!c) return json(false);
        c->notificationRead = a[kRead];
        return json(true);
    });
}

CommandResult consultation_clear(CommandContext& ctx, Args&) {
    return with_service(ctx, [](cs::ConsultationService& s) -> CommandResult {
        cs::lock_recovering(s.store)->clear();
        return json(nullptr);
    });
}

CommandResult consultation_pending_count(CommandContext& ctx, Args&) {
    return with_service(ctx, [](cs::ConsultationService& s) -> CommandResult {
        auto store = cs::lock_recovering(s.store);
        return json(cs::count_pending(store->records()));
    });
}

CommandResult consultation_inject_dummy(CommandContext&, Args&) {
    return command_error(std::string(cs::text::kDevToolsDisabled));
}

// Coroutine arguments are passed as named values: GCC 12 destroys temporaries twice.
Task<CommandResult> consultation_fetch_now(CommandContext ctx, Args a) {
    auto service = ctx.state().consultation;
    if (!service) co_return command_error("consultation service is not running");
    auto sidecar = ctx.state().sidecar;
    auto url = configured_hbys_url(ctx);
    auto account_id = a.take(kAccountId);
    const auto unit = a[kBirimId];
    auto count = co_await cs::fetch_now(std::move(service), std::move(sidecar), ctx.handle(),
                                        std::move(url), std::move(account_id), unit);
    if (!count) co_return command_error(count.error());
    co_return json(*count);
}

CommandResult consultation_start_polling(CommandContext& ctx, Args& a) {
    auto service = ctx.state().consultation;
    if (!service) return command_error("consultation service is not running");
    cs::PollDeps deps{service, ctx.state().sidecar, ctx.state().secret_store, &ctx.handle()};
    auto started = cs::start_polling(std::move(deps), configured_hbys_url(ctx), a[kAccountId],
                                     a[kBirimId], a[kIntervalSecs]);
    if (!started) return command_error(started.error());
    return json(nullptr);
}

CommandResult consultation_stop_polling(CommandContext& ctx, Args&) {
    auto service = ctx.state().consultation;
    if (!service) return command_error("consultation service is not running");
    cs::stop_polling(*service);
    // A take that was still waiting for the system when polling stopped is given back by it.
    cs::request_night_duty(service, ctx.handle().runtime());
    return json(nullptr);
}

// The system's answer is not waited for: night duty is set, and the sleep prevention follows
// off the command lane.
CommandResult consultation_set_night_duty(CommandContext& ctx, Args& a) {
    auto service = ctx.state().consultation;
    if (!service) return command_error("consultation service is not running");
    cs::set_night_duty(service, ctx.handle().runtime(), a[kEnabled]);
    return json(nullptr);
}

Task<CommandResult> hbys_check_reachable(CommandContext ctx, Args) {
    auto url = configured_hbys_url(ctx);
    if (util::trim(url).empty()) co_return command_error(std::string(cs::text::kNoHbysUrl));
    // Up to three seconds of network wait: never on a task thread.
    auto check = [url] { return cs::hbys_reachable(url); };
    bool reachable = co_await ctx.handle().runtime().blocking(std::move(check));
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
