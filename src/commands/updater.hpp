// The update commands with their surroundings chosen by the caller: the application uses the
// compiled endpoint and key and the running program's tree (app_update_env); tests hand in their
// own server, key and folders.
#pragma once

#include <functional>

#include "core/dispatcher.hpp"
#include "services/updates/update.hpp"

namespace nuvak {

// The update commands take no state; the install alone tells the engine, and is given it
// explicitly (the check is given none).
using UpdateEnvFactory =
    std::function<update::UpdateEnv(CommandContext&, std::shared_ptr<SidecarService> engine)>;

// The tree the running program was installed into, or empty when it runs from elsewhere (a build
// folder). Local and test builds take NUVAK_TEST_INSTALL_ROOT instead when it is set.
std::filesystem::path app_install_root();

// The updater's settings: the compiled endpoint and key, the install-id header, the install root
// and the running version. Local and test builds accept plain http to this machine and take
// NUVAK_TEST_UPDATER_ENDPOINT and NUVAK_TEST_UPDATER_PUBKEY when they are set.
platform::UpdaterSettings app_updater_settings();

update::UpdateEnv app_update_env(CommandContext& ctx, std::shared_ptr<SidecarService> engine);

void register_updater_commands(CommandRegistry& registry, UpdateEnvFactory make_env);

}  // namespace nuvak
