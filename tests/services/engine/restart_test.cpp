// Restarting the engine after a package change, against the stand-in engine.
#include "services/engine/restart.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <future>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "services/consultation/consultation_service.hpp"
#include "services/engine/sidecar_restarts.hpp"
#include "support/consultation_access.hpp"
#include "support/engine_fixture.hpp"
#include "support/standin_commands.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::run_task;
using Access = ConsultationServiceTestAccess;

class EngineRestart : public testing::StandinCommandTest {
  protected:
    std::shared_ptr<ConsultationService> consultation = std::make_shared<ConsultationService>();

    EngineRestart() {
        register_automation_commands(registry);
        app.state_.consultation = consultation;
    }
    std::string change(std::string id = "vizit-mock") {
        return run_task(app.runtime(), handle_package_change(std::move(id), svc, consultation));
    }
    std::future<std::string> change_async(std::string id = "vizit-mock") {
        auto p = std::make_shared<std::promise<std::string>>();
        auto f = p->get_future();
        asio::co_spawn(app.runtime().io(), handle_package_change(std::move(id), svc, consultation),
                       [p](std::exception_ptr e, std::string r) {
                           if (e)
                               p->set_exception(e);
                           else
                               p->set_value(std::move(r));
                       });
        return f;
    }
    void configure(const json& knobs) { testing::configure_standin(app.runtime(), svc, knobs); }
    std::size_t events_named(const std::string& name) {
        std::size_t n = 0;
        for (auto& [e, p] : app.events()) n += e == name;
        return n;
    }
    std::future<testing::TestApp::Answer> run_async() {
        return std::async(std::launch::async, [this] {
            return app.call(registry, "automation_run",
                            {{"automationId", "vizit-mock"}, {"accountId", "a1"}});
        });
    }
    // The prompt a held-open run is waiting on.
    std::string open_prompt() {
        std::string id;
        EXPECT_TRUE(eventually([&] {
            for (auto& [e, p] : app.events())
                if (e == "sidecar:automation_prompt_request") id = p["promptId"];
            return !id.empty();
        }));
        return id;
    }
    void answer(const std::string& prompt) {
        auto r = testing::ask(app.runtime(), svc, "automation.promptResponse",
                              json{{"promptId", prompt}, {"value", true}}, 5000ms);
        ASSERT_TRUE(r) << format_sidecar_error(r.error());
    }
};

// Ended: no such process, or one that only waits to be reaped by whoever inherited it.
bool process_gone(pid_t pid) {
    if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
    auto stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST_F(EngineRestart, AChangedPackageRestartsTheEngineWhichServesIt) {
    start();
    auto old_pid = child()->pid();
    // A package installed after the engine started: only a new engine reads it.
    auto pkg = dir / ".config/nuvak/automations/yeni-paket";
    std::filesystem::create_directories(pkg);
    std::ofstream(pkg / "manifest.json")
        << R"({"id":"yeni-paket","name":"Yeni","version":"1.2.0"})";
    auto before = testing::ask(app.runtime(), svc, "automation.list", std::nullopt, 5000ms);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->size(), 1u);

    testing::StderrCapture err;
    EXPECT_EQ(change("yeni-paket"), "restarted");
    EXPECT_TRUE(err.contains("paket değişti: yeni-paket → RestartNow"));
    EXPECT_TRUE(err.contains("engine yeniden başlatıldı"));
    err.restore();
    EXPECT_EQ(events_named("sidecar:restarting"), 1u);
    for (auto& [e, p] : app.events())
        if (e == "sidecar:restarting") {
            EXPECT_TRUE(p.is_null());
        }
    EXPECT_EQ(restarts_of(*svc).restart_epoch(), 1u);
    EXPECT_TRUE(svc->is_ready());
    EXPECT_NE(child()->pid(), old_pid);
    EXPECT_TRUE(process_gone(old_pid));

    auto pong = testing::ask(app.runtime(), svc, "ping", std::nullopt, 5000ms);
    EXPECT_EQ(pong, json("pong"));
    auto after = testing::ask(app.runtime(), svc, "automation.list", std::nullopt, 5000ms);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 2u);
    EXPECT_EQ((*after)[1]["id"], "yeni-paket");
    EXPECT_EQ(requests("automation.packageChanged")[0]["message"]["payload"],
              json({{"automationId", "yeni-paket"}}));
}

