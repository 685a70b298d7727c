#include "commands/package_change.hpp"

#include "core/log.hpp"
#include "core/state.hpp"
#include "services/consultation/consultation_service.hpp"
#include "services/engine/restart.hpp"

namespace nuvak {

// The engine reads its packages at start-up: it decides whether the change needs a restart now,
// after the current run, or not at all. Whatever happens here, the files are already in place.
Task<void> after_package_change(StateContext ctx, std::string automation_id) {
    auto& state = ctx.state();
    if (!state.sidecar) co_return;
    try {
        co_await handle_package_change(std::move(automation_id), state.sidecar, state.consultation);
    } catch (const std::exception& e) {
        log::error("nuvak_lib::sidecar", "paket değişikliği motora bildirilemedi: {}", e.what());
    }
}

}  // namespace nuvak
