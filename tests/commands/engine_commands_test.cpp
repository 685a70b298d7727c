// The engine and usage commands through the dispatcher, with the stand-in engine.
#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "core/window_rights.hpp"
#include "services/usage/usage.hpp"
#include "support/engine_fixture.hpp"
#include "support/standin_commands.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

using testing::run_task;

class EngineCommands : public testing::StandinCommandTest {
  protected:
    EngineCommands() {
        register_engine_commands(registry);
        register_usage_commands(registry);
        register_storage_commands(registry);
    }
};

TEST_F(EngineCommands, BeforeTheEngineStarts) {
    EXPECT_EQ(call("ping_sidecar").value, json("Sidecar not running"));
    EXPECT_FALSE(call("ping_sidecar").ok);
    EXPECT_EQ(call("sidecar_request", {{"msgType", "ping"}}).value, json("Sidecar not running"));
    auto status = call("sidecar_status");
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.value, json(false));
}

TEST_F(EngineCommands, PingAndStatus) {
    start();
    EXPECT_EQ(call("sidecar_status").value, json(true));
    auto pong = call("ping_sidecar");
    EXPECT_TRUE(pong.ok);
    EXPECT_EQ(pong.value, json("pong"));
    const std::vector<json> not_text = {json::object({{"a", 1}}), json(5), json(nullptr)};
    for (const auto& payload : not_text) {
        call("sidecar_request",
             {{"msgType", "standin.configure"}, {"payload", {{"pingPayload", payload}}}});
        EXPECT_EQ(call("ping_sidecar").value, json("unknown")) << payload.dump();
    }
}

// The stand-in's test controls go only to the stand-in. An engine started without the
// stand-in's scenario and request log (a real one: here the same program, the only engine the
// tests have) is never sent them: the page is answered as for any unlisted message, while the
// messages of the list and the program's own commands still reach it.
TEST_F(EngineCommands, TheStandinsControlsAreRefusedWithARealEngine) {
    auto config = testing::standin_config(dir, json::object(), &app);
    std::erase_if(config.environment,
                  [](const auto& v) { return v.first.starts_with("NUVAK_STANDIN_"); });
    ASSERT_TRUE(run_task(app.runtime(), spawn_engine(svc, std::move(config))));
    ASSERT_TRUE(testing::eventually([&] { return svc->is_ready(); }));
    const json not_passed = WindowRights::kNotPassedThrough;
    struct Case {
        std::string type;
        json payload;
    };
    const std::vector<Case> cases = {
        {"ping", nullptr},
        {"standin.configure", {{"pingPayload", "değişti"}}},
        {"standin.state", nullptr},
    };
    for (const auto& c : cases) {
        auto r = call("sidecar_request", {{"msgType", c.type}, {"payload", c.payload}});
        EXPECT_FALSE(r.ok) << c.type;
        EXPECT_EQ(r.value, not_passed) << c.type;
    }
    // Not configured by the refused control, and still answering its own command.
    EXPECT_EQ(call("ping_sidecar").value, json("pong"));
    ASSERT_TRUE(call("set_current_user", {{"userId", nullptr}}).ok);
    EXPECT_TRUE(call("sidecar_request", {{"msgType", "crypto.set_master_key"},
                                         {"payload", {{"key", std::string(43, 'A') + "="}}}})
                    .ok);
}

