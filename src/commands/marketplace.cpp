// Marketplace packages: verify an artifact, install it, remove an installed package. The file
// work runs on the blocking pool; the engine hears of every completed change.
#include "services/automation/marketplace.hpp"

#include "commands/commands.hpp"
#include "commands/package_change.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"

namespace nuvak {

namespace {

using marketplace::PackageArtifact;

// Installs, removes and verifies marketplace packages. Install and removal run their file work on
// the blocking pool, then pass the automation id to after_package_change so the engine hears of
// the change; that step does not alter the answer. Verification runs synchronously and returns the
// service's result as JSON.
inline constexpr Arg<std::string> kAutomationId{"automationId"};
inline constexpr Arg<PackageArtifact> kArtifact{"artifact"};

// Milliseconds since the epoch by the system clock; install and verify both pass it, so each check
// uses the moment of its own call.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Task<CommandResult> marketplace_install(StateContext ctx, Args a) {
    auto id = a.take(kAutomationId);
    // The id is copied into the work, not moved, because the engine notice and the answer still
    // need it after the pool finishes.
    auto work = [id, artifact = a.take(kArtifact)] {
        return marketplace::install_package(id, artifact, now_ms());
    };
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    auto done = co_await ctx.handle().runtime().blocking(std::move(work));
    // A failed install returns here, so the engine is told only of completed changes.
    if (!done) co_return command_error(std::move(done.error()));
    co_await after_package_change(ctx, id);
    co_return json(id);
}

Task<CommandResult> marketplace_uninstall(StateContext ctx, Args a) {
    auto id = a.take(kAutomationId);
    auto work = [id] { return marketplace::uninstall_package(id); };
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    auto done = co_await ctx.handle().runtime().blocking(std::move(work));
    if (!done) co_return command_error(std::move(done.error()));
    co_await after_package_change(ctx, id);
    co_return json(nullptr);
}

CommandResult marketplace_verify(CommandContext&, Args& a) {
    return json(marketplace::verify_package_artifact(a[kArtifact], now_ms()));
}

}  // namespace

void register_marketplace_commands(CommandRegistry& r) {
    r.add_async("marketplace_install", {kAutomationId, kArtifact}, marketplace_install,
                TakesState::yes);
    r.add_async("marketplace_uninstall", {kAutomationId}, marketplace_uninstall, TakesState::yes);
    r.add_sync("marketplace_verify", {kArtifact}, marketplace_verify);
}

}  // namespace nuvak
