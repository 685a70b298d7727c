// config_get / config_set: the web interface's access to the settings, one section at a time.
#include "services/settings/config.hpp"

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"

namespace nuvak {

namespace {

inline constexpr Arg<std::string> kKey{"key"};
inline constexpr Arg<ordered_json> kValue{"value"};

CommandResult config_get(StateContext& ctx, Args& a) {
    auto& settings = ctx.state().config;
    if (!settings) return json(nullptr);
    return read_config_value(*settings, a[kKey]).value_or(json(nullptr));
}

CommandResult config_set(StateContext& ctx, Args& a) {
    auto& settings = ctx.state().config;
    if (!settings) return command_error(std::string(kSettingsNotLoaded));
    // The settings are kept sorted, as they are written to their file.
    if (auto error = update_config_section(*settings, a[kKey], json(a[kValue])))
        return command_error(std::move(*error));
    return json(nullptr);
}

}  // namespace

void register_config_commands(CommandRegistry& registry) {
    registry.add_sync("config_get", {kKey}, config_get, TakesState::yes);
    registry.add_sync("config_set", {kKey, kValue}, config_set, TakesState::yes);
}

}  // namespace nuvak
