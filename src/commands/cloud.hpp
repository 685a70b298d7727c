// The cloud session store's commands with the store's connections chosen by the caller: the
// application uses the running program's (cloud_session::app_env); tests hand in their own.
#pragma once

#include <functional>

#include "core/dispatcher.hpp"
#include "services/cloud/cloud_session.hpp"

namespace nuvak {

using CloudEnvFactory = std::function<cloud_session::Env(AppState&)>;

void register_cloud_commands(CommandRegistry& registry, CloudEnvFactory make_env);

}  // namespace nuvak
