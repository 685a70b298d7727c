#include "commands/package_change.hpp"

#include "app/log.hpp"

namespace nuvak {

// PENDING-ENGINE-RESTART: the engine's restart decision is not wired in yet; until it is, the
// change is logged and the engine picks the package up at its next start.
Task<void> after_package_change(CommandContext, std::string automation_id) {
    log::info("nuvak_lib::sidecar", "paket değişti: {}", automation_id);
    co_return;
}

}  // namespace nuvak