TEST_F(EngineRestart, NothingIsRestartedUnlessEveryConditionHolds) {
    struct Case {
        std::string name;
        json answer;  // merged over the stand-in's answer; null leaves a key out
        bool polling = false, night_duty = false;
    };
    const std::vector<Case> cases = {
        {"kind with a trailing space", {{"sessionKind", "desktop-app "}}},
        {"no restart needed", {{"restartNeeded", false}}},
        {"no restart needed, nothing else said",
         {{"restartNeeded", false}, {"sessionKind", nullptr}, {"hbysSessionOpen", nullptr}}},
        {"no restart needed, watch on", {{"restartNeeded", false}}, true, true},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure({{"packageChanged", c.answer}});
        if (c.polling)
            *consultation::lock_recovering(Access::polling(*consultation)) =
                consultation::PollingConfig{"a1", "http://127.0.0.1:9", 60, 7};
        Access::set_night_duty_flag(*consultation, c.night_duty);
        EXPECT_EQ(change(), "none");
        *consultation::lock_recovering(Access::polling(*consultation)) = std::nullopt;
        Access::set_night_duty_flag(*consultation, false);
    }
    EXPECT_EQ(events_named("sidecar:restarting"), 0u);
    EXPECT_EQ(restarts_of(*svc).restart_epoch(), 0u);
    EXPECT_EQ(requests("automation.packageChanged").size(), cases.size());
    EXPECT_TRUE(pending_package_changes(*svc).empty());
}

// A package installed while the doctor is on duty is kept, not forgotten: the engine is restarted
// as soon as the HBYS session closes and the watch stops, and serves the package from then on.
TEST_F(EngineRestart, AChangeMadeOnDutyArrivesWhenTheSessionClosesAndTheWatchStops) {
    struct Case {
        std::string name;
        bool session = false, polling = false, night_duty = false;
    };
    const std::vector<Case> cases = {
        {"session open", true},
        {"polling configured", false, true},
        {"night duty on", false, false, true},
        {"session open and night duty on", true, false, true},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = "nobet-paketi-" + std::to_string(&c - cases.data());
        auto pkg = dir / ".config/nuvak/automations" / id;
        std::filesystem::create_directories(pkg);
        std::ofstream(pkg / "manifest.json")
            << json({{"id", id}, {"name", "Nöbet"}, {"version", "1.0.0"}}).dump();
        if (c.session) configure({{"packageChanged", {{"hbysSessionOpen", true}}}});
        if (c.polling)
            *consultation::lock_recovering(Access::polling(*consultation)) =
                consultation::PollingConfig{"a1", "http://127.0.0.1:9", 60, 7};
        Access::set_night_duty_flag(*consultation, c.night_duty);
        const auto epoch = restarts_of(*svc).restart_epoch();

        testing::StderrCapture err;
        EXPECT_EQ(change(id), "deferred");
        EXPECT_TRUE(err.contains("paket değişti: " + id + " → RestartWhenOffDuty"));
        err.restore();
        auto pending = app.call(registry, "automation_pending_changes", json::object());
        ASSERT_TRUE(pending.ok) << pending.value;
        EXPECT_EQ(pending.value, json::array({id}));
        // Still on duty at the next question: nothing is restarted, the change is kept.
        const auto asked = requests("automation.packageChanged").size();
        ASSERT_TRUE(
            eventually([&] { return requests("automation.packageChanged").size() > asked; }, 10s));
        EXPECT_EQ(restarts_of(*svc).restart_epoch(), epoch);
        EXPECT_TRUE(restarts_of(*svc).restart_deferred());
        EXPECT_EQ(pending_package_changes(*svc), std::vector<std::string>{id});

        // Off duty: the session closed and the watch stopped.
        configure({{"packageChanged", json::object()}});
        *consultation::lock_recovering(Access::polling(*consultation)) = std::nullopt;
        Access::set_night_duty_flag(*consultation, false);
        ASSERT_TRUE(eventually([&] { return !restarts_of(*svc).restart_deferred(); }, 15s));
        EXPECT_EQ(restarts_of(*svc).restart_epoch(), epoch + 1);
        EXPECT_TRUE(pending_package_changes(*svc).empty());
        ASSERT_TRUE(eventually([&] { return svc->is_ready(); }));
        auto listed = testing::ask(app.runtime(), svc, "automation.list", std::nullopt, 5000ms);
        ASSERT_TRUE(listed);
        EXPECT_TRUE(std::any_of(listed->begin(), listed->end(),
                                [&](const json& a) { return a["id"] == id; }));
    }
}

