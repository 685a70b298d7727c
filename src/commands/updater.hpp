// The update commands with their surroundings chosen by the caller: the application uses the
// compiled endpoint and key and the running program's tree (app_update_env); tests hand in their
// own server, key and folders.
#pragma once

#include <functional>

#include "app/dispatcher.hpp"
#include "services/cloud/update.hpp"

namespace nuvak {

using UpdateEnvFactory = std::function<update::UpdateEnv(CommandContext&)>;

update::UpdateEnv app_update_env(CommandContext& ctx);

void register_updater_commands(CommandRegistry& registry, UpdateEnvFactory make_env);

}  // namespace nuvak
