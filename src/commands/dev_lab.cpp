// Developer lab: development packages, their runs and their main checkpoint. Install and remove
// run on the blocking pool and tell the engine; the rest are quick reads on the main thread.
#include "services/automation/dev_lab.hpp"

#include "commands/commands.hpp"
#include "commands/package_change.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"

namespace nuvak {

namespace {

inline constexpr Arg<std::string> kSourceDir{"sourceDir"};
inline constexpr Arg<std::string> kId{"id"};
inline constexpr Arg<std::string> kPackageId{"packageId"};

// Moves each item into a JSON array; an empty list gives an empty array rather than null.
ordered_json as_array(std::vector<ordered_json> items) {
    ordered_json out = ordered_json::array();
    for (auto& i : items) out.push_back(std::move(i));
    return out;
}

Task<CommandResult> dev_lab_install_package(StateContext ctx, Args a) {
    // The source folder is moved out of the arguments into the callable, so the blocking work owns
    // its input while the coroutine is suspended.
    auto work = [dir = a.take(kSourceDir)] { return dev_lab::install_package(dir); };
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    auto summary = co_await ctx.handle().runtime().blocking(std::move(work));
    if (!summary) co_return command_error(std::move(summary.error()));
    std::string id = (*summary)["id"].get<std::string>();
    // Awaited only after a successful install, with the id read from the summary's "id" field; a
    // failed install returns its error and the package change is never reported.
    co_await after_package_change(ctx, std::move(id));
    co_return std::move(*summary);
}

Task<CommandResult> dev_lab_remove_package(StateContext ctx, Args a) {
    auto id = a.take(kId);
    // The id is copied into the callable because the coroutine still needs its own id after the
    // await, to report the removal.
    auto work = [id] { return dev_lab::remove_package(id); };
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    auto done = co_await ctx.handle().runtime().blocking(std::move(work));
    if (!done) co_return command_error(std::move(done.error()));
    co_await after_package_change(ctx, std::move(id));
    co_return json(nullptr);
}

// A plain read on the calling thread: an error from the package list becomes the command's error
// text, otherwise the list is returned as an array.
CommandResult dev_lab_list_packages(CommandContext&, Args&) {
    auto list = dev_lab::list_packages();
    if (!list) return command_error(std::move(list.error()));
    return as_array(std::move(*list));
}

CommandResult dev_lab_list_runs(CommandContext&, Args& a) {
    auto runs = dev_lab::list_runs(a[kPackageId]);
    if (!runs) return command_error(std::move(runs.error()));
    return as_array(std::move(*runs));
}

// The checkpoint is the bound doctor's.
CommandResult dev_lab_get_checkpoint(CommandContext& ctx, Args& a) {
    // The checkpoint is keyed by the bound doctor's user and the package id, so two doctors never
    // read each other's checkpoint for the same package.
    auto value = dev_lab::get_checkpoint(ctx.doctor.user, a[kPackageId]);
    if (!value) return command_error(std::move(value.error()));
    return std::move(*value);
}

CommandResult dev_lab_clear_checkpoint(CommandContext& ctx, Args& a) {
    auto done = dev_lab::clear_checkpoint(ctx.doctor.user, a[kPackageId]);
    if (!done) return command_error(std::move(done.error()));
    return json(nullptr);
}

}  // namespace

// Only the two asynchronous commands take the state, because they need the runtime's blocking pool
// and the package-change notice.
void register_dev_lab_commands(CommandRegistry& r) {
    r.add_sync("dev_lab_clear_checkpoint", {kPackageId}, dev_lab_clear_checkpoint);
    r.add_sync("dev_lab_get_checkpoint", {kPackageId}, dev_lab_get_checkpoint);
    r.add_async("dev_lab_install_package", {kSourceDir}, dev_lab_install_package, TakesState::yes);
    r.add_sync("dev_lab_list_packages", {}, dev_lab_list_packages);
    r.add_sync("dev_lab_list_runs", {kPackageId}, dev_lab_list_runs);
    r.add_async("dev_lab_remove_package", {kId}, dev_lab_remove_package, TakesState::yes);
}

}  // namespace nuvak