// A question the engine does not answer is not a "no": the change made on duty stays pending
// and is asked about again, and the engine is restarted once the doctor is off duty.
TEST_F(EngineRestart, AChangeMadeOnDutyOutlivesAQuestionThatFails) {
    struct Case {
        std::string name;
        json failing;  // the knobs that make the question fail
        json healed;   // and take them back
    };
    const std::vector<Case> cases = {
        {"error reply",
         {{"errorReply", {{"automation.packageChanged", {{"code", "E"}, {"message", "meşgul"}}}}}},
         {{"errorReply", nullptr}}},
        {"no reply within the time-out",
         {{"noReply", {"automation.packageChanged"}}},
         {{"noReply", nullptr}}},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = "nobetteki-paket-" + std::to_string(&c - cases.data());
        configure({{"packageChanged", {{"hbysSessionOpen", true}}}});
        const auto epoch = restarts_of(*svc).restart_epoch();
        EXPECT_EQ(change(id), "deferred");

        testing::StderrCapture err;
        configure(c.failing);
        ASSERT_TRUE(eventually([&] { return err.contains("paket değişimi sorulamadı"); }, 30s));
        err.restore();
        EXPECT_TRUE(restarts_of(*svc).restart_deferred());
        EXPECT_EQ(pending_package_changes(*svc), std::vector<std::string>{id});
        EXPECT_EQ(restarts_of(*svc).restart_epoch(), epoch);

        // Answered again, off duty: the change arrives.
        json heal = c.healed;
        heal["packageChanged"] = json::object();
        configure(heal);
        ASSERT_TRUE(eventually([&] { return !restarts_of(*svc).restart_deferred(); }, 60s));
        EXPECT_EQ(restarts_of(*svc).restart_epoch(), epoch + 1);
        EXPECT_TRUE(pending_package_changes(*svc).empty());
        ASSERT_TRUE(eventually([&] { return svc->is_ready(); }));
    }
}

// A question that fails in any way is no "no": the change is kept, listed as pending, and asked
// about again; once the engine answers, it is restarted and serves the package.
TEST_F(EngineRestart, AChangeWhoseQuestionFailsIsKeptAndAskedAboutAgain) {
    struct Case {
        std::string name;
        json failing;  // the knobs that make the question fail
        json healed;   // and take them back
    };
    const std::vector<Case> cases = {
        {"error reply",
         {{"errorReply", {{"automation.packageChanged", {{"code", "E"}, {"message", "olmaz"}}}}}},
         {{"errorReply", nullptr}}},
        {"answer not an object",
         {{"resultReply", {{"automation.packageChanged", "evet"}}}},
         {{"resultReply", nullptr}}},
        {"restart needed as text",
         {{"packageChanged", {{"restartNeeded", "true"}}}},
         {{"packageChanged", json::object()}}},
        {"restart needed missing",
         {{"packageChanged", {{"restartNeeded", nullptr}}}},
         {{"packageChanged", json::object()}}},
        {"session open missing",
         {{"packageChanged", {{"hbysSessionOpen", nullptr}}}},
         {{"packageChanged", json::object()}}},
        {"session open as text",
         {{"packageChanged", {{"hbysSessionOpen", "false"}}}},
         {{"packageChanged", json::object()}}},
        {"session kind missing",
         {{"packageChanged", {{"sessionKind", nullptr}}}},
         {{"packageChanged", json::object()}}},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = "sorusu-basarisiz-" + std::to_string(&c - cases.data());
        auto pkg = dir / ".config/nuvak/automations" / id;
        std::filesystem::create_directories(pkg);
        std::ofstream(pkg / "manifest.json")
            << json{{"id", id}, {"name", "Yeni"}, {"version", "1.0.0"}}.dump();
        configure(c.failing);
        const auto epoch = restarts_of(*svc).restart_epoch();
        testing::StderrCapture err;
        EXPECT_EQ(change(id), "deferred");
        EXPECT_TRUE(err.contains("paket değişimi sorulamadı"));
        err.restore();
        EXPECT_EQ(pending_package_changes(*svc), std::vector<std::string>{id});
        EXPECT_TRUE(restarts_of(*svc).restart_deferred());
        EXPECT_EQ(restarts_of(*svc).restart_epoch(), epoch);

        configure(c.healed);
        ASSERT_TRUE(eventually([&] { return !restarts_of(*svc).restart_deferred(); }, 60s));
        EXPECT_EQ(restarts_of(*svc).restart_epoch(), epoch + 1);
        EXPECT_TRUE(pending_package_changes(*svc).empty());
        ASSERT_TRUE(eventually([&] { return svc->is_ready(); }));
        auto listed = testing::ask(app.runtime(), svc, "automation.list", std::nullopt, 5000ms);
        ASSERT_TRUE(listed);
        EXPECT_TRUE(std::any_of(listed->begin(), listed->end(),
                                [&](const json& a) { return a["id"] == id; }));
    }
}

