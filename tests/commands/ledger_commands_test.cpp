// The ledger commands through the dispatcher: argument reading, answers and rejection texts.
#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "support/key_env.hpp"
#include "support/ledger_fixture.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

class LedgerCommands : public ::testing::Test {
  protected:
    testing::TempDir dir;
    testing::TestApp app;
    CommandRegistry registry;

    LedgerCommands() {
        register_ledger_commands(registry);
        register_storage_commands(registry);
        app.state_.ledger =
            *open_ledger_db((dir / "ledger.db").string(), testing::ledger_test_key());
    }
    ~LedgerCommands() override { sign_in(nullptr); }
    testing::TestApp::Answer call(const std::string& name, json args = json::object()) {
        return app.call(registry, name, std::move(args));
    }
    // A call naming a doctor answers only for the doctor signed in, as the page signs them in;
    // with nobody signed in, naming nobody is every doctor's mirror.
    void sign_in(const json& user) {
        auto r = call("set_current_user", {{"userId", user}});
        EXPECT_TRUE(r.ok) << r.value;
    }
    static json as_json(const LedgerEntry& e) { return json(e.to_json()); }
};

TEST_F(LedgerCommands, AppendListAndVerifyAChain) {
    auto chain = testing::ledger_chain(3);
    json entries = json::array();
    for (const auto& e : chain) entries.push_back(as_json(e));
    auto appended = call("ledger_append", {{"entries", entries}});
    ASSERT_TRUE(appended.ok) << appended.value;
    EXPECT_EQ(appended.value, 3);
    EXPECT_EQ(call("ledger_append", {{"entries", entries}}).value, 0);
    EXPECT_EQ(call("ledger_append", {{"entries", json::array()}}).value, 0);

    auto listed = call("ledger_list");
    ASSERT_TRUE(listed.ok);
    EXPECT_EQ(listed.value, entries);
    EXPECT_EQ(call("ledger_list", {{"userId", nullptr}}).value, entries);
    sign_in("u2");
    EXPECT_EQ(call("ledger_list", {{"userId", "u2"}}).value, json::array());
    EXPECT_EQ(call("ledger_last_synced_at", {{"userId", "u2"}}).value, nullptr);
    sign_in(nullptr);

    auto verified = call("ledger_verify");
    ASSERT_TRUE(verified.ok);
    EXPECT_EQ(verified.value, json::parse(R"({"valid":true,"totalEntries":3})"));
    EXPECT_EQ(call("ledger_last_synced_at").value, chain[2].created_at);

    sign_in("u1");
    EXPECT_EQ(call("ledger_verify", {{"userId", "u1"}}).value["totalEntries"], 3);
    EXPECT_EQ(call("ledger_balance", {{"userId", "u1"}}).value,
              chain[0].amount_minor + chain[1].amount_minor + chain[2].amount_minor);

    auto update = as_json(chain[1]);
    update["status"] = "rejected";
    update.erase("confirmedBy");
    auto updated = call("ledger_update_status", {{"entry", update}});
    ASSERT_TRUE(updated.ok);
    EXPECT_EQ(updated.value, nullptr);
    EXPECT_EQ(call("ledger_list").value[1]["status"], "rejected");
    EXPECT_EQ(call("ledger_verify").value["valid"], true);
    EXPECT_EQ(call("ledger_balance", {{"userId", "u1"}}).value,
              chain[0].amount_minor + chain[2].amount_minor);
}

TEST_F(LedgerCommands, MalformedArgumentsAreRefusedBeforeAnythingIsStored) {
    json good = as_json(testing::ledger_entry("ok"));
    json fractional = good;
    fractional["id"] = "frac";
    fractional["amountTry"] = 12.5;
    struct Case {
        std::string cmd;
        json args;
        std::string error;
    };
    std::vector<Case> cases = {
        {"ledger_append", json::object(),
         "invalid args `entries` for command `ledger_append`: command ledger_append missing "
         "required key entries"},
        {"ledger_append",
         {{"entries", {good, fractional}}},
         "invalid args `entries` for command `ledger_append`: invalid type: floating point "
         "`12.5`, expected i64"},
        {"ledger_append",
         {{"entries", good}},
         "invalid args `entries` for command `ledger_append`: invalid type: map, expected a "
         "sequence"},
        {"ledger_update_status",
         {{"entry", json::object({{"id", "x"}})}},
         "invalid args `entry` for command `ledger_update_status`: missing field `userId`"},
        {"ledger_balance", json::object(),
         "invalid args `userId` for command `ledger_balance`: command ledger_balance missing "
         "required key userId"},
    };
    for (const auto& c : cases) {
        auto a = call(c.cmd, c.args);
        EXPECT_FALSE(a.ok) << c.cmd;
        EXPECT_EQ(a.value, c.error) << c.cmd;
    }
    EXPECT_EQ(call("ledger_list").value, json::array());
}

