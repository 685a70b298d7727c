// The automation run commands through the dispatcher, against the stand-in engine.
#include <gtest/gtest.h>

#include <future>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/doctor.hpp"
#include "core/state.hpp"
#include "services/consultation/consultation_service.hpp"
#include "services/engine/engine_runs.hpp"
#include "services/storage/storage_paths.hpp"
#include "services/usage/usage.hpp"
#include "support/engine_fixture.hpp"
#include "support/signed_in.hpp"
#include "support/standin_commands.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::run_task;
using Answer = testing::TestApp::Answer;

class AutomationCommands : public testing::StandinCommandTest {
  protected:
    std::shared_ptr<ConsultationService> consultation = std::make_shared<ConsultationService>();
    std::shared_ptr<UsageTracker> usage;

    AutomationCommands() {
        register_automation_commands(registry);
        register_engine_commands(registry);
        install_id::Secret secret{};
        usage = std::make_shared<UsageTracker>(dir / "usage-queue.json", "0.8.3", "linux-x86_64",
                                               secret, std::vector<QueuedRun>{});
        app.state_.consultation = consultation;
        app.state_.usage = usage;
        observe_run_usage(*svc, usage, app, [] { return doctor::signed_in().user; });
        storage::set_current_user_id("u1");
    }
    ~AutomationCommands() override { storage::set_current_user_id(std::nullopt); }

    std::vector<json> events_named(const std::string& name) {
        std::vector<json> out;
        for (auto& [n, p] : app.events())
            if (n == name) out.push_back(p);
        return out;
    }
    std::vector<std::string> in_flight() {
        std::vector<std::string> ids;
        for (auto& [id, rec] : usage->in_flight_snapshot()) ids.push_back(id);
        return ids;
    }
};

const json kRun = {{"automationId", "vizit-mock"}, {"accountId", "manual-session"}};

TEST_F(AutomationCommands, ARunStreamsItsEventsAnswersAPromptAndLeavesOneUsageRow) {
    start({{"runPrompt", true}, {"runStepMs", 0}});
    json args = kRun;
    args["storageUserId"] = "u1";
    auto run = call_later("automation_run", args);
    ASSERT_TRUE(
        eventually([&] { return !events_named("sidecar:automation_prompt_request").empty(); }));
    EXPECT_EQ(svc->running_automations().count(), 1u);

    auto status = call("automation_status");
    ASSERT_TRUE(status.ok) << status.value;
    EXPECT_EQ(status.value["current"]["state"], "running");
    EXPECT_EQ(status.value["current"]["automationId"], "vizit-mock");

    auto prompt = events_named("sidecar:automation_prompt_request")[0];
    auto answered =
        call("automation_prompt_response", {{"promptId", prompt["promptId"]}, {"value", "evet"}});
    ASSERT_TRUE(answered.ok) << answered.value;

    auto done = run.get();
    ASSERT_TRUE(done.ok) << done.value;
    EXPECT_EQ(done.value["phase"], "completed");
    const auto run_id = done.value["runId"].get<std::string>();
    EXPECT_EQ(svc->running_automations().count(), 0u);
    EXPECT_FALSE(svc->restarts_held());

    // The request carried the generated id and all seven keys.
    auto sent = requests("automation.run");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        sent[0]["message"]["payload"],
        json({{"automationId", "vizit-mock"},
              {"runId", run_id},
              {"accountId", "manual-session"},
              {"storageUserId", "u1"},
              {"config", nullptr},
              {"source", nullptr},
              {"checkpointDir", (dir / ".config/nuvak/checkpoints/u1/vizit-mock").string()}}));

    EXPECT_EQ(events_named("sidecar:automation_progress").size(), 4u);
    EXPECT_FALSE(events_named("sidecar:automation_log").empty());
    std::vector<std::string> phases;
    for (auto& l : events_named("sidecar:automation_lifecycle")) phases.push_back(l["phase"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"started", "completed"}));
    EXPECT_EQ(events_named("sidecar:automation_lifecycle")[1]["runResult"]["data"]["answer"],
              "evet");

    ASSERT_TRUE(eventually([&] { return usage->queue_snapshot().size() == 1; }));
    auto rows = usage->queue_snapshot();
    EXPECT_EQ(rows[0].run.run_id, run_id);
    EXPECT_EQ(rows[0].run.automation_id, "vizit-mock");
    EXPECT_EQ(rows[0].run.outcome, "completed");
    EXPECT_EQ(rows[0].user_id, "u1");
    EXPECT_TRUE(in_flight().empty());
}