// The first question gets no answer in time: the change is kept and asked about again.
TEST_F(EngineRestart, AChangeWhoseQuestionTimesOutIsAskedAboutAgain) {
    start({{"noReply", {"automation.packageChanged"}}});
    EXPECT_EQ(change("gec-paket"), "deferred");
    EXPECT_EQ(pending_package_changes(*svc), std::vector<std::string>{"gec-paket"});
    configure({{"noReply", nullptr}});
    ASSERT_TRUE(eventually([&] { return !restarts_of(*svc).restart_deferred(); }, 60s));
    EXPECT_EQ(restarts_of(*svc).restart_epoch(), 1u);
    EXPECT_TRUE(pending_package_changes(*svc).empty());
}

// The restart decided "now" waits for a run's hold; a session opened meanwhile is not cut: the
// engine is asked again under the hold and the change waits until the session closes.
TEST_F(EngineRestart, ASessionOpenedWhileTheRestartWaitsIsNotCut) {
    start({{"runPrompt", true}, {"runStepMs", 0}, {"packageChanged", {{"running", false}}}});
    auto run = run_async();
    auto prompt = open_prompt();
    auto first = change_async("gece-paketi");
    ASSERT_TRUE(eventually([&] { return requests("automation.packageChanged").size() == 1; }));
    EXPECT_EQ(first.wait_for(300ms), std::future_status::timeout);
    // The doctor opens the HBYS session while the restart waits for the run.
    configure({{"packageChanged", {{"running", false}, {"hbysSessionOpen", true}}}});
    answer(prompt);
    auto r = run.get();
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(first.get(), "deferred");
    EXPECT_EQ(events_named("sidecar:restarting"), 0u);
    EXPECT_EQ(restarts_of(*svc).restart_epoch(), 0u);
    EXPECT_EQ(pending_package_changes(*svc), std::vector<std::string>{"gece-paketi"});
    EXPECT_TRUE(restarts_of(*svc).restart_deferred());

    // The session closes: the change arrives.
    configure({{"packageChanged", {{"running", false}, {"hbysSessionOpen", false}}}});
    ASSERT_TRUE(eventually([&] { return !restarts_of(*svc).restart_deferred(); }, 30s));
    EXPECT_EQ(events_named("sidecar:restarting"), 1u);
    EXPECT_EQ(restarts_of(*svc).restart_epoch(), 1u);
    EXPECT_TRUE(pending_package_changes(*svc).empty());
}

TEST_F(EngineRestart, AnEngineThatCannotAnswerIsNeverRestarted) {
    // Not ready: asked nothing.
    start({{"noReady", true}}, false);
    EXPECT_EQ(change(), "none");
    EXPECT_TRUE(requests("automation.packageChanged").empty());
    TearDown();

    start();

    // Died on its own, with no exit watch on this bare bridge: the question fails and the
    // package change does not start the engine.
    run_task(app.runtime(), child()->kill_and_wait());
    ASSERT_TRUE(eventually([&] { return svc->has_exited(); }));
    EXPECT_TRUE(svc->is_ready());
    EXPECT_EQ(change(), "none");
    EXPECT_EQ(events_named("sidecar:restarting"), 0u);
}

