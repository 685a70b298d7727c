// A doctor's runs in the engine across a change of doctor landing mid-flight: the run commands,
// the real engine bridge with the stand-in engine (slow to begin a run, under ids of its own,
// answering at the start, not heeding a cancel) and the usage meter.
#include "services/engine/engine_runs.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "commands/commands.hpp"
#include "core/doctor.hpp"
#include "core/state.hpp"
#include "services/storage/storage_paths.hpp"
#include "services/usage/usage.hpp"
#include "support/engine_fixture.hpp"
#include "support/standin_commands.hpp"

namespace nuvak {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// How long the stand-in takes to begin a run it was asked for, as a busy engine loading a
// package or opening its browser does.
constexpr int kSlowStartMs = 1500;

class DoctorRuns : public testing::StandinCommandTest {
  protected:
    std::shared_ptr<UsageTracker> usage;

    DoctorRuns() {
        register_automation_commands(registry);
        install_id::Secret secret{};
        usage = std::make_shared<UsageTracker>(dir / "usage-queue.json", "0.8.3", "linux-x86_64",
                                               secret, std::vector<QueuedRun>{});
        app.state_.usage = usage;
        observe_run_usage(*svc, usage, app, [] { return doctor::signed_in().user; });
    }
    ~DoctorRuns() override { storage::set_current_user_id(std::nullopt); }

    static void change_to(const char* doctor) { ASSERT_TRUE(storage::set_current_user_id(doctor)); }
    static json run_for(const char* doctor) {
        return {{"automationId", "vizit-mock"},
                {"accountId", "manual-session"},
                {"storageUserId", doctor}};
    }

    void configure(const json& knobs) { testing::configure_standin(app.runtime(), svc, knobs); }

    // What the engine tells, as the bridge hears it before any window does.
    struct Heard {
        std::mutex mutex;
        std::vector<json> messages;  // {type, payload}
    };
    std::shared_ptr<Heard> heard = [this] {
        auto h = std::make_shared<Heard>();
        svc->on_event([h](const SidecarMessage& m) {
            std::lock_guard lock(h->mutex);
            h->messages.push_back({{"type", m.type}, {"payload", json(m.payload)}});
        });
        return h;
    }();
    // The payloads of the engine's events of `type` whose member `key` is `value`.
    std::vector<json> engine_told(std::string_view type, const char* key, const json& value) {
        std::vector<json> out;
        std::lock_guard lock(heard->mutex);
        for (const auto& m : heard->messages)
            if (m["type"] == type && m["payload"].is_object() && m["payload"].contains(key) &&
                m["payload"][key] == value)
                out.push_back(m["payload"]);
        return out;
    }
    bool closed_on_windows(std::size_t from, const std::string& prompt) {
        const auto events = app.events();
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].first == "sidecar:automation_prompt_closed" &&
                events[i].second.value("promptId", "") == prompt)
                return true;
        return false;
    }
    // A's run sent while A is signed in; answers the id it was asked under once the engine has
    // the request.
    std::string ask_for_a(std::future<testing::TestApp::Answer>& answer) {
        const auto before = requests("automation.run").size();
        answer = call_later("automation_run", run_for("dr-a"));
        EXPECT_TRUE(eventually([&] { return requests("automation.run").size() == before + 1; }));
        return sent("automation.run").back()["runId"].get<std::string>();
    }
};

struct IdCase {
    const char* name;
    bool own_ids;
};
constexpr IdCase kIdCases[] = {{"under the id it was asked under", false},
                               {"under ids of the engine's own", true}};

