// The cloud session store's commands with the store's connections chosen by the caller: the
// application uses the running program's (cloud_session::app_env); tests hand in their own.
#pragma once

#include <functional>

#include "core/dispatcher.hpp"
#include "services/cloud/cloud_session.hpp"

namespace nuvak {

using CloudEnvFactory = std::function<cloud_session::Env(AppState&)>;
// client_identity takes no state: it reaches only the install secret, given on its own.
using InstallSecretSource = std::function<install_id::Secret()>;

void register_cloud_commands(CommandRegistry& registry, CloudEnvFactory make_env,
                             InstallSecretSource install_secret);

}  // namespace nuvak