// An engine that ends on its own (as the stand-in does with status 3) is marked not ready at
// once, what it was doing fails, and it is started again: a request after that is answered.
TEST_F(EngineRestart, AnEngineThatEndsOnItsOwnIsStartedAgain) {
    register_engine_commands(registry);
    watch_engine_exit(app.runtime().executor(), svc, consultation);
    start({{"runPrompt", true}, {"runStepMs", 0}});
    const auto old_pid = child()->pid();
    auto run = run_async();
    open_prompt();
    EXPECT_EQ(call("sidecar_status").value, json(true));

    configure({{"crashAfter", {{"type", "ping"}, {"ms", 0}}}});
    auto ping = call("ping_sidecar");
    EXPECT_FALSE(ping.ok);
    EXPECT_EQ(ping.value, json("Response channel closed"));
    auto r = run.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, json("Response channel closed"));
    ASSERT_TRUE(eventually([&] { return events_named("sidecar:restarting") == 1; }));
    EXPECT_EQ(call("sidecar_status").value, json(false));

    // The task that started it ends just after the new engine is ready.
    ASSERT_TRUE(eventually([&] {
        return restarts_of(*svc).restart_epoch() == 1 && svc->is_ready() &&
               !restarts_of(*svc).restart_deferred();
    }));
    EXPECT_NE(child()->pid(), old_pid);
    EXPECT_TRUE(process_gone(old_pid));
    EXPECT_EQ(call("sidecar_status").value, json(true));
    EXPECT_EQ(call("ping_sidecar").value, json("pong"));
    // One death, one announcement: the respawn does not say it again.
    EXPECT_EQ(events_named("sidecar:restarting"), 1u);

    // Stopped on purpose (as at exit): not started again.
    run_task(app.runtime(), stop_engine(svc, "kapanmadı"));
    EXPECT_FALSE(restarts_of(*svc).restart_deferred());
    EXPECT_FALSE(restarts_of(*svc).respawn_failed());
}

// An engine that ended and cannot be started again is tried again with the growing pause.
TEST_F(EngineRestart, AnEngineThatEndedIsTriedAgainUntilItStarts) {
    register_engine_commands(registry);
    watch_engine_exit(app.runtime().executor(), svc, consultation);
    start();
    std::string program;
    {
        auto config = *restarts_of(*svc).spawn_config();
        program = config.program;
        config.program = (dir / "yok" / "node").string();
        restarts_of(*svc).set_spawn_config(std::move(config));
    }
    testing::StderrCapture err;
    kill_engine();
    ASSERT_TRUE(eventually(
        [&] { return err.contains("ertelenmiş yeniden başlatma başarısız: Spawn failed"); }, 30s));
    EXPECT_FALSE(svc->is_ready());
    EXPECT_TRUE(restarts_of(*svc).restart_deferred());
    {
        auto config = *restarts_of(*svc).spawn_config();
        config.program = program;
        restarts_of(*svc).set_spawn_config(std::move(config));
    }
    ASSERT_TRUE(
        eventually([&] { return svc->is_ready() && !restarts_of(*svc).restart_deferred(); }, 60s));
    err.restore();
    EXPECT_EQ(call("ping_sidecar").value, json("pong"));
    // However many tries it took, the engine's end was announced once.
    EXPECT_EQ(events_named("sidecar:restarting"), 1u);
    run_task(app.runtime(), stop_engine(svc, "kapanmadı"));
}

TEST_F(EngineRestart, ARunningEngineIsRestartedLaterByOneDeferredTask) {
    start();
    configure({{"packageChanged", {{"running", true}}}});
    EXPECT_EQ(change("ilk"), "deferred");
    EXPECT_TRUE(restarts_of(*svc).restart_deferred());
    EXPECT_EQ(change("ikinci"), "deferred");
    const auto asked_directly = requests("automation.packageChanged").size();
    EXPECT_EQ(asked_directly, 2u);
    // The pending task asks again about the id it was started with.
    ASSERT_TRUE(eventually([&] { return requests("automation.packageChanged").size() > 2; }, 10s));
    configure({{"packageChanged", {{"running", false}}}});
    ASSERT_TRUE(eventually([&] { return !restarts_of(*svc).restart_deferred(); }, 15s));
    EXPECT_EQ(events_named("sidecar:restarting"), 1u);
    EXPECT_EQ(restarts_of(*svc).restart_epoch(), 1u);
    auto asked = requests("automation.packageChanged");
    for (std::size_t i = asked_directly; i < asked.size(); ++i)
        EXPECT_EQ(asked[i]["message"]["payload"]["automationId"], "ilk");
}