// The engine is still getting ready to begin A's run when B signs in: the change cancels it by
// the id it was asked under, so it never starts in B's turn, B's own run is not refused as
// "another run in progress", and nothing of A's run is metered to anybody.
TEST_F(DoctorRuns, ARunNotBegunAtTheChangeNeverStartsAfterIt) {
    start();
    for (const auto& c : kIdCases) {
        SCOPED_TRACE(c.name);
        configure({{"ownRunId", c.own_ids},
                   {"delay", {{"automation.run", kSlowStartMs}}},
                   {"runStepMs", 100}});
        const auto rows = usage->queue_snapshot().size();
        change_to("dr-a");
        std::future<testing::TestApp::Answer> a;
        const auto asked = ask_for_a(a);
        change_to("dr-b");
        ASSERT_EQ(a.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(a.get().value, doctor::kDoctorChanged);
        ASSERT_FALSE(sent("automation.cancel").empty());
        EXPECT_EQ(sent("automation.cancel").back(), json({{"runId", asked}}));

        // The engine takes B's run after the time it would have begun A's.
        auto b = call("automation_run", run_for("dr-b"));
        ASSERT_TRUE(b.ok) << b.value;
        EXPECT_EQ(b.value["phase"], "completed") << b.value;
        const auto b_run = b.value["runId"].get<std::string>();
        EXPECT_EQ(engine_told("automation.lifecycle", "askedRunId", asked), std::vector<json>{})
            << "A's run started after the change";
        EXPECT_EQ(engine_told("automation.lifecycle", "runId", asked), std::vector<json>{});
        const auto queued = usage->queue_snapshot();
        ASSERT_EQ(queued.size(), rows + 1);
        EXPECT_EQ(queued.back().user_id, std::optional<std::string>("dr-b"));
        EXPECT_EQ(queued.back().run.run_id, b_run);
        EXPECT_EQ(usage->in_flight_snapshot().size(), 0u) << "a record of A's run was left open";
    }
}

// A's first run ends while A's next one waits for the engine; the engine's last log line of the
// first run comes after its end. That line is the first run's and names nothing else: the change
// to B cancels the run under way by its own id, closes its question, and B hears nothing of it
// and cannot answer it.
TEST_F(DoctorRuns, AnEventAfterARunsEndBindsNothingAndTheChangeCancelsTheLiveRun) {
    start();
    for (const auto& c : kIdCases) {
        SCOPED_TRACE(c.name);
        configure({{"ownRunId", c.own_ids},
                   {"runAnswerAtStart", true},
                   {"runPrompt", true},
                   {"runStepMs", 0},
                   {"delay", {{"automation.run", kSlowStartMs}}}});
        change_to("dr-a");
        auto first = call("automation_run", run_for("dr-a"));
        ASSERT_TRUE(first.ok) << first.value;
        const auto first_id = first.value["runId"].get<std::string>();
        std::string first_prompt;
        ASSERT_TRUE(eventually([&] {
            auto asked = engine_told("automation.prompt_request", "runId", first_id);
            if (!asked.empty()) first_prompt = asked[0]["promptId"];
            return !asked.empty();
        }));

        std::future<testing::TestApp::Answer> next;
        const auto next_asked = ask_for_a(next);
        ASSERT_TRUE(
            call("automation_prompt_response", {{"promptId", first_prompt}, {"value", "evet"}}).ok);
        // The first run's end and the line after it, while the next run is not yet begun.
        ASSERT_TRUE(eventually([&] {
            for (const auto& line : engine_told("automation.log", "runId", first_id))
                if (line["message"] == "Koşu bitti: completed") return true;
            return false;
        }));
        ASSERT_EQ(engine_told("automation.lifecycle", "askedRunId", next_asked),
                  std::vector<json>{});

        ASSERT_EQ(next.wait_for(60s), std::future_status::ready);
        auto answered = next.get();
        ASSERT_TRUE(answered.ok) << answered.value;
        const auto next_id = answered.value["runId"].get<std::string>();
        ASSERT_NE(next_id, first_id);
        std::string next_prompt;
        ASSERT_TRUE(eventually([&] {
            auto asked = engine_told("automation.prompt_request", "runId", next_id);
            if (!asked.empty()) next_prompt = asked[0]["promptId"];
            return !asked.empty();
        }));

        const auto told = app.events().size();
        change_to("dr-b");
        EXPECT_TRUE(eventually(
            [&] {
                for (const auto& e : engine_told("automation.lifecycle", "runId", next_id))
                    if (e["phase"] == "cancelled") return true;
                return false;
            },
            20s))
            << "the live run went on after the change";
        ASSERT_FALSE(sent("automation.cancel").empty());
        EXPECT_EQ(sent("automation.cancel").back(), json({{"runId", next_id}}));
        EXPECT_TRUE(closed_on_windows(told, next_prompt));
        EXPECT_EQ(app.told_of_run(told, next_id), std::vector<std::string>{});
        EXPECT_FALSE(
            call("automation_prompt_response", {{"promptId", next_prompt}, {"value", "evet"}}).ok);
        auto status = call("automation_status");
        ASSERT_TRUE(status.ok) << status.value;
        EXPECT_EQ(status.value["current"], nullptr) << status.value;
    }
}

// An engine under ids of its own that begins A's run after B signed in, not heeding the cancel:
// the run, named by the id it was asked under, is metered to A and its events reach nobody.
TEST_F(DoctorRuns, ARunTheEngineBeginsAfterTheChangeIsMeteredToItsOwnDoctor) {
    start({{"ownRunId", true},
           {"runSteps", 2},
           {"runStepMs", 0},
           {"delay", {{"automation.run", kSlowStartMs}}},
           {"noReply", json::array({"automation.cancel"})}});
    change_to("dr-a");
    std::future<testing::TestApp::Answer> a;
    const auto asked = ask_for_a(a);
    const auto told = app.events().size();
    change_to("dr-b");
    ASSERT_EQ(a.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(a.get().value, doctor::kDoctorChanged);

    std::string own;
    ASSERT_TRUE(eventually([&] {
        for (const auto& e : engine_told("automation.lifecycle", "askedRunId", asked))
            if (e["phase"] == "completed") own = e["runId"];
        return !own.empty();
    }));
    ASSERT_NE(own, asked);
    // The meter hears the end beside the test's own listener, not necessarily before it.
    ASSERT_TRUE(eventually([&] { return !usage->queue_snapshot().empty(); }));
    const auto queued = usage->queue_snapshot();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].run.run_id, own);
    EXPECT_EQ(queued[0].user_id, std::optional<std::string>("dr-a"));
    EXPECT_EQ(app.told_of_run(told, own), std::vector<std::string>{});
    EXPECT_EQ(call("automation_status").value["current"], nullptr);
}

