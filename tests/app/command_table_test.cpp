// The command table every registration is held to: name, kind (sync: on the command lane;
// storage, keychain: sync on that serial lane; async), argument keys with their types in
// reading order ("-" for none), and whether the command receives the shared state. Commands join
// the registry as their families are built; a registered command must match its row exactly and
// nothing outside the table may be registered.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "app/window_policy.hpp"
#include "core/dispatcher.hpp"
#include "services/storage/storage_paths.hpp"

namespace nuvak {
namespace {

constexpr std::string_view kTable = R"(
file_exists	sync	filePath:text	-
frontend_log_batch	sync	entries:list<FrontendLogEntry>	-
open_path	sync	filePath:text	-
write_text_file	sync	filePath:text, content:text	-
config_get	sync	key:text	state
config_set	sync	key:text, value:json	state
crypto_build_key_backup	keychain	userId:text?, password:text	state
crypto_forget_pending_key_backup	keychain	userId:text?, blob:text	state
crypto_get_master_key	keychain	userId:text?	state
crypto_pending_key_backup	keychain	userId:text?	state
crypto_probe_key_state	keychain	userId:text?	state
crypto_provision_master_key	keychain	userId:text?	state
crypto_restore_key_backup	keychain	userId:text?, password:text, blob:text, kdfParams:KdfParams	state
index_read	storage	-	-
migrate_legacy_data_for_user	storage	userId:text	-
note_read	storage	patientId:text	-
note_write	storage	patientId:text, text:text	-
patient_list	storage	-	-
patient_list_visits	storage	id:text	-
patient_read_meta	storage	id:text	-
patient_read_visit	storage	id:text, runId:text	-
run_delete	storage	runId:text	-
run_list	storage	-	-
run_read_meta	storage	runId:text	-
run_read_patient_ids	storage	runId:text	-
set_current_user	sync	userId:text?	state
storage_data_dir_path	sync	-	-
storage_open_data_dir	sync	-	-
verification_read	storage	runId:text	-
artifact_open_path	sync	path:text	-
artifact_run_files	async	dir:text	-
artifact_run_list	async	-	-
auth_attach	async	accountId:text, silentLogin:SilentLoginPayload?	state
auth_attach_target	async	accountId:text, url:text, successSelector:text?	state
auth_authorize	async	accountId:text	state
auth_check_session	async	accountId:text	state
auth_logout	async	accountId:text	state
automation_cancel	async	-	state
automation_delete	sync	automationId:text	-
automation_install	sync	sourceDir:text	-
automation_install_nvx	sync	nvxPath:text	-
automation_list	async	-	state
automation_pending_changes	async	-	state
automation_prompt_response	async	promptId:text, value:json	state
automation_resume_clear	sync	automationId:text, keys:list<text>?	-
automation_resume_state	sync	automationId:text	-
automation_run	async	automationId:text, accountId:text, storageUserId:text?, config:json?, source:text?	state
automation_status	async	-	state
dev_lab_clear_checkpoint	sync	packageId:text	-
dev_lab_get_checkpoint	sync	packageId:text	-
dev_lab_install_package	async	sourceDir:text	state
dev_lab_list_packages	sync	-	-
dev_lab_list_runs	sync	packageId:text	-
dev_lab_remove_package	async	id:text	state
hbys_accounts_list	keychain	-	state
hbys_accounts_remove	keychain	username:text	state
hbys_accounts_save	keychain	account:HbysAccount, password:text?	state
hbys_credentials_for_engine	keychain	-	state
hbys_delete_credentials	keychain	-	state
hbys_get_credentials_info	keychain	-	state
marketplace_install	async	automationId:text, artifact:PackageArtifact	state
marketplace_uninstall	async	automationId:text	state
marketplace_verify	sync	artifact:PackageArtifact	-
outputs_root_path	sync	-	-
ping_sidecar	async	-	state
sidecar_request	async	msgType:text, payload:json?	state
sidecar_status	async	-	state
alarm_cancel_snooze	sync	ruleId:text	state
alarm_dismiss	sync	ruleId:text	state
alarm_dismiss_all	sync	-	state
alarm_get_rules	sync	-	state
alarm_get_state	sync	-	state
alarm_set_rules	sync	rules:AlarmRules	state
alarm_snooze	sync	ruleId:text, minutes:i64	state
consultation_clear	sync	-	state
consultation_fetch_now	async	accountId:text, birimId:u32	state
consultation_get_all	sync	-	state
consultation_inject_dummy	sync	count:u64?, department:text?, priority:text?, waitMinutes:i64?	state
consultation_mark_read	sync	id:text, read:bool	state
consultation_pending_count	sync	-	state
consultation_set_night_duty	sync	enabled:bool	state
consultation_start_polling	sync	accountId:text, birimId:u32, intervalSecs:u64?	state
consultation_stop_polling	sync	-	state
hbys_check_reachable	async	-	state
check_app_translocation	sync	-	-
check_for_update	async	-	-
client_identity	sync	userId:text?	-
cloud_add_known_email	sync	email:text	state
cloud_clear_last_user	sync	-	state
cloud_clear_profile	keychain	userId:text	state
cloud_clear_tokens	keychain	userId:text	state
cloud_get_api_url	sync	-	state
cloud_get_known_emails	sync	-	state
cloud_get_last_user	async	-	state
cloud_load_profile	keychain	userId:text	state
cloud_load_tokens	keychain	userId:text	state
cloud_remember_last_user	sync	userId:text	state
cloud_remove_known_email	sync	email:text	state
cloud_save_profile	keychain	userId:text, profile:CachedProfile	state
cloud_save_tokens	keychain	userId:text, tokens:StoredAuthTokens	state
cloud_set_api_url	sync	url:text	state
diagnostic_collect_bundle	sync	lines:u64?, clientState:json?	-
diagnostic_log_dir_path	sync	-	-
diagnostic_open_log_dir	sync	-	-
diagnostic_previous_crash	sync	-	state
diagnostic_submit	async	args:SubmitDiagnosticArgs	state
install_update	async	-	-
ledger_append	async	entries:list<LedgerEntry>	state
ledger_balance	async	userId:text	state
ledger_last_synced_at	async	userId:text?	state
ledger_list	async	userId:text?	state
ledger_reset	async	userId:text?	state
ledger_update_status	async	entry:LedgerEntry	state
ledger_verify	async	userId:text?	state
usage_ack	sync	runIds:list<text>	state
usage_pending	sync	userId:text	state
)";

struct Row {
    std::string kind;
    std::string args;  // "key:type, key:type" or "-"
    bool takes_state = false;
};

std::map<std::string, Row, std::less<>> table_rows() {
    std::map<std::string, Row, std::less<>> rows;
    std::istringstream in{std::string(kTable)};
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string name, kind, args, state;
        std::getline(fields, name, '\t');
        std::getline(fields, kind, '\t');
        std::getline(fields, args, '\t');
        std::getline(fields, state, '\t');
        EXPECT_TRUE(rows.emplace(name, Row{kind, args, state == "state"}).second) << name;
    }
    return rows;
}

