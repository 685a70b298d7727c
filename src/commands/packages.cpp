// Installed automation packages: install from a folder or a package file, delete, and the resume
// checkpoints the engine leaves. These run on the main thread and do not tell the engine.
#include "services/automation/packages.hpp"

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"

namespace nuvak {

namespace {

inline constexpr Arg<std::string> kSourceDir{"sourceDir"};
inline constexpr Arg<std::string> kNvxPath{"nvxPath"};
inline constexpr Arg<std::string> kAutomationId{"automationId"};
inline constexpr Arg<std::optional<std::vector<std::string>>> kKeys{"keys"};

template <class T, class F>
CommandResult answer(std::expected<T, std::string> r, F to_json) {
    if (!r) return command_error(std::move(r.error()));
    if constexpr (std::is_void_v<T>)
        return to_json();
    else
        return to_json(std::move(*r));
}

CommandResult automation_install(CommandContext&, Args& a) {
    return answer(packages::install_from_folder(a[kSourceDir]),
                  [](std::string id) { return json(std::move(id)); });
}

CommandResult automation_install_nvx(CommandContext&, Args& a) {
    return answer(packages::install_from_nvx(a[kNvxPath]),
                  [](std::string id) { return json(std::move(id)); });
}

CommandResult automation_delete(CommandContext&, Args& a) {
    return answer(packages::delete_installed(a[kAutomationId]), [] { return json(nullptr); });
}

// Resume points are the bound doctor's: another doctor's are neither offered nor deleted.
CommandResult automation_resume_state(CommandContext& ctx, Args& a) {
    return answer(packages::resume_state(ctx.doctor.user, a[kAutomationId]),
                  [](ordered_json v) { return v; });
}

CommandResult automation_resume_clear(CommandContext& ctx, Args& a) {
    return answer(packages::resume_clear(ctx.doctor.user, a[kAutomationId], a[kKeys]),
                  [](std::uint64_t n) { return json(n); });
}

}  // namespace

void register_package_commands(CommandRegistry& r) {
    r.add_sync("automation_delete", {kAutomationId}, automation_delete);
    r.add_sync("automation_install", {kSourceDir}, automation_install);
    r.add_sync("automation_install_nvx", {kNvxPath}, automation_install_nvx);
    r.add_sync("automation_resume_clear", {kAutomationId, kKeys}, automation_resume_clear);
    r.add_sync("automation_resume_state", {kAutomationId}, automation_resume_state);
}

}  // namespace nuvak