TEST_F(EngineCommands, RequestPassesTypesAndPayloadsThrough) {
    start();
    ASSERT_TRUE(call("set_current_user", {{"userId", nullptr}}).ok);
    auto key = call("sidecar_request", {{"msgType", "crypto.set_master_key"},
                                        {"payload", {{"key", std::string(43, 'A') + "="}}}});
    EXPECT_TRUE(key.ok);
    EXPECT_EQ(key.value, json(true));
    auto no_payload = call("sidecar_request", {{"msgType", "ping"}, {"payload", nullptr}});
    EXPECT_EQ(no_payload.value, json("pong"));
    auto unknown = call("sidecar_request", {{"msgType", "standin.focus"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value,
              json("Sidecar returned error: [UNKNOWN_TYPE] Unknown message type: standin.focus"));

    auto log = testing::request_log(dir / "requests.jsonl");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["message"]["type"], "crypto.set_master_key");
    EXPECT_FALSE(log[0]["message"]["payload"].contains("userId"));
    EXPECT_EQ(log[1]["keys"], json({"id", "type"}));
    EXPECT_EQ(log[2]["keys"], json({"id", "type"}));
}

// With B signed in, the pass-through carries only what the page needs raw, and B's key only:
// a message with its own command, or one naming A, is refused before it reaches the engine.
TEST_F(EngineCommands, ThePassThroughCarriesOnlyItsListAndOnlyTheBoundDoctor) {
    start();
    ASSERT_TRUE(call("set_current_user", {{"userId", "dr-b"}}).ok);
    const std::string key = std::string(43, 'A') + "=";
    const json not_passed = WindowRights::kNotPassedThrough;
    struct Case {
        std::string type;
        json payload;
        json refused;  // null: it reaches the engine
    };
    const std::vector<Case> cases = {
        {"crypto.set_master_key", {{"key", key}, {"userId", "dr-a"}}, WindowRights::kOtherDoctor},
        {"automation.promptResponse", {{"promptId", "p1"}, {"value", "evet"}}, not_passed},
        {"automation.status", json::object(), not_passed},
        {"automation.cancel", {{"runId", "r1"}}, not_passed},
        {"automation.run", {{"automationId", "vizit-mock"}}, not_passed},
        {"automation.packageChanged", json::object(), not_passed},
        {"automation.list", json::object(), not_passed},
        {"session.attach", {{"accountId", "a1"}}, not_passed},
        {"session.check", {{"accountId", "a1"}}, not_passed},
        {"session.close", {{"accountId", "a1"}}, not_passed},
        {"consultation.fetch", {{"accountId", "a1"}}, not_passed},
        {"desktop.prepareUpdate", json::object(), not_passed},
        {"browser.close", json::object(), not_passed},
        {"report.status", json::object(), not_passed},
        {"crypto.set_master_key", {{"key", key}, {"userId", "dr-b"}}, nullptr},
        {"crypto.set_master_key", {{"key", key}}, nullptr},
        {"capture.status", {{"accountId", "a1"}}, nullptr},
        {"session.attach.cancel", {{"accountId", "a1"}}, nullptr},
    };
    for (const auto& c : cases) {
        auto r = call("sidecar_request", {{"msgType", c.type}, {"payload", c.payload}});
        if (c.refused.is_null()) {
            EXPECT_TRUE(r.ok) << c.type << " " << r.value;
        } else {
            EXPECT_FALSE(r.ok) << c.type;
            EXPECT_EQ(r.value, c.refused) << c.type;
        }
    }
    std::vector<std::string> reached;
    std::vector<json> keys_for;
    for (const auto& entry : testing::request_log(dir / "requests.jsonl")) {
        reached.push_back(entry["message"]["type"].get<std::string>());
        if (reached.back() == "crypto.set_master_key")
            keys_for.push_back(
                entry["message"].value("payload", json::object()).value("userId", json()));
    }
    EXPECT_EQ(reached, (std::vector<std::string>{"crypto.set_master_key", "crypto.set_master_key",
                                                 "capture.status", "session.attach.cancel"}));
    // The key named by none is the bound doctor's.
    EXPECT_EQ(keys_for, (std::vector<json>{"dr-b", "dr-b"}));
    ASSERT_TRUE(call("set_current_user", {{"userId", nullptr}}).ok);
}

TEST_F(EngineCommands, BadArgumentsAreRejectedBeforeTheBody) {
    auto r = call("sidecar_request", {{"payload", 1}});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(
        r.value.get<std::string>().find("invalid args `msgType` for command `sidecar_request`"),
        std::string::npos)
        << r.value.dump();
}

TEST_F(EngineCommands, UsagePendingAndAck) {
    install_id::Secret secret{};
    app.state_.usage = std::make_shared<UsageTracker>(
        dir / "usage-queue.json", "0.8.3", "linux-x86_64", secret, std::vector<QueuedRun>{});
    const std::string run = "3f2b6f0e-8a1d-4c55-9f0e-0123456789ab";
    app.state_.usage->register_run_start(run, std::chrono::system_clock::now(), "a", "a", "u1");
    ASSERT_TRUE(app.state_.usage->record_lifecycle(
        {{"runId", run}, {"phase", "completed"}, {"automationId", "a"}},
        std::chrono::system_clock::now(), std::nullopt));
    // A doctor's rows go only to that doctor signed in, as the page signs them in.
    ASSERT_TRUE(call("set_current_user", {{"userId", "u2"}}).ok);
    EXPECT_EQ(call("usage_pending", {{"userId", "u2"}}).value, json::array());
    EXPECT_EQ(call("usage_pending", {{"userId", "u1"}}).value, WindowRights::kOtherDoctor);
    ASSERT_TRUE(call("set_current_user", {{"userId", "u1"}}).ok);
    auto pending = call("usage_pending", {{"userId", "u1"}});
    ASSERT_TRUE(pending.ok);
    ASSERT_EQ(pending.value.size(), 1u);
    EXPECT_EQ(pending.value[0]["runId"], run);
    EXPECT_EQ(call("usage_ack", {{"runIds", {"other"}}}).value, json(0));
    EXPECT_EQ(call("usage_ack", {{"runIds", {run}}}).value, json(1));
    EXPECT_EQ(call("usage_pending", {{"userId", "u1"}}).value, json::array());
    ASSERT_TRUE(call("set_current_user", {{"userId", nullptr}}).ok);
    EXPECT_FALSE(call("usage_ack", {{"runIds", "x"}}).ok);
}

// An acknowledgement answers for the doctor it was made for, across a change either way: B
// naming A's runs drops nothing of A's (nor A naming B's), while A's upload that took its rows in
// A's turn and is answered after the change to B drops A's rows, once.
TEST_F(EngineCommands, UsageAckAcrossAChangeOfDoctor) {
    install_id::Secret secret{};
    auto usage = std::make_shared<UsageTracker>(dir / "usage-queue.json", "0.8.3", "linux-x86_64",
                                                secret, std::vector<QueuedRun>{});
    app.state_.usage = usage;
    const auto now = std::chrono::system_clock::now();
    auto finish = [&](const std::string& run, const std::string& doctor) {
        usage->register_run_start(run, now, "a", "a", doctor);
        ASSERT_TRUE(usage->record_lifecycle(
            {{"runId", run}, {"phase", "completed"}, {"automationId", "a"}}, now, std::nullopt));
    };
    const std::string a_run = "00000000-0000-4000-8000-00000000000a";
    const std::string b_run = "00000000-0000-4000-8000-00000000000b";
    finish(a_run, "hekim-a");
    finish(b_run, "hekim-b");
    auto rows_of = [&](const std::string& doctor) {
        std::vector<std::string> ids;
        for (const auto& q : usage->queue_snapshot())
            if (q.user_id == doctor) ids.push_back(q.run.run_id);
        return ids;
    };
    using Ids = std::vector<std::string>;

    struct Step {
        std::string who;  // signed in for the acknowledgement
        Ids named;
        json dropped;
    };
    for (const auto& st : {Step{"hekim-b", {a_run}, 0}, Step{"hekim-a", {b_run}, 0}}) {
        ASSERT_TRUE(call("set_current_user", {{"userId", st.who}}).ok);
        EXPECT_EQ(call("usage_ack", {{"runIds", st.named}}).value, st.dropped) << st.who;
    }
    EXPECT_EQ(rows_of("hekim-a"), Ids{a_run});
    EXPECT_EQ(rows_of("hekim-b"), Ids{b_run});

    // A's upload takes A's rows; the cloud answers once B is signed in.
    ASSERT_TRUE(call("set_current_user", {{"userId", "hekim-a"}}).ok);
    ASSERT_EQ(call("usage_pending", json::object()).value.size(), 1u);
    ASSERT_TRUE(call("set_current_user", {{"userId", "hekim-b"}}).ok);
    EXPECT_EQ(call("usage_ack", {{"runIds", {a_run}}}).value, 1);
    EXPECT_EQ(call("usage_ack", {{"runIds", {a_run}}}).value, 0);
    EXPECT_EQ(rows_of("hekim-a"), Ids{});
    EXPECT_EQ(rows_of("hekim-b"), Ids{b_run});
    ASSERT_TRUE(call("set_current_user", {{"userId", nullptr}}).ok);
}

}  // namespace
}  // namespace nuvak