std::string args_text(const CommandDef& def) {
    if (def.args.empty()) return "-";
    std::string out;
    for (const auto& a : def.args) {
        if (!out.empty()) out += ", ";
        out += a.key + ":" + a.type;
    }
    return out;
}

std::vector<std::string> arg_types(std::string_view args) {
    std::vector<std::string> types;
    if (args == "-") return types;
    std::istringstream in{std::string(args)};
    std::string item;
    while (std::getline(in, item, ',')) types.push_back(item.substr(item.find(':') + 1));
    return types;
}

TEST(CommandTable, TheTableItselfIsReadable) {
    auto rows = table_rows();
    std::set<std::string> kinds;
    std::size_t sync = 0, with_state = 0;
    for (const auto& [name, row] : rows) {
        kinds.insert(row.kind);
        sync += row.kind == "sync";
        with_state += row.takes_state;
        for (const auto& t : arg_types(row.args))
            EXPECT_TRUE(is_known_arg_type(t)) << name << " " << t;
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"sync", "storage", "keychain", "async"}));
    // The table is pinned too: a row lost or changed in an edit shows here, not only as a
    // command that cannot register.
    EXPECT_EQ(rows.size(), 116u);
    EXPECT_EQ(sync, 51u);
    EXPECT_EQ(with_state, 76u);
}

