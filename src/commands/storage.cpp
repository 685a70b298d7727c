// Storage commands: choosing the storage user and reading the per-user tree.
#include "app/dispatcher.hpp"
#include "commands/commands.hpp"
#include "services/legacy_migration.hpp"
#include "services/notes.hpp"
#include "services/storage.hpp"

namespace nuvak {

namespace {

using storage::fs::path;

CommandResult set_current_user(CommandContext&, Args& a) {
    auto user = a.get<std::optional<std::string>>("userId");
    if (user && !storage::validate_id(*user)) return command_error(std::string(storage::kInvalidUserId));
    storage::set_current_user_id(user);
    return json(nullptr);
}

CommandResult null_or(std::optional<json> v) { return v ? *v : json(nullptr); }

}  // namespace

void register_storage_commands(CommandRegistry& r) {
    r.add_sync("index_read", {}, [](CommandContext&, Args&) -> CommandResult {
        return storage::read_json_file(storage::patient_index_path()).value_or(json::object());
    });
    r.add_sync("migrate_legacy_data_for_user", {{"userId", "text"}},
               [](CommandContext&, Args& a) -> CommandResult {
                   auto v = legacy::migrate_legacy_data_for_user(a.get<std::string>("userId"));
                   if (!v) return command_error(v.error());
                   return *v;
               });
    r.add_sync("note_read", {{"patientId", "text"}}, [](CommandContext&, Args& a) -> CommandResult {
        auto v = notes::note_read(a.get<std::string>("patientId"));
        if (!v) return command_error(v.error());
        return *v ? json(**v) : json(nullptr);
    });
    r.add_sync("note_write", {{"patientId", "text"}, {"text", "text"}},
               [](CommandContext&, Args& a) -> CommandResult {
                   auto v = notes::note_write(a.get<std::string>("patientId"), a.get<std::string>("text"));
                   if (!v) return command_error(v.error());
                   return json(nullptr);
               });
    r.add_sync("patient_list", {}, [](CommandContext&, Args&) -> CommandResult {
        return storage::patient_list();
    });
    r.add_sync("patient_list_visits", {{"id", "text"}}, [](CommandContext&, Args& a) -> CommandResult {
        auto v = storage::patient_list_visits(a.get<std::string>("id"));
        if (!v) return command_error(v.error());
        return *v;
    });
    r.add_sync("patient_read_meta", {{"id", "text"}}, [](CommandContext&, Args& a) -> CommandResult {
        const auto& id = a.get<std::string>("id");
        if (!storage::validate_id(id)) return json(nullptr);
        return null_or(storage::read_json_file(storage::patient_dir(id) / "meta.json"));
    });
    r.add_sync("patient_read_visit", {{"id", "text"}, {"runId", "text"}},
               [](CommandContext&, Args& a) -> CommandResult {
                   const auto& id = a.get<std::string>("id");
                   const auto& run = a.get<std::string>("runId");
                   if (!storage::validate_id(id) || !storage::validate_id(run)) return json(nullptr);
                   return null_or(storage::read_json_file(storage::visits_dir(id) / (run + ".json")));
               });
    r.add_sync("run_delete", {{"runId", "text"}}, [](CommandContext&, Args& a) -> CommandResult {
        auto v = storage::run_delete(a.get<std::string>("runId"));
        if (!v) return command_error(v.error());
        return json(nullptr);
    });
    r.add_sync("run_list", {}, [](CommandContext&, Args&) -> CommandResult {
        auto v = storage::run_list();
        if (!v) return command_error(v.error());
        return *v;
    });
    r.add_sync("run_read_meta", {{"runId", "text"}}, [](CommandContext&, Args& a) -> CommandResult {
        const auto& id = a.get<std::string>("runId");
        if (!storage::validate_id(id)) return json(nullptr);
        return storage::read_run_meta(id);
    });
    r.add_sync("run_read_patient_ids", {{"runId", "text"}}, [](CommandContext&, Args& a) -> CommandResult {
        return storage::run_read_patient_ids(a.get<std::string>("runId"));
    });
    r.add_sync("set_current_user", {{"userId", "text?"}}, set_current_user, /*takes_state=*/true);
    r.add_sync("storage_data_dir_path", {}, [](CommandContext&, Args&) -> CommandResult {
        return storage::path_text(storage::current_user_dir());
    });
    r.add_sync("verification_read", {{"runId", "text"}}, [](CommandContext&, Args& a) -> CommandResult {
        const auto& id = a.get<std::string>("runId");
        if (!storage::validate_id(id)) return json(nullptr);
        return null_or(storage::read_json_file(storage::run_dir(id) / "verification.json"));
    });
}

}  // namespace nuvak