TEST_F(EngineRestart, ADeferredRestartIsDroppedWhenTheConditionsNoLongerHold) {
    start();
    configure({{"packageChanged", {{"running", true}}}});
    EXPECT_EQ(change(), "deferred");
    EXPECT_EQ(pending_package_changes(*svc), std::vector<std::string>{"vizit-mock"});
    testing::StderrCapture err;
    configure({{"packageChanged", {{"restartNeeded", false}}}});
    ASSERT_TRUE(eventually([&] { return !restarts_of(*svc).restart_deferred(); }, 15s));
    EXPECT_TRUE(err.contains("ertelenmiş yeniden başlatma bırakıldı: koşullar artık tutmuyor"));
    err.restore();
    EXPECT_EQ(events_named("sidecar:restarting"), 0u);
    EXPECT_TRUE(pending_package_changes(*svc).empty());
}

// The engine's answer says no run is going on, but a run's request is open: the restart waits
// for the run's reply, then restarts. A second restart queued behind the same run finds the
// engine already replaced.
TEST_F(EngineRestart, ARestartDecidedDuringARunWaitsForTheRunAndASecondIsSuperseded) {
    start({{"runPrompt", true}, {"runStepMs", 0}, {"packageChanged", {{"running", false}}}});
    auto run = run_async();
    auto prompt = open_prompt();
    auto first = change_async("a");
    ASSERT_TRUE(eventually([&] { return requests("automation.packageChanged").size() == 1; }));
    auto second = change_async("b");
    ASSERT_TRUE(eventually([&] { return requests("automation.packageChanged").size() == 2; }));
    EXPECT_EQ(first.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(events_named("sidecar:restarting"), 0u);
    EXPECT_TRUE(requests("automation.status").empty());

    answer(prompt);
    auto r = run.get();
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value["phase"], "completed");
    EXPECT_EQ(first.get(), "restarted");
    EXPECT_EQ(second.get(), "restarted");
    EXPECT_EQ(events_named("sidecar:restarting"), 1u);
    EXPECT_EQ(restarts_of(*svc).restart_epoch(), 1u);
    // The run ended (its terminal event forwarded) before the engine was stopped.
    std::vector<std::string> order;
    for (auto& [e, p] : app.events())
        if (e == "sidecar:restarting" ||
            (e == "sidecar:automation_lifecycle" && p["phase"] == "completed"))
            order.push_back(e);
    EXPECT_EQ(order,
              (std::vector<std::string>{"sidecar:automation_lifecycle", "sidecar:restarting"}));
}

TEST_F(EngineRestart, ABusyEngineDefersTheRestartUntilItsRunEnds) {
    start({{"runPrompt", true}, {"runStepMs", 0}, {"packageChanged", {{"running", false}}}});
    // A run the engine holds open outside any run command: the lock is free, the status is busy.
    auto run = testing::start_request(app.runtime(), svc, "automation.run",
                                      json{{"automationId", "vizit-mock"}, {"runId", "r-1"}});
    auto prompt = open_prompt();
    EXPECT_EQ(change(), "deferred");
    EXPECT_EQ(requests("automation.status").size(), 1u);
    EXPECT_EQ(events_named("sidecar:restarting"), 0u);
    answer(prompt);
    ASSERT_TRUE(run.get());
    ASSERT_TRUE(eventually([&] { return !restarts_of(*svc).restart_deferred(); }, 15s));
    EXPECT_EQ(events_named("sidecar:restarting"), 1u);
    EXPECT_EQ(restarts_of(*svc).restart_epoch(), 1u);
}

TEST_F(EngineRestart, AnEngineThatIgnoresTheEndOfItsInputIsKilledWithItsChildren) {
    start({{"ignoreStdinEof", true}, {"spawnChild", true}});
    auto state = testing::ask(app.runtime(), svc, "standin.state", std::nullopt, 5000ms);
    ASSERT_TRUE(state);
    const pid_t browser = (*state)["childPid"].get<pid_t>();
    const pid_t old_pid = child()->pid();
    ASSERT_FALSE(process_gone(browser));
    testing::StderrCapture err;
    auto outcome = run_task(app.runtime(), restart_engine(svc));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, RestartOutcome::Restarted);
    EXPECT_TRUE(err.contains("eski engine kapanmadı, sonlandırılıyor"));
    err.restore();
    EXPECT_TRUE(process_gone(old_pid));
    EXPECT_TRUE(process_gone(browser));
    EXPECT_TRUE(svc->is_ready());
}

