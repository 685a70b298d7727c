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
    storage::set_current_user_id(std::move(user));
    // Outside the scope: alarm rules live in the storage user's folder, so the new user's rules
    // replace the old ones (and every active and snoozed alarm is cleared) with the tree's change.
    // No evaluation and no event: the loop picks the new rules up at its next tick.
    if (const auto& alarms = ctx.state().alarms) reload_alarms_for_current_user(*alarms);
    return json(nullptr);
}

CommandResult patient_list(CommandContext&, Args&) {
    return storage::patient_list();
}

CommandResult patient_read_meta(CommandContext&, Args& a) {
    const auto& id = a[kId];
    if (!storage::validate_id(id)) return json(nullptr);
    return null_or(storage::read_json_file(storage::patient_dir(id) / "meta.json"));
}

CommandResult patient_list_visits(CommandContext&, Args& a) {
    return value_or_text(storage::patient_list_visits(a[kId]));
}

CommandResult patient_read_visit(CommandContext&, Args& a) {
    const auto& id = a[kId];
    const auto& run = a[kRunId];
    if (!storage::validate_id(id) || !storage::validate_id(run)) return json(nullptr);
    return null_or(storage::read_json_file(storage::visits_dir(id) / (run + ".json")));
}

CommandResult run_list(CommandContext&, Args&) {
    return value_or_text(storage::run_list());
}

CommandResult run_read_meta(CommandContext&, Args& a) {
    const auto& id = a[kRunId];
    if (!storage::validate_id(id)) return json(nullptr);
    return storage::read_run_meta(id);
}

CommandResult run_read_patient_ids(CommandContext&, Args& a) {
    return storage::run_read_patient_ids(a[kRunId]);
}

CommandResult index_read(CommandContext&, Args&) {
    return storage::read_json_file(storage::patient_index_path()).value_or(ordered_json::object());
}

CommandResult run_delete(CommandContext&, Args& a) {
    return value_or_text(storage::run_delete(a[kRunId]));
}

CommandResult verification_read(CommandContext&, Args& a) {
    const auto& id = a[kRunId];
    if (!storage::validate_id(id)) return json(nullptr);
    return null_or(storage::read_json_file(storage::run_dir(id) / "verification.json"));
}

CommandResult storage_open_data_dir(CommandContext&, Args&) {
    return value_or_text(storage::open_data_dir());
}

CommandResult storage_data_dir_path(CommandContext&, Args&) {
    return storage::path_text(storage::current_user_dir());
}

CommandResult note_read(CommandContext&, Args& a) {
    auto v = notes::note_read(a[kPatientId]);
    if (!v) return command_error(std::move(v.error()));
    return *v ? json(std::move(**v)) : json(nullptr);
}

CommandResult note_write(CommandContext&, Args& a) {
    return value_or_text(notes::note_write(a[kPatientId], a[kText]));
}

// The data root goes only to the doctor the call was sent for: a start-up of a doctor who has left
// since, or a page naming someone else, never hands it to another doctor.
CommandResult migrate_legacy_data_for_user(CommandContext&, Args& a) {
    const std::string& user = a[kUserId];
    if (!storage::validate_id(user)) return command_error(std::string(storage::kInvalidUserId));
    const auto doctor = doctor::current().user;
    if (!doctor) return command_error(std::string(doctor::kNoDoctor));
    if (*doctor != user) return command_error(std::string(doctor::kDoctorChanged));
    return value_or_text(legacy::migrate_legacy_data_for_user(user));
}

}  // namespace

void register_storage_commands(CommandRegistry& r) {
    r.add_keyed("index_read", {}, index_read);
    r.add_keyed("migrate_legacy_data_for_user", {kUserId}, migrate_legacy_data_for_user);
    r.add_keyed("note_read", {kPatientId}, note_read);
    r.add_keyed("note_write", {kPatientId, kText}, note_write);
    r.add_keyed("patient_list", {}, patient_list);
    r.add_keyed("patient_list_visits", {kId}, patient_list_visits);
    r.add_keyed("patient_read_meta", {kId}, patient_read_meta);
    r.add_keyed("patient_read_visit", {kId, kRunId}, patient_read_visit);
    r.add_keyed("run_delete", {kRunId}, run_delete);
    r.add_keyed("run_list", {}, run_list);
    r.add_keyed("run_read_meta", {kRunId}, run_read_meta);
    r.add_keyed("run_read_patient_ids", {kRunId}, run_read_patient_ids);
    r.add_sync("set_current_user", {kMaybeUserId}, set_current_user, TakesState::yes);
    r.add_sync("storage_data_dir_path", {}, storage_data_dir_path);
    r.add_sync("storage_open_data_dir", {}, storage_open_data_dir);
    r.add_keyed("verification_read", {kRunId}, verification_read);
}

}  // namespace nuvak
