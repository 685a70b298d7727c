// Usage rows for the uploader of the web interface.
#include "services/cloud/usage.hpp"

#include <chrono>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "commands/commands.hpp"

namespace nuvak {

namespace {

CommandResult usage_pending(CommandContext& ctx, Args& a) {
    auto usage = ctx.state().usage;
    if (!usage) return json::array();
    return usage->usage_pending(a.get<std::string>("userId"), std::chrono::system_clock::now());
}

CommandResult usage_ack(CommandContext& ctx, Args& a) {
    auto usage = ctx.state().usage;
    if (!usage) return json(0);
    return json(usage->usage_ack(a.get<std::vector<std::string>>("runIds")));
}

}  // namespace

void register_usage_commands(CommandRegistry& r) {
    r.add_sync("usage_ack", {{"runIds", "list<text>"}}, usage_ack, true);
    r.add_sync("usage_pending", {{"userId", "text"}}, usage_pending, true);
}

}  // namespace nuvak
