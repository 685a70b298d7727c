// Storage commands: choosing the storage user, reading the per-user tree, notes and the legacy
// migration. Thin: each reads its arguments, calls the storage service and maps its error.
#include "services/storage/storage.hpp"

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/doctor.hpp"
#include "core/state.hpp"
#include "services/alarms/alarm_service.hpp"
#include "services/storage/legacy_migration.hpp"
#include "services/storage/notes.hpp"

namespace nuvak {

namespace {

inline constexpr Arg<std::string> kId{"id"};
inline constexpr Arg<std::string> kRunId{"runId"};
inline constexpr Arg<std::string> kPatientId{"patientId"};
inline constexpr Arg<std::string> kText{"text"};
inline constexpr Arg<std::string> kUserId{"userId"};
inline constexpr Arg<std::optional<std::string>> kMaybeUserId{"userId"};

CommandResult null_or(std::optional<ordered_json> v) {
    return v ? std::move(*v) : ordered_json(nullptr);
}

template <class T>
CommandResult value_or_text(std::expected<T, std::string> r) {
    if (!r) return command_error(std::move(r.error()));
    if constexpr (std::is_void_v<T>)
        return ordered_json(nullptr);
    else
        return ordered_json(std::move(*r));
}

CommandResult set_current_user(StateContext& ctx, Args& a) {
    auto user = a[kMaybeUserId];
    if (user && !storage::validate_id(*user))
        return command_error(std::string(storage::kInvalidUserId));
    storage::set_current_user_id(user);
    // Alarm rules live in the storage user's folder: the ending of the turn before cleared its
    // rules and alarms (registered with its scope when they were loaded), and the new turn's
    // rules are loaded and registered with its own. No evaluation and no event: the loop picks
    // the new rules up at its next tick. Read here, by the change itself: the call was bound to
    // the turn before it.
    if (const auto& alarms = ctx.state().alarms) reload_alarms_for(alarms, doctor::signed_in());
    return json(nullptr);
}

CommandResult patient_list(CommandContext& ctx, Args&) {
    return storage::patient_list(ctx.doctor.user);
}

CommandResult patient_read_meta(CommandContext& ctx, Args& a) {
    const auto& id = a[kId];
    if (!storage::validate_id(id)) return json(nullptr);
    const auto& user = ctx.doctor.user;
    return null_or(storage::read_json_file(user, storage::patient_dir(user, id) / "meta.json"));
}

CommandResult patient_list_visits(CommandContext& ctx, Args& a) {
    return value_or_text(storage::patient_list_visits(ctx.doctor.user, a[kId]));
}

CommandResult patient_read_visit(CommandContext& ctx, Args& a) {
    const auto& id = a[kId];
    const auto& run = a[kRunId];
    if (!storage::validate_id(id) || !storage::validate_id(run)) return json(nullptr);
    const auto& user = ctx.doctor.user;
    return null_or(storage::read_json_file(user, storage::visits_dir(user, id) / (run + ".json")));
}

CommandResult run_list(CommandContext& ctx, Args&) {
    return value_or_text(storage::run_list(ctx.doctor.user));
}

CommandResult run_read_meta(CommandContext& ctx, Args& a) {
    const auto& id = a[kRunId];
    if (!storage::validate_id(id)) return json(nullptr);
    return storage::read_run_meta(ctx.doctor.user, id);
}

CommandResult run_read_patient_ids(CommandContext& ctx, Args& a) {
    return storage::run_read_patient_ids(ctx.doctor.user, a[kRunId]);
}

CommandResult index_read(CommandContext& ctx, Args&) {
    const auto& user = ctx.doctor.user;
    return storage::read_json_file(user, storage::patient_index_path(user))
        .value_or(ordered_json::object());
}

CommandResult run_delete(CommandContext& ctx, Args& a) {
    return value_or_text(storage::run_delete(ctx.doctor.user, a[kRunId]));
}

CommandResult verification_read(CommandContext& ctx, Args& a) {
    const auto& id = a[kRunId];
    if (!storage::validate_id(id)) return json(nullptr);
    const auto& user = ctx.doctor.user;
    return null_or(storage::read_json_file(user, storage::run_dir(user, id) / "verification.json"));
}

CommandResult storage_open_data_dir(CommandContext& ctx, Args&) {
    return value_or_text(storage::open_data_dir(ctx.doctor.user));
}

CommandResult storage_data_dir_path(CommandContext& ctx, Args&) {
    return storage::path_text(storage::tree_dir(ctx.doctor.user));
}

CommandResult note_read(CommandContext& ctx, Args& a) {
    auto v = notes::note_read(ctx.doctor.user, a[kPatientId]);
    if (!v) return command_error(std::move(v.error()));
    return *v ? json(std::move(**v)) : json(nullptr);
}

CommandResult note_write(CommandContext& ctx, Args& a) {
    return value_or_text(notes::note_write(ctx.doctor.user, a[kPatientId], a[kText]));
}

// The data root goes only to the doctor the call was sent for: a start-up of a doctor who has left
// since, or a page naming someone else, never hands it to another doctor.
CommandResult migrate_legacy_data_for_user(CommandContext& ctx, Args& a) {
    const std::string& user = a[kUserId];
    if (!storage::validate_id(user)) return command_error(std::string(storage::kInvalidUserId));
    const auto& doctor = ctx.doctor.user;
    if (!doctor) return command_error(std::string(doctor::kNoDoctor));
    if (*doctor != user) return command_error(std::string(doctor::kDoctorChanged));
    return value_or_text(legacy::migrate_legacy_data_for_user(user));
}

}  // namespace

void register_storage_commands(CommandRegistry& r) {
    r.add_on(Lane::storage, "index_read", {}, index_read);
    r.add_on(Lane::storage, "migrate_legacy_data_for_user", {kUserId},
             migrate_legacy_data_for_user);
    r.add_on(Lane::storage, "note_read", {kPatientId}, note_read);
    r.add_on(Lane::storage, "note_write", {kPatientId, kText}, note_write);
    r.add_on(Lane::storage, "patient_list", {}, patient_list);
    r.add_on(Lane::storage, "patient_list_visits", {kId}, patient_list_visits);
    r.add_on(Lane::storage, "patient_read_meta", {kId}, patient_read_meta);
    r.add_on(Lane::storage, "patient_read_visit", {kId, kRunId}, patient_read_visit);
    r.add_on(Lane::storage, "run_delete", {kRunId}, run_delete);
    r.add_on(Lane::storage, "run_list", {}, run_list);
    r.add_on(Lane::storage, "run_read_meta", {kRunId}, run_read_meta);
    r.add_on(Lane::storage, "run_read_patient_ids", {kRunId}, run_read_patient_ids);
    r.add_sync("set_current_user", {kMaybeUserId}, set_current_user, TakesState::yes);
    r.add_sync("storage_data_dir_path", {}, storage_data_dir_path);
    r.add_sync("storage_open_data_dir", {}, storage_open_data_dir);
    r.add_on(Lane::storage, "verification_read", {kRunId}, verification_read);
}

}  // namespace nuvak
