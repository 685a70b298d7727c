// Run outputs: the run list, a run's files, opening an output with the default application and
// the output root. The listings walk the disk, so they run on the blocking pool.
#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "services/automation/run_outputs.hpp"
#include "util/utf8.hpp"

namespace nuvak {

namespace {

inline constexpr Arg<std::string> kDir{"dir"};
inline constexpr Arg<std::string> kPath{"path"};

Task<CommandResult> artifact_run_list(CommandContext ctx, Args) {
    // The runs of the doctor the call was made for, not of whoever is signed in when the pool
    // gets to it.
    auto work = [user = ctx.doctor.user] {
        ordered_json out = ordered_json::array();
        for (auto& run : outputs::list_runs(user)) out.push_back(std::move(run));
        return out;
    };
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    co_return co_await ctx.runtime().blocking(std::move(work));
}

Task<CommandResult> artifact_run_files(CommandContext ctx, Args a) {
    // Only a run the doctor the call was made for is shown in the run list.
    auto work = [user = ctx.doctor.user, dir = a.take(kDir)]() -> CommandResult {
        auto files = outputs::run_files(user, dir);
        if (!files) return command_error(std::move(files.error()));
        ordered_json out = ordered_json::array();
        for (const auto& f : *files) out.push_back(f.to_json());
        return out;
    };
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    co_return co_await ctx.runtime().blocking(std::move(work));
}

CommandResult artifact_open_path(CommandContext& ctx, Args& a) {
    auto done = outputs::open_output(ctx.doctor.user, a[kPath]);
    if (!done) return command_error(std::move(done.error()));
    return json(nullptr);
}

CommandResult outputs_root_path(CommandContext&, Args&) {
    auto root = outputs::output_root();
    if (!root) return command_error(std::move(root.error()));
    return json(util::to_utf8_lossy(root->string()));
}

}  // namespace

void register_output_commands(CommandRegistry& r) {
    r.add_sync("artifact_open_path", {kPath}, artifact_open_path);
    r.add_async("artifact_run_files", {kDir}, artifact_run_files);
    r.add_async("artifact_run_list", {}, artifact_run_list);
    r.add_sync("outputs_root_path", {}, outputs_root_path);
}

}  // namespace nuvak