TEST(CommandTable, EveryRegisteredCommandMatchesItsRow) {
    auto rows = table_rows();
    const auto& registry = command_registry();
    for (const auto& def : registry.commands()) {
        auto it = rows.find(def.name);
        ASSERT_NE(it, rows.end()) << "registered but not in the command table: " << def.name;
        const Row& row = it->second;
        const char* kind = def.kind == CommandKind::Async ? "async"
                           : !def.lane                    ? "sync"
                           : *def.lane == Lane::storage   ? "storage"
                                                          : "keychain";
        EXPECT_EQ(kind, row.kind) << def.name;
        EXPECT_EQ(args_text(def), row.args) << def.name;
        EXPECT_EQ(def.takes_state == TakesState::yes, row.takes_state) << def.name;
        EXPECT_EQ(def.kind == CommandKind::Async ? bool(def.async) : bool(def.sync), true)
            << def.name;
    }
}

// The window table names only commands of the command table and well-formed event names, so a
// renamed command cannot leave a screen refused or a stale grant behind.
TEST(WindowTable, NamesOnlyCommandsOfTheTableAndValidEvents) {
    auto rows = table_rows();
    auto valid_event = [](const std::string& e) {
        return !e.empty() && e.find_first_not_of(
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                 "0123456789-/:_") == std::string::npos;
    };
    std::set<std::string> names;
    for (const auto& kind : window_table().kinds()) {
        EXPECT_TRUE(names.insert(kind.name).second) << kind.name;
        EXPECT_FALSE(kind.label_patterns.empty()) << kind.name;
        for (const auto& c : kind.commands) EXPECT_TRUE(rows.contains(c)) << kind.name << " " << c;
        for (const auto& e : kind.listens) EXPECT_TRUE(valid_event(e)) << kind.name << " " << e;
        for (const auto& e : kind.emits) EXPECT_TRUE(valid_event(e)) << kind.name << " " << e;
    }
    // The windows the pages open, by the labels they give them.
    const std::vector<std::pair<std::string, std::string>> labels = {
        {"main", "main"},
        {"report-run_1", "report"},
        {"capture-preview-c_1", "capture preview"},
        {"auth-panel-guided-capture", "HBYS companion"},
        {"auth-panel-manual-session", "HBYS companion"},
    };
    for (const auto& [label, kind] : labels) {
        const auto* k = window_table().kind_of(label);
        ASSERT_NE(k, nullptr) << label;
        EXPECT_EQ(k->name, kind) << label;
    }
    EXPECT_EQ(window_table().kind_of("rig"), nullptr);
}

// Keys, the current user, files the page names and paths to open stay with the main window, but
// for the one window whose screen needs one: the report's export.
TEST(WindowTable, KeysUsersFilesAndPathsStayWithTheMainWindow) {
    const std::map<std::string, std::set<std::string>> holders = {
        {"crypto_get_master_key", {"main"}},
        {"crypto_build_key_backup", {"main"}},
        {"crypto_pending_key_backup", {"main"}},
        {"crypto_forget_pending_key_backup", {"main"}},
        {"crypto_restore_key_backup", {"main"}},
        {"crypto_provision_master_key", {"main"}},
        {"crypto_probe_key_state", {"main"}},
        {"set_current_user", {"main"}},
        {"migrate_legacy_data_for_user", {"main"}},
        {"hbys_credentials_for_engine", {"main"}},
        {"cloud_load_tokens", {"main"}},
        {"cloud_save_tokens", {"main"}},
        {"artifact_open_path", {"main"}},
        {"storage_open_data_dir", {"main"}},
        {"diagnostic_open_log_dir", {"main"}},
        {"index_read", {"main"}},
        {"patient_list", {"main"}},
        {"write_text_file", {"main", "report"}},
        {"file_exists", {"main", "report"}},
        {"open_path", {"main", "report"}},
    };
    for (const auto& [command, expected] : holders) {
        std::set<std::string> allowed;
        for (const auto& kind : window_table().kinds())
            if (kind.everything || std::find(kind.commands.begin(), kind.commands.end(), command) !=
                                       kind.commands.end())
                allowed.insert(kind.name);
        EXPECT_EQ(allowed, expected) << command;
    }
}

