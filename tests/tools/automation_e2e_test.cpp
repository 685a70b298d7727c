// End-to-end: an automation run through the headless runner and the stand-in engine, its events,
// its outputs, the user's sealed files read back with the storage commands, and its usage row.
#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "support/invoke_process.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::InvokeProcess;
using testing::ScratchDir;

json value_of(InvokeProcess& app, const std::string& cmd, const json& args = json::object()) {
    auto a = app.call(cmd, args);
    EXPECT_EQ(a["ok"], true) << cmd << ": " << a.dump();
    return a.value("value", json());
}

TEST(AutomationEndToEnd, ARunShowsItsEventsAndLeavesItsRunForTheStorageCommands) {
    ScratchDir home;
    const auto out = home / "ciktilar";
    InvokeProcess app(home.path(),
                      {{"NUVAK_OUTPUT_ROOT", out.string()},
                       {"NUVAK_DATA_DIR", (home / "veri").string()},
                       {"NUVAK_STANDIN_SCENARIO", R"({"runPrompt":true,"runStepMs":0})"}});
    app.wait_event("sidecar:engine_ready");
    EXPECT_EQ(value_of(app, "set_current_user", {{"userId", "u1"}}), nullptr);
    // As the web interface does after sign-in: the user's key goes to the engine.
    auto key = value_of(app, "crypto_provision_master_key", {{"userId", "u1"}});
    ASSERT_TRUE(key.is_string());
    value_of(app, "sidecar_request",
             {{"msgType", "crypto.set_master_key"}, {"payload", {{"key", key}, {"userId", "u1"}}}});

    app.send({{"id", "run"},
              {"cmd", "automation_run"},
              {"args",
               {{"automationId", "vizit-mock"},
                {"accountId", "manual-session"},
                {"storageUserId", "u1"}}}});
    auto prompt = app.wait_event("sidecar:automation_prompt_request");
    EXPECT_EQ(prompt["question"], "Devam edilsin mi?");
    auto status = value_of(app, "automation_status");
    EXPECT_EQ(status["current"]["state"], "running");
    value_of(app, "automation_prompt_response",
             {{"promptId", prompt["promptId"]}, {"value", "evet"}});
    auto done = app.answer("run");
    ASSERT_EQ(done["ok"], true) << done;
    const std::string run_id = done["value"]["runId"];
    EXPECT_EQ(done["value"]["phase"], "completed");

    EXPECT_EQ(app.wait_event("sidecar:automation_lifecycle")["phase"], "started");
    EXPECT_EQ(app.wait_event("sidecar:automation_progress")["percent"], 25);
    EXPECT_EQ(app.wait_event("sidecar:automation_log")["runId"], run_id);
    EXPECT_EQ(app.wait_event("sidecar:automation_prompt_closed")["promptId"], prompt["promptId"]);
    auto completed = app.wait_event("sidecar:automation_lifecycle");
    EXPECT_EQ(completed["phase"], "completed");
    EXPECT_EQ(completed["runResult"]["data"]["storageRunId"], run_id);
    EXPECT_EQ(app.wait_event("usage:queued"), nullptr);

    // The user's sealed tree, opened by the storage commands with the user's key.
    auto runs = value_of(app, "run_list");
    ASSERT_EQ(runs.size(), 1u) << runs;
    EXPECT_EQ(runs[0]["run_id"], run_id);
    EXPECT_EQ(runs[0]["automation_id"], "vizit-mock");
    EXPECT_EQ(value_of(app, "run_read_patient_ids", {{"runId", run_id}}),
              json({"p1", "p2", "p3", "p4"}));
    EXPECT_EQ(value_of(app, "patient_read_meta", {{"id", "p2"}})["ad"], "Hasta 2");
    EXPECT_EQ(value_of(app, "patient_list").size(), 4u);

    // The run folder under the output root the runner hands the engine.
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(out / "vizit-mock")) folders.push_back(entry);
    ASSERT_EQ(folders.size(), 1u);
    auto meta = json::parse(ScratchDir::read(folders[0] / "_run.json"));
    EXPECT_EQ(meta["status"], "completed");
    EXPECT_EQ(meta["automationId"], "vizit-mock");

    auto pending = value_of(app, "usage_pending", {{"userId", "u1"}});
    ASSERT_EQ(pending.size(), 1u) << pending;
    EXPECT_EQ(pending[0]["runId"], run_id);
    EXPECT_EQ(pending[0]["automationId"], "vizit-mock");
    EXPECT_EQ(pending[0]["patientCount"], 4);
    EXPECT_EQ(pending[0]["outcome"], "completed");

    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