// Over a long shift of runs, many of them left by their doctor at a change, the registry keeps
// the runs under way and a bounded number of ended ones; an event of a run long forgotten binds
// to no run under way, not even one the engine has not named yet.
TEST(EngineRunsMemory, ALongShiftKeepsOnlyABoundedNumberOfEndedRuns) {
    auto runs = std::make_shared<EngineRuns>();
    auto event = [](std::string type, ordered_json payload) {
        SidecarMessage m;
        m.type = std::move(type);
        m.payload = std::move(payload);
        return m;
    };
    constexpr std::uint64_t kRuns = 1000;
    for (std::uint64_t i = 1; i < kRuns; ++i) {
        auto scope = std::make_shared<doctor::Scope>(i % 2 ? "dr-a" : "dr-b", i);
        const auto id = "run-" + std::to_string(i);
        auto run = runs->ask(scope, id, {});
        ASSERT_TRUE(run);
        ASSERT_TRUE(runs->send(run, [] {}));
        (void)runs->hear(event("automation.prompt_request",
                               {{"runId", id}, {"promptId", "q-" + std::to_string(i)}}));
        // Every third run's doctor left mid-run; the engine ends every run sooner or later.
        if (i % 3 == 0) scope->end();
        if (i % 2)
            (void)runs->hear(
                event("automation.lifecycle", {{"runId", id}, {"phase", "completed"}}));
        else
            runs->answered(run, id, true);
    }
    EXPECT_LE(runs->kept(), EngineRuns::kRememberedRuns);

    // The last run, asked and not yet begun by the engine, which runs it under an id of its own.
    auto scope = std::make_shared<doctor::Scope>("dr-a", kRuns);
    auto run = runs->ask(scope, "run-1000", {});
    ASSERT_TRUE(runs->send(run, [] {}));
    EXPECT_FALSE(runs->hear(event("automation.log", {{"runId", "run-3"}})).of_run);
    const auto started = runs->hear(
        event("automation.lifecycle",
              {{"runId", "own-1000"}, {"askedRunId", "run-1000"}, {"phase", "started"}}));
    EXPECT_TRUE(started.of_run);
    EXPECT_TRUE(runs->run_hidden_from("own-1000", {"dr-b", kRuns + 1}));
    EXPECT_FALSE(runs->run_hidden_from("own-1000", {"dr-a", kRuns}));
    EXPECT_LE(runs->kept(), EngineRuns::kRememberedRuns + 1);
}

}  // namespace
}  // namespace nuvak
