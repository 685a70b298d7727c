// The diagnostics commands: where the log is, the previous-crash flag, the bundle and the
// problem report.
#include "services/diagnostics/diagnostics.hpp"

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "platform/opener.hpp"
#include "services/settings/config.hpp"
#include "util/utf8.hpp"

namespace nuvak {

namespace {

inline constexpr Arg<std::optional<std::uint64_t>> kLines{"lines"};
inline constexpr Arg<std::optional<ordered_json>> kClientState{"clientState"};
inline constexpr Arg<diagnostics::SubmitDiagnosticArgs> kArgs{"args"};

std::string log_dir_text(const std::filesystem::path& dir) {
    return util::to_utf8_lossy(dir.native());
}

std::filesystem::path log_file() {
    return log::log_dir() / "nuvak.log";
}

// Plain http to this machine only in local and test builds, whose cloud stand-in listens there.
#ifdef NUVAK_UPDATER_LOOPBACK_HTTP
constexpr bool kLoopbackHttp = true;
#else
constexpr bool kLoopbackHttp = false;
#endif

}  // namespace

void register_diagnostics_commands(CommandRegistry& r) {
    r.add_sync("diagnostic_collect_bundle", {kLines, kClientState}, [](CommandContext&, Args& a) {
        // The bundle is written sorted, as it is sent with a problem report.
        std::optional<json> client_state;
        if (const auto& state = a[kClientState]) client_state = json(*state);
        return CommandResult(diagnostics::collect_diagnostic_bundle(
            log_file(), a[kLines], std::move(client_state), std::chrono::system_clock::now()));
    });
    r.add_sync("diagnostic_log_dir_path", {},
               [](CommandContext&, Args&) { return CommandResult(log_dir_text(log::log_dir())); });
    r.add_sync("diagnostic_open_log_dir", {}, [](CommandContext&, Args&) -> CommandResult {
        auto dir = log::log_dir();
        if (auto opened = platform::open_with_default_app(dir.native()); !opened)
            return command_error(opened.error().display());
        return json(log_dir_text(dir));
    });
    r.add_sync(
        "diagnostic_previous_crash", {},
        [](StateContext& ctx, Args&) { return CommandResult(ctx.state().previous_crash); },
        TakesState::yes);
    r.add_async(
        "diagnostic_submit", {kArgs},
        [](StateContext ctx, Args a) -> Task<CommandResult> {
            auto args = a.take(kArgs);
            std::string api_url = config_snapshot(*ctx.state().config).cloud.api_url;
            // WORKAROUND(gcc12-coroutine): the callable holds references only.
            auto submit = [&args, &api_url] {
                return diagnostics::submit_diagnostic(args, api_url, log_file(), kLoopbackHttp);
            };
            auto sent = co_await ctx.handle().runtime().blocking(std::move(submit));
            if (!sent) co_return command_error(std::move(sent.error()));
            co_return json{{"reportId", *sent}};
        },
        TakesState::yes);
}

}  // namespace nuvak