// The engine messages, window and dialog built-ins and bound arguments each kind has, as traced
// from its screens; the main window keeps every message and built-in.
TEST(WindowTable, EngineMessagesBuiltInsAndWindowsByKind) {
    struct Expected {
        std::set<std::string> engine;  // "type/idKey"
        std::set<std::string> builtins;
        std::set<std::string> opens;
        std::string opened_for;
        std::set<std::string> bound;              // "command/key"
        std::set<std::string> bound_events = {};  // "event/key"
        bool for_doctor = true;
    };
    const std::map<std::string, Expected> expected = {
        {"main", {{}, {}, {"report", "capture preview", "HBYS companion"}, "", {}, {}, false}},
        // Its run, that run's patients, the files its own save dialog granted.
        {"report",
         {{},
          {"dialog.save", "window.close"},
          {},
          "reportRun",
          {"run_read_meta/runId", "run_read_patient_ids/runId", "verification_read/runId",
           "patient_read_visit/runId", "patient_read_visit/id", "patient_read_meta/id",
           "note_read/patientId", "note_write/patientId", "file_exists/filePath",
           "write_text_file/filePath", "open_path/filePath"}}},
        {"capture preview",
         {{"capture.read/captureId", "capture.write/captureId", "capture.discard/captureId"},
          {"window.close"},
          {},
          "capturePreview",
          {},
          {"capture:preview_confirmed/captureId"}}},
        {"HBYS companion",
         {{"capture.status/accountId", "capture.stop/accountId", "session.attach.cancel/accountId"},
          {"window.close"},
          {},
          "authPanel",
          {"auth_authorize/accountId"}}},
    };
    const auto& table = window_table();
    EXPECT_EQ(table.engine().command, "sidecar_request");
    std::set<std::string> names;
    for (const auto& kind : table.kinds()) names.insert(kind.name);
    for (const auto& kind : table.kinds()) {
        auto it = expected.find(kind.name);
        ASSERT_NE(it, expected.end()) << kind.name;
        const Expected& e = it->second;
        std::set<std::string> engine, bound;
        for (const auto& m : kind.engine_messages) engine.insert(m.type + "/" + m.id_key);
        for (const auto& b : kind.bound_arguments) {
            bound.insert(b.command + "/" + b.key);
            // A bound argument belongs to a command the kind may call.
            EXPECT_TRUE(std::find(kind.commands.begin(), kind.commands.end(), b.command) !=
                        kind.commands.end())
                << kind.name << " " << b.command;
        }
        EXPECT_EQ(engine, e.engine) << kind.name;
        EXPECT_EQ(std::set<std::string>(kind.builtins.begin(), kind.builtins.end()), e.builtins)
            << kind.name;
        EXPECT_EQ(std::set<std::string>(kind.opens.begin(), kind.opens.end()), e.opens)
            << kind.name;
        EXPECT_EQ(kind.opened_for, e.opened_for) << kind.name;
        EXPECT_EQ(bound, e.bound) << kind.name;
        std::set<std::string> bound_events;
        for (const auto& b : kind.bound_events) {
            bound_events.insert(b.event + "/" + b.key);
            EXPECT_TRUE(std::find(kind.emits.begin(), kind.emits.end(), b.event) !=
                        kind.emits.end())
                << kind.name << " " << b.event;
        }
        EXPECT_EQ(bound_events, e.bound_events) << kind.name;
        EXPECT_EQ(kind.for_doctor, e.for_doctor) << kind.name;
        // Every command a kind may call that names a patient or a run is bound to its object.
        for (const auto& c : kind.commands)
            for (const char* key : {"id", "runId", "patientId"}) {
                const auto* def = command_registry().find(c);
                ASSERT_NE(def, nullptr) << c;
                bool takes = std::any_of(def->args.begin(), def->args.end(),
                                         [&](const ArgSpec& a) { return a.key == key; });
                if (takes && !kind.everything) {
                    EXPECT_TRUE(bound.contains(c + "/" + key))
                        << kind.name << " " << c << " " << key;
                }
            }
        for (const auto& o : kind.opens) EXPECT_TRUE(names.contains(o)) << kind.name << " " << o;
        // What a kind sends is a message the pass-through carries.
        for (const auto& m : kind.engine_messages)
            EXPECT_TRUE(std::any_of(table.engine().messages.begin(), table.engine().messages.end(),
                                    [&](const PassedMessage& p) { return p.type == m.type; }))
                << kind.name << " " << m.type;
        // A window of a kind that sends engine messages reaches them through the pass-through.
        if (!kind.engine_messages.empty()) {
            EXPECT_TRUE(std::find(kind.commands.begin(), kind.commands.end(), "sidecar_request") !=
                        kind.commands.end())
                << kind.name;
        }
    }
}