// The engine was handed two users' keys, the other user's last: a run for the first user still
// leaves files that user's storage commands can open.
TEST(AutomationEndToEnd, ARunIsSealedForItsOwnStorageUserWhateverKeyCameLast) {
    ScratchDir home;
    InvokeProcess app(home.path(), {{"NUVAK_OUTPUT_ROOT", (home / "ciktilar").string()},
                                    {"NUVAK_DATA_DIR", (home / "veri").string()},
                                    {"NUVAK_STANDIN_SCENARIO", R"({"runStepMs":0})"}});
    app.wait_event("sidecar:engine_ready");
    for (std::string user : {"u1", "u2"}) {
        // Each key made with its doctor signed in, as the page's key step does.
        EXPECT_EQ(value_of(app, "set_current_user", {{"userId", user}}), nullptr);
        auto key = value_of(app, "crypto_provision_master_key", {{"userId", user}});
        ASSERT_TRUE(key.is_string());
        value_of(
            app, "sidecar_request",
            {{"msgType", "crypto.set_master_key"}, {"payload", {{"key", key}, {"userId", user}}}});
    }
    EXPECT_EQ(value_of(app, "set_current_user", {{"userId", "u1"}}), nullptr);
    auto done = value_of(
        app, "automation_run",
        {{"automationId", "vizit-mock"}, {"accountId", "manual-session"}, {"storageUserId", "u1"}});
    EXPECT_EQ(done["phase"], "completed");
    auto runs = value_of(app, "run_list");
    ASSERT_EQ(runs.size(), 1u) << runs;
    EXPECT_EQ(runs[0]["run_id"], done["runId"]);
    EXPECT_EQ(runs[0]["readable"], true) << runs;
    EXPECT_EQ(value_of(app, "patient_read_meta", {{"id", "p1"}})["ad"], "Hasta 1");

    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace
// A run asked without naming its doctor is the signed-in doctor's: its record is listed to that
// doctor alone. A run naming another doctor is refused before it reaches the engine.
TEST(AutomationEndToEnd, ARunNamingNoDoctorIsTheSignedInDoctorsAndListedToThemAlone) {
    ScratchDir home;
    const auto out = home / "ciktilar";
    InvokeProcess app(home.path(), {{"NUVAK_OUTPUT_ROOT", out.string()},
                                    {"NUVAK_DATA_DIR", (home / "veri").string()},
                                    {"NUVAK_STANDIN_SCENARIO", R"({"runStepMs":0})"}});
    app.wait_event("sidecar:engine_ready");
    EXPECT_EQ(value_of(app, "set_current_user", {{"userId", "dr-b"}}), nullptr);
    const json run = {{"automationId", "vizit-mock"}, {"accountId", "manual-session"}};

    json for_a = run;
    for_a["storageUserId"] = "dr-a";
    EXPECT_EQ(testing::outcome(app.call("automation_run", for_a)),
              json({{"ok", false}, {"error", WindowRights::kOtherDoctor}}));
    EXPECT_EQ(value_of(app, "artifact_run_list"), json::array());

    auto done = value_of(app, "automation_run", run);
    EXPECT_EQ(done["phase"], "completed");
    auto runs = value_of(app, "artifact_run_list");
    ASSERT_EQ(runs.size(), 1u) << runs;
    auto meta =
        json::parse(ScratchDir::read(fs::path(runs[0]["dir"].get<std::string>()) / "_run.json"));
    EXPECT_EQ(meta["userId"], "dr-b");
    EXPECT_EQ(value_of(app, "usage_pending", json::object()).size(), 1u);

    EXPECT_EQ(value_of(app, "set_current_user", {{"userId", "dr-a"}}), nullptr);
    EXPECT_EQ(value_of(app, "artifact_run_list"), json::array());
    EXPECT_EQ(value_of(app, "usage_pending", json::object()), json::array());

    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace nuvak
