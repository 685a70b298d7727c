// The update commands: check, install (download, verify, swap, restart) and the translocation
// probe.
#include "commands/updater.hpp"

#include <cstdlib>

#include "commands/commands.hpp"
#include "core/app_context.hpp"
#include "core/version.hpp"
#include "platform/paths.hpp"
#include "services/engine/engine_startup.hpp"
#include "services/settings/install_id.hpp"

namespace nuvak {

namespace {

// Plain http to this machine is accepted only by local and test builds, whose cloud stand-in
// listens on a loopback address.
#ifdef NUVAK_UPDATER_LOOPBACK_HTTP
constexpr bool kLoopbackHttp = true;
#else
constexpr bool kLoopbackHttp = false;
#endif

// Made once, on first use: the install-id header every update request carries.
const std::vector<http::Header>& updater_headers() {
    static const std::vector<http::Header> headers = [] {
        std::vector<http::Header> out;
        for (const auto& [name, value] : install_id::updater_headers_at_startup())
            out.push_back({name, value});
        return out;
    }();
    return headers;
}

}  // namespace

// Local and test builds only: end-to-end tests of the built program point the updater at their
// own server, key and install tree. A shipping build has no such variables.
std::filesystem::path app_install_root() {
#ifdef NUVAK_UPDATER_LOOPBACK_HTTP
    if (const char* v = std::getenv("NUVAK_TEST_INSTALL_ROOT")) return v;
#endif
    if (auto exe = current_executable())
        return platform::install_root_of(*exe).value_or(std::filesystem::path());
    return {};
}

platform::UpdaterSettings app_updater_settings() {
    platform::UpdaterSettings s;
    s.endpoint_template = updater_endpoint_template();
    s.public_key = std::string(updater_public_key());
    s.headers = updater_headers();
    s.install_root = app_install_root();
    s.current_version = std::string(kAppVersion);
    s.allow_loopback_http = kLoopbackHttp;
#ifdef NUVAK_UPDATER_LOOPBACK_HTTP
    if (const char* v = std::getenv("NUVAK_TEST_UPDATER_ENDPOINT")) s.endpoint_template = v;
    if (const char* v = std::getenv("NUVAK_TEST_UPDATER_PUBKEY")) s.public_key = v;
#endif
    return s;
}

update::UpdateEnv app_update_env(CommandContext& ctx, std::shared_ptr<SidecarService> engine) {
    // A fresh install secret writes the first-check marker before the check looks for it.
    (void)install_id::install_secret();
    update::UpdateEnv env;
    env.settings = app_updater_settings();
    env.app_data_dir = platform::app_data_dir();
    env.runtime = &ctx.runtime();
    env.sidecar = std::move(engine);
    env.emit_progress = [ctx](const json& payload) { ctx.emit(update::kProgressEvent, payload); };
    env.restart = [ctx](const std::filesystem::path& program) { ctx.restart(program); };
    return env;
}

void register_updater_commands(CommandRegistry& r, UpdateEnvFactory make_env) {
    auto answer = [](std::expected<json, std::string> result) -> CommandResult {
        if (!result) return command_error(std::move(result.error()));
        return std::move(*result);
    };
    r.add_sync("check_app_translocation", {}, [](CommandContext&, Args&) {
        return CommandResult(update::check_app_translocation(current_executable()));
    });
    r.add_async("check_for_update", {},
                [make_env, answer](CommandContext ctx, Args) -> Task<CommandResult> {
                    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
                    auto env = make_env(ctx, nullptr);
                    co_return answer(co_await update::check_for_update(std::move(env)));
                });
    r.add_async(
        "install_update", {},
        [make_env, answer](EngineContext ctx, Args) -> Task<CommandResult> {
            // WORKAROUND(gcc12-coroutine): named values, no temporaries.
            auto env = make_env(ctx, ctx.engine());
            co_return answer(co_await update::install_update(std::move(env)));
        },
        TakesState::engine);
}

void register_updater_commands(CommandRegistry& r) {
    register_updater_commands(r, app_update_env);
}

}  // namespace nuvak
