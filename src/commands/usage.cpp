// Usage rows for the uploader of the web interface.
#include "services/usage/usage.hpp"

#include <chrono>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"

namespace nuvak {

namespace {

inline constexpr Arg<std::string> kUserId{"userId"};
inline constexpr Arg<std::vector<std::string>> kRunIds{"runIds"};

CommandResult usage_pending(StateContext& ctx, Args& a) {
    auto usage = ctx.state().usage;
    if (!usage) return json::array();
    // Named or not, the rows are the doctor's the call was made for (a call naming another is
    // refused before it gets here).
    if (!ctx.doctor.user || *ctx.doctor.user != a[kUserId]) return json::array();
    return usage->usage_pending(*ctx.doctor.user, ctx.doctor.turn,
                                std::chrono::system_clock::now());
}

CommandResult usage_ack(StateContext& ctx, Args& a) {
    auto usage = ctx.state().usage;
    if (!usage) return json(0);
    return json(usage->usage_ack(ctx.doctor.user, ctx.doctor.turn, a[kRunIds]));
}

}  // namespace

void register_usage_commands(CommandRegistry& r) {
    r.add_sync("usage_ack", {kRunIds}, usage_ack, TakesState::yes);
    r.add_sync("usage_pending", {kUserId}, usage_pending, TakesState::yes);
}

}  // namespace nuvak