TEST_F(LedgerCommands, DatabaseFailuresAnswerTheErrorText) {
    {
        auto conn = app.state_.ledger->lock();
        conn->exec("DROP TABLE ledger_entries");
    }
    for (std::string cmd :
         {"ledger_list", "ledger_verify", "ledger_reset", "ledger_last_synced_at"}) {
        auto a = call(cmd);
        EXPECT_FALSE(a.ok) << cmd;
        EXPECT_EQ(a.value, "sqlite: no such table: ledger_entries") << cmd;
    }
    auto a = call("ledger_append", {{"entries", {as_json(testing::ledger_entry("e"))}}});
    EXPECT_EQ(a.value, "sqlite: no such table: ledger_entries");
}

TEST_F(LedgerCommands, ResetAnswersTheArchivePath) {
    EXPECT_EQ(call("ledger_reset").value, nullptr);
    auto e = testing::ledger_entry("e1");
    e.note = "gizli not";
    call("ledger_append", {{"entries", {as_json(e)}}});
    auto reset = call("ledger_reset");
    ASSERT_TRUE(reset.ok) << reset.value;
    fs::path archive = reset.value.get<std::string>();
    EXPECT_EQ(archive.parent_path(), dir.path());
    EXPECT_TRUE(archive.filename().string().starts_with("cuzdan-arsiv-"));
    auto content = json::parse(testing::read_file(archive));
    EXPECT_EQ(content[0]["note"], "gizli not");
    EXPECT_EQ(call("ledger_list").value, json::array());
}

TEST_F(LedgerCommands, ResetOfOneUserArchivesAndDeletesOnlyTheirs) {
    std::vector<LedgerEntry> entries = {testing::ledger_entry("a1", "u1"),
                                        testing::ledger_entry("b1", "u2"),
                                        testing::ledger_entry("a2", "u1")};
    json all = json::array();
    for (const auto& e : entries) all.push_back(as_json(e));
    ASSERT_TRUE(call("ledger_append", {{"entries", all}}).ok);

    sign_in("u1");
    auto reset = call("ledger_reset", {{"userId", "u1"}});
    ASSERT_TRUE(reset.ok) << reset.value;
    auto archive = json::parse(testing::read_file(reset.value.get<std::string>()));
    EXPECT_EQ(archive, json::array({all[0], all[2]}));
    EXPECT_EQ(call("ledger_list").value, json::array());
    sign_in("u2");
    EXPECT_EQ(call("ledger_list").value, json::array({all[1]}));
    sign_in("u1");

    struct Case {
        json args;
        bool ok;
        json value;  // the answer, or null for "not checked"
    };
    const std::vector<Case> cases = {
        {{{"userId", "u1"}}, true, nullptr},  // nothing left of u1: no archive
        {{{"userId", "u2"}}, false, json(WindowRights::kOtherDoctor)},
        {{{"userId", 5}}, false, nullptr},
    };
    for (const auto& c : cases) {
        auto a = call("ledger_reset", c.args);
        EXPECT_EQ(a.ok, c.ok) << c.args << " " << a.value;
        if (c.ok || !c.value.is_null()) {
            EXPECT_EQ(a.value, c.value) << c.args;
        }
    }
    sign_in(nullptr);
    EXPECT_EQ(call("ledger_list").value, json::array({all[1]}));

    // Without a user and nobody signed in, as before: every user's entries.
    ASSERT_TRUE(call("ledger_reset", {{"userId", nullptr}}).value.is_string());
    EXPECT_EQ(call("ledger_list").value, json::array());
}

}  // namespace
}  // namespace nuvak
