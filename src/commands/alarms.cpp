// Alarm commands: the rules as a document, the alarm state, and dismissing and snoozing alarms.
// All synchronous; none emits an event (the answer is the web interface's new state).
#include <stdexcept>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "services/alarms/alarm_service.hpp"

namespace nuvak {

namespace {

namespace cmd {

// The strict rule reader runs while the argument is read: a bad document fails before the body.
inline constexpr Arg<AlarmRules> kRules{"rules"};
inline constexpr Arg<std::string> kRuleId{"ruleId"};
inline constexpr Arg<std::int64_t> kMinutes{"minutes"};

AlarmService& alarms(StateContext& ctx) {
    const auto& svc = ctx.state().alarms;
    if (!svc) throw std::logic_error("alarm service not started");
    return *svc;
}

CommandResult state_json(const AlarmState& state) {
    return json(state.to_json());
}

CommandResult alarm_get_rules(StateContext& ctx, Args&) {
    return alarms(ctx).rules().to_json();
}

CommandResult alarm_set_rules(StateContext& ctx, Args& a) {
    if (auto error = set_alarm_rules(alarms(ctx), ctx.doctor.user, a.take(kRules)))
        return command_error(*error);
    return json(nullptr);
}

CommandResult alarm_get_state(StateContext& ctx, Args&) {
    return state_json(snapshot_alarm_state(alarms(ctx)));
}

CommandResult alarm_dismiss(StateContext& ctx, Args& a) {
    return state_json(dismiss_alarm(alarms(ctx), a[kRuleId]));
}

CommandResult alarm_dismiss_all(StateContext& ctx, Args&) {
    return state_json(dismiss_all_alarms(alarms(ctx)));
}

CommandResult alarm_snooze(StateContext& ctx, Args& a) {
    auto state = snooze_alarm(alarms(ctx), a[kRuleId], a[kMinutes]);
    if (!state) return command_error(std::move(state.error()));
    return state_json(*state);
}

CommandResult alarm_cancel_snooze(StateContext& ctx, Args& a) {
    return state_json(cancel_alarm_snooze(alarms(ctx), a[kRuleId]));
}

}  // namespace cmd

}  // namespace

void register_alarm_commands(CommandRegistry& r) {
    using namespace cmd;
    r.add_sync("alarm_get_rules", {}, alarm_get_rules, TakesState::yes);
    r.add_sync("alarm_set_rules", {kRules}, alarm_set_rules, TakesState::yes);
    r.add_sync("alarm_get_state", {}, alarm_get_state, TakesState::yes);
    r.add_sync("alarm_dismiss", {kRuleId}, alarm_dismiss, TakesState::yes);
    r.add_sync("alarm_dismiss_all", {}, alarm_dismiss_all, TakesState::yes);
    r.add_sync("alarm_snooze", {kRuleId, kMinutes}, alarm_snooze, TakesState::yes);
    r.add_sync("alarm_cancel_snooze", {kRuleId}, alarm_cancel_snooze, TakesState::yes);
}

}  // namespace nuvak