TEST_F(AutomationCommands, AbsentArgumentsAreSentAsNullAndOthersPassThrough) {
    start({{"runStepMs", 0}});
    // The doctor the run is recorded for: a run naming no doctor is theirs.
    const testing::SignedIn doctor("u9");
    struct Case {
        json args;
        json storage_user, config, source;
    };
    const std::vector<Case> cases = {
        {kRun, "u9", nullptr, nullptr},
        {{{"automationId", "vizit-mock"},
          {"accountId", "a1"},
          {"storageUserId", nullptr},
          {"config", nullptr},
          {"source", nullptr}},
         "u9",
         nullptr,
         nullptr},
        {{{"automationId", "vizit-mock"},
          {"accountId", "a1"},
          {"storageUserId", "u9"},
          {"config", {{"limit", 3}, {"list", {1, "iki"}}}},
          {"source", "dev"}},
         "u9",
         {{"limit", 3}, {"list", {1, "iki"}}},
         "dev"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto r = call("automation_run", cases[i].args);
        ASSERT_TRUE(r.ok) << r.value;
        auto sent = requests("automation.run");
        ASSERT_EQ(sent.size(), i + 1);
        const auto& p = sent[i]["message"]["payload"];
        EXPECT_EQ(p.size(), 7u) << p;
        EXPECT_EQ(p["checkpointDir"], (dir / ".config/nuvak/checkpoints/u9/vizit-mock").string());
        EXPECT_EQ(p["storageUserId"], cases[i].storage_user) << i;
        EXPECT_EQ(p["config"], cases[i].config) << i;
        EXPECT_EQ(p["source"], cases[i].source) << i;
        EXPECT_EQ(p["runId"], r.value["runId"]);
    }
    // A run from the developer lab is metered without its automation id.
    ASSERT_TRUE(eventually([&] { return usage->queue_snapshot().size() == 3; }));
    EXPECT_EQ(usage->queue_snapshot()[2].run.automation_id, "yerel");
    EXPECT_EQ(usage->queue_snapshot()[0].run.automation_id, "vizit-mock");
}

TEST_F(AutomationCommands, TheRunIsRecordedUnderTheIdTheEngineAnswersWith) {
    struct Case {
        std::string name;
        json scenario;
        bool under_engine_id;
    };
    const std::vector<Case> cases = {
        {"engine's own id", {{"ownRunId", true}, {"runAnswerAtStart", true}}, true},
        {"no id in the answer", {{"runAnswerAtStart", true}, {"runAnswerWithoutId", true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json scenario = c.scenario;
        scenario["runStepMs"] = 60000;
        start(scenario);
        auto r = call("automation_run", kRun);
        ASSERT_TRUE(r.ok) << r.value;
        auto generated = requests("automation.run").back()["message"]["payload"]["runId"];
        auto ids = in_flight();
        ASSERT_EQ(ids.size(), 1u);
        if (c.under_engine_id) {
            EXPECT_EQ(ids[0], r.value["runId"]);
            EXPECT_NE(ids[0], generated);
        } else {
            EXPECT_EQ(ids[0], generated);
        }
        EXPECT_EQ(usage->in_flight_snapshot().begin()->second.reported_id, "vizit-mock");
        // The engine goes away with the run open: the run is reported once, as failed.
        TearDown();
        ASSERT_TRUE(eventually([&] { return in_flight().empty(); }));
        ASSERT_TRUE(eventually([&] { return !usage->queue_snapshot().empty(); }));
        EXPECT_EQ(usage->queue_snapshot().back().run.outcome, "failed");
        usage->usage_ack("u1", 1, {usage->queue_snapshot().back().run.run_id});
    }
}

// The engine answers with an id of its own only after the run's terminal event: the run is
// reported exactly once, also when the engine ends later.
TEST_F(AutomationCommands, AnAnswerAfterTheTerminalEventNeverReportsTheRunTwice) {
    start({{"ownRunId", true}, {"runStepMs", 0}});
    auto r = call("automation_run", kRun);
    ASSERT_TRUE(r.ok) << r.value;
    ASSERT_TRUE(eventually([&] { return usage->queue_snapshot().size() == 1; }));
    EXPECT_EQ(usage->queue_snapshot()[0].run.run_id, r.value["runId"]);
    // Billed to the automation that was run, not to "yerel".
    EXPECT_EQ(usage->queue_snapshot()[0].run.automation_id, "vizit-mock");
    EXPECT_EQ(usage->queue_snapshot()[0].user_id, "u1");
    EXPECT_TRUE(in_flight().empty());
    // Acknowledged (uploaded), then the engine ends: nothing else is reported.
    usage->usage_ack("u1", 1, {usage->queue_snapshot()[0].run.run_id});
    TearDown();
    EXPECT_EQ(usage->fail_runs_in_flight(std::chrono::system_clock::now()), 0u);
    EXPECT_TRUE(usage->queue_snapshot().empty());
}

TEST_F(AutomationCommands, AFailedRunGivesEverythingBack) {
    struct Case {
        std::string name;
        bool engine;
        json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no engine", false, kRun, "Sidecar not running"},
        {"unknown automation",
         true,
         {{"automationId", "yok"}, {"accountId", "a1"}},
         "Sidecar returned error: [UNKNOWN_AUTOMATION] Unknown automation: yok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.engine) start();
        while (svc->running_automations().count() < 3) svc->running_automations().started();
        auto r = call("automation_run", c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, json(c.error));
        EXPECT_EQ(svc->running_automations().count(), 3u);
        EXPECT_FALSE(svc->restarts_held());
        EXPECT_TRUE(in_flight().empty());
    }
    // At zero the counter stays at zero.
    while (svc->running_automations().count() > 0) svc->running_automations().finished();
    call("automation_run", kRun);
    EXPECT_EQ(svc->running_automations().count(), 0u);
}

TEST_F(AutomationCommands, TwoRunsReachTheEngineOneAfterTheOther) {
    start({{"runPrompt", true}, {"runStepMs", 0}});
    auto first = call_later("automation_run", kRun);
    ASSERT_TRUE(
        eventually([&] { return !events_named("sidecar:automation_prompt_request").empty(); }));
    auto second = call_later("automation_run", kRun);
    ASSERT_TRUE(eventually([&] { return svc->running_automations().count() == 2; }));
    // The second waits for the restart lock: its line is not written while the first is open.
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(requests("automation.run").size(), 1u);

    auto prompt = events_named("sidecar:automation_prompt_request")[0];
    ASSERT_TRUE(
        call("automation_prompt_response", {{"promptId", prompt["promptId"]}, {"value", 1}}).ok);
    auto a = first.get();
    ASSERT_TRUE(a.ok) << a.value;
    ASSERT_TRUE(
        eventually([&] { return events_named("sidecar:automation_prompt_request").size() == 2; }));
    prompt = events_named("sidecar:automation_prompt_request")[1];
    ASSERT_TRUE(
        call("automation_prompt_response", {{"promptId", prompt["promptId"]}, {"value", 2}}).ok);
    auto b = second.get();
    ASSERT_TRUE(b.ok) << b.value;
    EXPECT_EQ(svc->running_automations().count(), 0u);

    // The engine saw the second request only after it had answered the first.
    auto sent = requests("automation.run");
    ASSERT_EQ(sent.size(), 2u);
    std::string first_done;
    for (auto& l : events_named("sidecar:automation_lifecycle"))
        if (l["runId"] == a.value["runId"] && l["phase"] == "completed") first_done = "seen";
    EXPECT_EQ(first_done, "seen");
    EXPECT_GE(sent[1]["ts"].get<std::string>(), sent[0]["ts"].get<std::string>());
    EXPECT_EQ(sent[1]["message"]["payload"]["runId"], b.value["runId"]);
}

TEST_F(AutomationCommands, CancelReachesTheEngineWhileARunIsOpen) {
    start({{"runPrompt", true}, {"runStepMs", 0}});
    auto run = call_later("automation_run", kRun);
    ASSERT_TRUE(
        eventually([&] { return !events_named("sidecar:automation_prompt_request").empty(); }));
    auto cancel = call("automation_cancel");
    ASSERT_TRUE(cancel.ok) << cancel.value;
    EXPECT_EQ(cancel.value, json({{"cancelled", true}}));
    // Named by the id the run was asked under: never the engine's run in progress, whoever's.
    const json asked_id = sent("automation.run")[0]["runId"];
    EXPECT_EQ(sent("automation.cancel"), (std::vector<json>{{{"runId", asked_id}}}));
    auto done = run.get();
    ASSERT_TRUE(done.ok);
    EXPECT_EQ(done.value["phase"], "cancelled");
    ASSERT_TRUE(eventually([&] { return usage->queue_snapshot().size() == 1; }));
    EXPECT_EQ(usage->queue_snapshot()[0].run.outcome, "cancelled");

    // The checkpoint of the cancelled run: the next run resumes after its first step.
    call("sidecar_request",
         {{"msgType", "standin.configure"}, {"payload", {{"runPrompt", false}}}});
    json resume = kRun;
    resume["config"] = {{"__nuvakCardResume", true}};
    auto again = call("automation_run", resume);
    ASSERT_TRUE(again.ok) << again.value;
    EXPECT_EQ(again.value["phase"], "completed");
    bool resumed = false;
    for (auto& l : events_named("sidecar:automation_log"))
        resumed |=
            l["runId"] == again.value["runId"] && l["message"] == "Kaldığı yerden devam: adım 2";
    EXPECT_TRUE(resumed);
    EXPECT_EQ(events_named("sidecar:automation_progress").size(), 1u + 3u);
}

// Two doctors on one ward computer: the change cancels A's run, which leaves A's resume point.
// B is not offered it, B's reset leaves it, and B's resumed run does every step; A, back again,
// goes on where A's run stopped. The folder the computer once shared is offered to nobody.
TEST_F(AutomationCommands, ResumePointsAreTheDoctors) {
    register_package_commands(registry);
    start({{"runPrompt", true}, {"runStepMs", 0}});
    const auto shared = dir / ".config/nuvak/dev-state/vizit-mock/checkpoint.json";
    testing::write_bytes(shared, R"({"nextStep":3})");
    const auto a_checkpoint = dir / ".config/nuvak/checkpoints/dr-a/vizit-mock/checkpoint.json";
    auto prompts = [&] { return events_named("sidecar:automation_prompt_request"); };
    auto offered = [&] {
        auto state = call("automation_resume_state", {{"automationId", "vizit-mock"}});
        EXPECT_TRUE(state.ok) << state.value;
        return state.value["hasCheckpoint"] == true;
    };
    // A resumed run of the doctor signed in, its question answered: the patients it reported.
    auto resumed_run = [&] {
        json args = kRun;
        args["config"] = {{"__nuvakCardResume", true}};
        const auto asked = prompts().size();
        auto run = call_later("automation_run", args);
        EXPECT_TRUE(eventually([&] { return prompts().size() == asked + 1; }));
        EXPECT_TRUE(call("automation_prompt_response",
                         {{"promptId", prompts().back()["promptId"]}, {"value", "evet"}})
                        .ok);
        auto done = run.get();
        EXPECT_TRUE(done.ok) << done.value;
        json count;
        for (auto& l : events_named("sidecar:automation_lifecycle"))
            if (l["runId"] == done.value["runId"] && l["phase"] == "completed")
                count = l["runResult"]["data"]["patientCount"];
        return count;
    };

    storage::set_current_user_id("dr-a");
    auto a_run = call_later("automation_run", kRun);
    ASSERT_TRUE(eventually([&] { return prompts().size() == 1; }));
    storage::set_current_user_id("dr-b");
    EXPECT_FALSE(a_run.get().ok);
    // A's run has ended in the engine, its resume point after its first step.
    ASSERT_TRUE(eventually([&] {
        if (!fs::exists(dir / "out")) return false;
        for (auto& e : fs::recursive_directory_iterator(dir / "out"))
            if (e.path().filename() == "_run.json" &&
                json::parse(testing::read_bytes(e.path()))["status"] == "cancelled")
                return true;
        return false;
    }));
    EXPECT_EQ(json::parse(testing::read_bytes(a_checkpoint))["nextStep"], 1);

    EXPECT_FALSE(offered());
    auto cleared = call("automation_resume_clear", {{"automationId", "vizit-mock"}});
    ASSERT_TRUE(cleared.ok) << cleared.value;
    EXPECT_EQ(cleared.value, 0);
    EXPECT_TRUE(fs::exists(a_checkpoint));
    EXPECT_EQ(resumed_run(), 4);
    EXPECT_TRUE(fs::exists(a_checkpoint));

    storage::set_current_user_id("dr-a");
    EXPECT_TRUE(offered());
    EXPECT_EQ(resumed_run(), 3);
    EXPECT_FALSE(fs::exists(a_checkpoint));

    storage::set_current_user_id(std::nullopt);
    EXPECT_FALSE(offered());
    EXPECT_TRUE(fs::exists(shared));
}

TEST_F(AutomationCommands, PromptValuesPassThroughUnchanged) {
    start();
    // No prompt is open: the engine's answer names the value's id, and the request shows the
    // value as sent.
    const std::vector<json> values = {json("metin"), json(42),      json(2.5),
                                      json(true),    json(nullptr), json({{"a", {1, 2}}})};
    for (const auto& v : values)
        call("automation_prompt_response", {{"promptId", "p-1"}, {"value", v}});
    auto sent = requests("automation.promptResponse");
    ASSERT_EQ(sent.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(sent[i]["message"]["payload"], json({{"promptId", "p-1"}, {"value", values[i]}}));
}

// A run of a development package, started as the developer lab starts one, is listed by the lab
// with the record the engine left beside the run's files.
TEST_F(AutomationCommands, TheDeveloperLabListsARunWithTheEnginesRecord) {
    register_dev_lab_commands(registry);
    testing::ScopedEnv env;
    env.set("NUVAK_OUTPUT_ROOT", (dir / "out").string());
    testing::write_bytes(dir / ".config/nuvak/dev-automations/lab-1/manifest.json",
                         R"({"id":"lab-1","dev":true,"version":"0.2.0"})");
    start({{"runStepMs", 0}});
    auto r =
        call("automation_run", {{"automationId", "lab-1"}, {"accountId", "a1"}, {"source", "dev"}});
    ASSERT_TRUE(r.ok) << r.value;
    auto runs = call("dev_lab_list_runs", {{"packageId", "lab-1"}});
    ASSERT_TRUE(runs.ok) << runs.value;
    ASSERT_EQ(runs.value.size(), 1u) << runs.value;
    const auto& meta = runs.value[0]["meta"];
    ASSERT_TRUE(meta.is_object()) << runs.value;
    EXPECT_EQ(meta["runId"], r.value["runId"]);
    EXPECT_EQ(meta["automationId"], "lab-1");
    EXPECT_EQ(meta["version"], "0.2.0");
    EXPECT_EQ(meta["status"], "completed");
}

TEST_F(AutomationCommands, ListAndStatusAnswerTheEnginesReplies) {
    EXPECT_EQ(call("automation_list").value, json("Sidecar not running"));
    start();
    auto list = call("automation_list");
    ASSERT_TRUE(list.ok);
    ASSERT_TRUE(list.value.is_array());
    EXPECT_EQ(list.value[0]["id"], "vizit-mock");
    EXPECT_EQ(requests("automation.list")[0]["keys"], json({"id", "type"}));
    auto status = call("automation_status");
    EXPECT_EQ(status.value, json({{"inFlight", false}, {"current", nullptr}}));
    // No run of this doctor: said so, and nothing is sent.
    auto cancel = call("automation_cancel");
    EXPECT_FALSE(cancel.ok);
    EXPECT_EQ(cancel.value, json(EngineRuns::kNoRunUnderWay));
    EXPECT_TRUE(requests("automation.cancel").empty());
}

// The page's cancel names no run: it is the bound doctor's own run that is cancelled, by its id.
// Whoever the engine is running, and whether or not it has begun the run.
TEST_F(AutomationCommands, ACancelIsTheDoctorsOwnRunByItsId) {
    struct Case {
        std::string name;
        json scenario;
    };
    const std::vector<Case> cases = {
        {"asked under our id", {{"runPrompt", true}, {"runStepMs", 0}}},
        {"under an id of the engine's own",
         {{"runPrompt", true}, {"runStepMs", 0}, {"ownRunId", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.scenario);
        const auto prompts = events_named("sidecar:automation_prompt_request").size();
        auto run = call_later("automation_run", kRun);
        ASSERT_TRUE(eventually(
            [&] { return events_named("sidecar:automation_prompt_request").size() > prompts; }));
        const auto status = call("automation_status");
        ASSERT_TRUE(status.ok) << status.value;
        const auto engine_id = status.value["current"]["runId"];
        auto cancel = call("automation_cancel");
        ASSERT_TRUE(cancel.ok) << cancel.value;
        EXPECT_EQ(cancel.value, json({{"cancelled", true}}));
        EXPECT_EQ(sent("automation.cancel").back(), json({{"runId", engine_id}}));
        auto done = run.get();
        ASSERT_TRUE(done.ok) << done.value;
        EXPECT_EQ(done.value["phase"], "cancelled");
        TearDown();
    }
}

// Asked, but not begun yet by a slow engine: a cancel with no id would find nothing running
// and the run would start after it; by its id the engine drops it.
TEST_F(AutomationCommands, ACancelDropsTheDoctorsRunTheEngineHasNotBegun) {
    start({{"runStepMs", 0}, {"delay", {{"automation.run", 60000}}}});
    auto run = call_later("automation_run", kRun);
    ASSERT_TRUE(eventually([&] { return requests("automation.run").size() == 1; }));
    auto cancel = call("automation_cancel");
    ASSERT_TRUE(cancel.ok) << cancel.value;
    EXPECT_EQ(cancel.value, json({{"cancelled", true}}));
    const json asked_id = sent("automation.run")[0]["runId"];
    EXPECT_EQ(sent("automation.cancel"), (std::vector<json>{{{"runId", asked_id}}}));
    // The engine's own wait is ended by the test: the dropped run then never starts.
    kill_engine();
    auto done = run.get();
    EXPECT_FALSE(done.ok) << done.value;
    EXPECT_TRUE(events_named("sidecar:automation_lifecycle").empty());
}

// A's run is under way when B signs in: B's cancel reaches nothing of A's (A's was cancelled
// by the change, by its id), and B is told there is no run of theirs.
TEST_F(AutomationCommands, TheNextDoctorsCancelNeverReachesTheRunOfTheOneWhoLeft) {
    start({{"runPrompt", true}, {"runStepMs", 0}, {"noReply", {"automation.cancel"}}});
    auto run = call_later("automation_run", kRun);
    ASSERT_TRUE(
        eventually([&] { return !events_named("sidecar:automation_prompt_request").empty(); }));
    const auto asked = sent("automation.run")[0]["runId"].get<std::string>();
    storage::set_current_user_id("u2");
    // The change's own cancel, by the run's id; its answer never comes.
    ASSERT_TRUE(eventually([&] { return requests("automation.cancel").size() == 1; }));
    auto mine = call("automation_cancel");
    EXPECT_FALSE(mine.ok);
    EXPECT_EQ(mine.value, json(EngineRuns::kNoRunUnderWay));
    EXPECT_EQ(sent("automation.cancel"), (std::vector<json>{{{"runId", asked}}}));
    auto done = run.get();
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.value, json(doctor::kDoctorChanged));
}

}  // namespace
}  // namespace nuvak
