// End-to-end: the records whose members have a fixed order reach the caller in that order, as
// the answer line the page reads has them (not merely with the same members). Stored files and
// package manifests keep the order their authors wrote.
#include <gtest/gtest.h>

#include "support/invoke_home.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::InvokeHome;

class RecordOrder : public InvokeHome {
  protected:
    // The members of the object at `pointer` in the answer value, in their order.
    static std::vector<std::string> keys_at(const ordered_json& value, const std::string& pointer) {
        std::vector<std::string> keys;
        const ordered_json& record = value.at(ordered_json::json_pointer(pointer));
        for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
        return keys;
    }

    void write(const fs::path& relative, const std::string& text) { home_.write(relative, text); }
};

constexpr std::string_view kRun = "2024-01-31T08-05-00-000Z__ab12";

TEST_F(RecordOrder, EveryOrderedRecordReachesThePageInItsOrder) {
    const fs::path out = home_ / "cikti";
    const fs::path data = home_ / "veri";
    const std::string run_dir = (out / "demo" / kRun).string();

    // A development package whose settings are declared out of alphabetical order.
    write(".config/nuvak/dev-automations/demo/manifest.json",
          R"({"id":"demo","dev":true,"name":"Demo","configSchema":{)"
          R"("birimler":{"type":"birim-select","label":"Birimler","required":true},)"
          R"("ayrintiliRapor":{"type":"boolean","label":"Ayrıntılı rapor"}}})");
    write(".config/nuvak/checkpoints/u1/demo/checkpoint.json", R"({"step":2,"cursor":"p-7"})");
    // One run in the output root, written by the engine with its own member order.
    write(fs::path("cikti/demo") / kRun / "_run.json",
          R"({"automationId":"demo","status":"done","progress":100})");
    write(fs::path("cikti/demo") / kRun / "_meta.json", R"({"zaman":"08:05","adet":3})");
    write(fs::path("cikti/demo") / kRun / "rapor.html", "<p>rapor</p>");
    // The data tree of no storage user.
    write("veri/.index/patients.json",
          R"({"p1":{"ad":"Ayşe","lastVisit":"Servis","lastVisitTs":"2024-01-31"}})");
    write("veri/patients/p1/visits/r1.json", R"({"ts":"2024-01-31","automationId":"demo"})");
    write("veri/runs/r1/run.json", R"({"meta":{"startedAt":"2024-01-31","automationId":"demo"}})");

    auto env = keyring_.env();
    env.emplace_back("NUVAK_OUTPUT_ROOT", out.string());
    env.emplace_back("NUVAK_DATA_DIR", data.string());
    testing::InvokeProcess app(home_.path(), env);
    // The login below needs only its answer's shape: it goes where nothing answers, and fails at
    // once. At the build's own address a hospital system may be running (`make run` starts its
    // stand-in there), whose login page would wait for a doctor, and the runner with it.
    ASSERT_EQ(app.call("config_set",
                       {{"key", "hbys"}, {"value", {{"url", "http://127.0.0.1:9/"}}}})["ok"],
              true);

    auto entry = json::parse(R"({"id":"k1","userId":"u1","kind":"topup","amountMinor":5,
        "amountTry":0,"balanceAfterMinor":5,"balanceAfterTry":0,"status":"confirmed",
        "source":"iban","prevHash":"p","hash":"h","signature":"s","note":"not",
        "createdAt":"2024-01-31T08:05:09.042Z"})");
    ASSERT_EQ(app.call("crypto_provision_master_key")["ok"], true);
    // The wallet mirror, the rules and the migration are a doctor's: written while u1 is signed
    // in.
    ASSERT_EQ(app.call("set_current_user", {{"userId", "u1"}})["ok"], true);
    ASSERT_EQ(app.call("ledger_append", {{"entries", {entry}}})["value"], 1);
    ASSERT_EQ(app.call("alarm_set_rules",
                       {{"rules", {{"rules", json::array({{{"id", "r1"}, {"name", "Nöbet"}}})}}}})
                  .value("ok", false),
              true);
    ASSERT_EQ(app.call("set_current_user", {{"userId", nullptr}})["ok"], true);

    struct Case {
        std::string cmd;
        json args;
        std::string pointer;  // where the record sits in the answer
        std::vector<std::string> keys;
        json doctor = nullptr;  // signed in for the call
    };
    const std::vector<Case> cases = {
        {"artifact_run_list",
         json::object(),
         "/0",
         {"runId", "automationId", "automationName", "category", "startedAt", "finishedAt",
          "status", "progress", "fileCount", "fileCountTruncated", "dir", "legacy", "dev"}},
        {"artifact_run_files",
         {{"dir", run_dir}},
         "/0",
         {"name", "path", "isDir", "sizeBytes", "childCount", "modifiedAt"}},
        {"dev_lab_list_packages",
         json::object(),
         "/0",
         {"id", "name", "version", "description", "icon", "output", "configSchema"}},
        {"dev_lab_list_packages",
         json::object(),
         "/0/configSchema",
         {"birimler", "ayrintiliRapor"}},
        {"dev_lab_list_packages",
         json::object(),
         "/0/configSchema/birimler",
         {"type", "label", "required"}},
        {"dev_lab_list_runs",
         {{"packageId", "demo"}},
         "/0",
         {"runId", "dir", "modifiedAt", "meta", "files"}},
        {"dev_lab_list_runs", {{"packageId", "demo"}}, "/0/meta", {"zaman", "adet"}},
        {"dev_lab_get_checkpoint", {{"packageId", "demo"}}, "", {"step", "cursor"}, "u1"},
        {"automation_resume_state",
         {{"automationId", "demo"}},
         "",
         {"hasCheckpoint", "updatedAt", "checkpoints"},
         "u1"},
        {"automation_resume_state",
         {{"automationId", "demo"}},
         "/checkpoints/0",
         {"key", "updatedAt"},
         "u1"},
        {"patient_list",
         json::object(),
         "/0",
         {"id", "ad", "last_visit", "last_visit_ts", "visit_count"}},
        {"patient_list_visits", {{"id", "p1"}}, "/0", {"run_id", "automation_id", "ts", "path"}},
        {"run_list",
         json::object(),
         "/0",
         {"run_id", "automation_id", "category", "started_at", "finished_at", "patient_count",
          "readable", "path"}},
        // Stored records answered as they are keep their writer's order.
        {"patient_read_visit", {{"id", "p1"}, {"runId", "r1"}}, "", {"ts", "automationId"}},
        {"run_read_meta", {{"runId", "r1"}}, "", {"startedAt", "automationId"}},
        {"migrate_legacy_data_for_user",
         {{"userId", "u1"}},
         "",
         {"migrated_files", "skipped_existing", "legacy_data_present", "errors"},
         "u1"},
        {"ledger_list",
         json::object(),
         "/0",
         {"id", "userId", "kind", "amountMinor", "amountTry", "balanceAfterMinor",
          "balanceAfterTry", "status", "source", "prevHash", "hash", "signature", "note",
          "createdAt"},
         "u1"},
        {"ledger_verify",
         json::object(),
         "",
         {"valid", "totalEntries", "brokenAtEntryId", "reason"},
         "u1"},
        {"crypto_build_key_backup", {{"password", "gizli-parola"}}, "", {"blob", "kdfParams"}},
        {"crypto_build_key_backup",
         {{"password", "gizli-parola"}},
         "/kdfParams",
         {"algo", "version", "salt", "memKiB", "iterations", "parallelism", "keyLen"}},
        {"alarm_get_rules",
         json::object(),
         "/rules/0",
         {"id", "name", "enabled", "conditions", "sound", "volume", "playMode",
          "periodicIntervalSec", "periodicCount", "showOverlay", "color", "schedule"},
         "u1"},
        {"auth_attach", {{"accountId", "a1"}}, "", {"success", "error", "code"}},
    };
    for (const auto& c : cases) {
        ordered_json value;
        try {
            ASSERT_EQ(app.call("set_current_user", {{"userId", c.doctor}})["ok"], true);
            value = app.call_ordered(c.cmd, c.args);
            EXPECT_EQ(keys_at(value, c.pointer), c.keys) << c.cmd << " " << c.pointer;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.cmd << " " << c.pointer << ": " << e.what() << " in "
                          << value.dump();
        }
    }
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace
}  // namespace nuvak