TEST_F(EngineRestart, ANewEngineThatNeverReportsReadyStillCountsAsRestarted) {
    start({{"noReady", true}}, false);
    testing::StderrCapture err;
    auto outcome = run_task(app.runtime(), restart_engine(svc));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, RestartOutcome::Restarted);
    EXPECT_TRUE(err.contains("yeni engine 20s içinde hazır olmadı"));
    EXPECT_TRUE(err.contains("engine yeniden başlatıldı"));
    err.restore();
    EXPECT_EQ(restarts_of(*svc).restart_epoch(), 1u);
    EXPECT_FALSE(svc->is_ready());
}

TEST_F(EngineRestart, FailuresLeaveTheSavedConfiguration) {
    // Never started: nothing is touched.
    auto never = run_task(app.runtime(), restart_engine(svc));
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error(), SidecarError::not_running());
    EXPECT_FALSE(svc->restarts_held());
    EXPECT_EQ(events_named("sidecar:restarting"), 0u);

    // The engine's program is gone: "failed", the engine stopped, the configuration kept.
    start();
    {
        auto config = *restarts_of(*svc).spawn_config();
        config.program = (dir / "yok" / "node").string();
        restarts_of(*svc).set_spawn_config(std::move(config));
    }
    testing::StderrCapture err;
    EXPECT_EQ(change(), "failed");
    EXPECT_TRUE(
        err.contains("yeniden başlatma başarısız: Spawn failed: No such file or directory"));
    err.restore();
    EXPECT_FALSE(svc->is_ready());
    EXPECT_FALSE(svc->restarts_held());
    EXPECT_EQ(restarts_of(*svc).restart_epoch(), 0u);
    EXPECT_TRUE(restarts_of(*svc).spawn_config().has_value());
}

// A new engine that could not be started is started again after a pause, without waiting for
// another package change; the package changed meanwhile stays pending until it is served.
TEST_F(EngineRestart, AFailedRespawnIsTriedAgainUntilTheEngineRuns) {
    start();
    std::string program;
    {
        auto config = *restarts_of(*svc).spawn_config();
        program = config.program;
        config.program = (dir / "yok" / "node").string();
        restarts_of(*svc).set_spawn_config(std::move(config));
    }
    testing::StderrCapture err;
    EXPECT_EQ(change("geri-gelen"), "failed");
    EXPECT_TRUE(restarts_of(*svc).respawn_failed());
    EXPECT_TRUE(restarts_of(*svc).restart_deferred());
    EXPECT_EQ(pending_package_changes(*svc), std::vector<std::string>{"geri-gelen"});
    // One more failed attempt, then the program is back.
    ASSERT_TRUE(eventually(
        [&] { return err.contains("ertelenmiş yeniden başlatma başarısız: Spawn failed"); }, 10s));
    {
        auto config = *restarts_of(*svc).spawn_config();
        config.program = program;
        restarts_of(*svc).set_spawn_config(std::move(config));
    }
    ASSERT_TRUE(eventually([&] { return !restarts_of(*svc).restart_deferred(); }, 20s));
    err.restore();
    EXPECT_FALSE(restarts_of(*svc).respawn_failed());
    EXPECT_EQ(restarts_of(*svc).restart_epoch(), 1u);
    ASSERT_TRUE(eventually([&] { return svc->is_ready(); }));
    EXPECT_TRUE(pending_package_changes(*svc).empty());
    auto pong = testing::ask(app.runtime(), svc, "ping", std::nullopt, 5000ms);
    EXPECT_EQ(pong, json("pong"));
}

TEST(RespawnPause, GrowsToAMinuteAndStays) {
    const std::vector<std::pair<unsigned, std::chrono::milliseconds>> cases = {
        {1, 2s}, {2, 4s}, {3, 8s}, {4, 16s}, {5, 32s}, {6, 60s}, {7, 60s}, {40, 60s},
    };
    for (auto [failures, pause] : cases) {
        SCOPED_TRACE(failures);
        EXPECT_EQ(restart::respawn_pause(failures), pause);
    }
    // Every attempt together stays within a few minutes.
    std::chrono::milliseconds total{0};
    for (unsigned f = 1; f < restart::kRespawnAttempts; ++f) total += restart::respawn_pause(f);
    EXPECT_LE(total, 5min);
}

}  // namespace
}  // namespace nuvak