// A window the shell reports while a change of doctor is under way (after the leaving turn's scope
// has ended and closed that turn's windows) belongs to the turn that is ending: it is closed at
// once, not left on the next doctor's screen refusing everything.
TEST(WindowPolicy, AWindowOpenedDuringAChangeGoesWithTheLeavingDoctor) {
    WindowRights rights(window_table());
    std::vector<std::string> closed;
    rights.set_window_closer([&closed](std::string label) { closed.push_back(std::move(label)); });
    (void)storage::set_current_user_id(std::nullopt);
    ASSERT_TRUE(storage::set_current_user_id("dr-a"));
    rights.window_opened("report-r1", "main", "index.html?reportRun=r1");
    {
        // Heard during the change, after the leaving turn's scope has ended.
        storage::UserChangeSubscription during([&rights](const storage::UserChange&) {
            rights.window_opened("report-r2", "main", "index.html?reportRun=r2");
        });
        ASSERT_TRUE(storage::set_current_user_id("dr-b"));
    }
    EXPECT_EQ(closed, (std::vector<std::string>{"report-r1", "report-r2"}));
    // One opened for the next doctor stays.
    rights.window_opened("report-r3", "main", "index.html?reportRun=r3");
    EXPECT_EQ(closed.size(), 2u);
    ASSERT_TRUE(storage::set_current_user_id(std::nullopt));
}

TEST(WindowPolicy, QueryValues) {
    struct Case {
        std::string_view url, key;
        std::optional<std::string> value;
    };
    for (const auto& c : std::vector<Case>{
             {"index.html?capturePreview=c1", "capturePreview", "c1"},
             {"index.html?a=1&capturePreview=c%2F1%20x+y&b=2", "capturePreview", "c/1 x y"},
             {"index.html?capturePreview=a&capturePreview=b", "capturePreview", "a"},
             {"index.html?capturePreview", "capturePreview", ""},
             {"index.html?capturePreview=%zz%4", "capturePreview", "%zz%4"},
             {"index.html?capture%50review=c", "capturePreview", "c"},
             {"index.html?x=1#capturePreview=c", "capturePreview", std::nullopt},
             {"index.html?capturePreviewX=c", "capturePreview", std::nullopt},
             {"index.html", "capturePreview", std::nullopt},
         })
        EXPECT_EQ(query_value(c.url, c.key), c.value) << c.url;
}

// What the report export's save dialog grants from the doctor's answer: the page with its
// extension (never the name as typed with another) and the notes beside it; never a name with a
// separator or a way up.
TEST(WindowPolicy, TheFilesAReportExportGrants) {
    struct Case {
        std::string chosen;
        std::vector<std::string> paths;
    };
    for (const auto& c : std::vector<Case>{
             {"/d/a.html", {"/d/a.html", "/d/a-notlar.md"}},
             {"/d/a.HTML", {"/d/a.HTML", "/d/a-notlar.md"}},
             {"/d/a", {"/d/a.html", "/d/a-notlar.md"}},
             {"/d/.gizli", {"/d/.gizli.html", "/d/.gizli-notlar.md"}},
             {"/d.x/a", {"/d.x/a.html", "/d.x/a-notlar.md"}},
             {"/d/a.b.pdf", {"/d/a.b.pdf.html", "/d/a.b.pdf-notlar.md"}},
             {"/d/Hasta-raporu.desktop",
              {"/d/Hasta-raporu.desktop.html", "/d/Hasta-raporu.desktop-notlar.md"}},
             {"/d/..", {}},
             {"/d/", {}},
             {"", {}},
         })
        EXPECT_EQ(report_export_grants(c.chosen, "html"), c.paths) << c.chosen;
    // The table's purposes: the export's one, an HTML page in the downloads folder.
    const auto& purposes = window_table().policy().save_purposes;
    ASSERT_EQ(purposes.size(), 1u);
    EXPECT_EQ(purposes[0].name, "report-html");
    EXPECT_EQ(purposes[0].file_type, "HTML sayfası");
    EXPECT_EQ(purposes[0].extensions, std::vector<std::string>{"html"});
    EXPECT_EQ(purposes[0].folder, SaveFolder::downloads);
    EXPECT_EQ(purposes[0].grants("/d/r"), report_export_grants("/d/r", "html"));
}

}  // namespace
}  // namespace nuvak
