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

// Each test gets its own temporary directory holding the ledger database, an app whose state owns
// that opened ledger, and a registry with only the ledger and storage commands, with u1 signed in
// before the test body runs.
class LedgerCommands : public ::testing::Test {
  protected:
    // The archive written by ledger_reset is expected directly in this directory, beside
    // ledger.db.
    testing::TempDir dir;
    testing::TestApp app;
    CommandRegistry registry;

    LedgerCommands() {
        register_ledger_commands(registry);
        register_storage_commands(registry);
        // The database is opened at dir/ledger.db with the test key and moved into the app's
        // state, where every ledger command below finds it.
        app.state_.ledger =
            *open_ledger_db((dir / "ledger.db").string(), testing::ledger_test_key());
        // sign_in goes through the registry, so both register calls above must come first.
        sign_in("u1");
    }
    // Signing out with a null user at teardown leaves nobody signed in once each test ends.
    ~LedgerCommands() override { sign_in(nullptr); }
    // Arguments default to an empty object; for commands with an optional userId this means the
    // signed-in doctor, as the list and verify calls without userId show.
    testing::TestApp::Answer call(const std::string& name, json args = json::object()) {
        return app.call(registry, name, std::move(args));
    }
    // A call naming a doctor answers only for the doctor signed in, as the page signs them in.
    void sign_in(const json& user) {
        // A JSON null as userId signs out; a failing sign-in fails the test but does not stop it.
        auto r = call("set_current_user", {{"userId", user}});
        EXPECT_TRUE(r.ok) << r.value;
    }
    // Entries go to the commands in the same shape ledger_list answers, so lists compare directly
    // with what was appended.
    static json as_json(const LedgerEntry& e) { return json(e.to_json()); }
};

TEST_F(LedgerCommands, AppendListAndVerifyAChain) {
    auto chain = testing::ledger_chain(3);
    json entries = json::array();
    for (const auto& e : chain) entries.push_back(as_json(e));
    auto appended = call("ledger_append", {{"entries", entries}});
    ASSERT_TRUE(appended.ok) << appended.value;
    EXPECT_EQ(appended.value, 3);
    // Appending the same three entries again stores none and answers 0, and an empty batch answers
    // 0 as well.
    EXPECT_EQ(call("ledger_append", {{"entries", entries}}).value, 0);
    EXPECT_EQ(call("ledger_append", {{"entries", json::array()}}).value, 0);

    auto listed = call("ledger_list");
    ASSERT_TRUE(listed.ok);
    EXPECT_EQ(listed.value, entries);
    // An explicit null userId reads like an omitted one: the signed-in doctor's entries.
    EXPECT_EQ(call("ledger_list", {{"userId", nullptr}}).value, entries);
    // A doctor with no entries lists an empty array and has a null last-synced time, not an error.
    sign_in("u2");
    EXPECT_EQ(call("ledger_list", {{"userId", "u2"}}).value, json::array());
    EXPECT_EQ(call("ledger_last_synced_at", {{"userId", "u2"}}).value, nullptr);
    sign_in("u1");

    auto verified = call("ledger_verify");
    ASSERT_TRUE(verified.ok);
    EXPECT_EQ(verified.value, json::parse(R"({"valid":true,"totalEntries":3})"));
    // The last synced time is the created_at of the newest entry, chain[2].
    EXPECT_EQ(call("ledger_last_synced_at").value, chain[2].created_at);
    EXPECT_EQ(call("ledger_verify", {{"userId", "u1"}}).value["totalEntries"], 3);
    // With nothing rejected, the balance is the sum of amount_minor over all three entries.
    EXPECT_EQ(call("ledger_balance", {{"userId", "u1"}}).value,
              chain[0].amount_minor + chain[1].amount_minor + chain[2].amount_minor);

    // The update is the full entry in list shape with its status changed; confirmedBy may be left
    // out.
    auto update = as_json(chain[1]);
    update["status"] = "rejected";
    update.erase("confirmedBy");
    auto updated = call("ledger_update_status", {{"entry", update}});
    ASSERT_TRUE(updated.ok);
    EXPECT_EQ(updated.value, nullptr);
    EXPECT_EQ(call("ledger_list").value[1]["status"], "rejected");
    // The chain still verifies after the status change, while the balance below drops the rejected
    // chain[1].
    EXPECT_EQ(call("ledger_verify").value["valid"], true);
    EXPECT_EQ(call("ledger_balance", {{"userId", "u1"}}).value,
              chain[0].amount_minor + chain[2].amount_minor);
}

TEST_F(LedgerCommands, MalformedArgumentsAreRefusedBeforeAnythingIsStored) {
    // Nobody signed in: a missing doctor is not filled in from the one signed in.
    sign_in(nullptr);
    // good is a valid entry; fractional copies it under another id and puts a non-integer amount
    // where an integer is read.
    json good = as_json(testing::ledger_entry("ok"));
    json fractional = good;
    fractional["id"] = "frac";
    fractional["amountTry"] = 12.5;
    struct Case {
        std::string cmd;
        json args;
        std::string error;
    };
    // Each case gives the exact rejection text, which names the argument key, the command and the
    // reader's detail.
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
    // Every call must be refused with its text; the mixed batch with good and fractional must not
    // store good either.
    for (const auto& c : cases) {
        auto a = call(c.cmd, c.args);
        EXPECT_FALSE(a.ok) << c.cmd;
        EXPECT_EQ(a.value, c.error) << c.cmd;
    }
    // u1's empty list after signing back in shows that no refused call stored anything.
    sign_in("u1");
    EXPECT_EQ(call("ledger_list").value, json::array());
}

TEST_F(LedgerCommands, DatabaseFailuresAnswerTheErrorText) {
    {
        // The guard is held only within the braces, so the connection is handed back before the
        // commands below use the ledger.
        auto conn = app.state_.ledger->lock();
        conn->exec("DROP TABLE ledger_entries");
    }
    // After the table is gone, each command answers the SQLite error text as its rejection instead
    // of an empty result.
    for (std::string cmd :
         {"ledger_list", "ledger_verify", "ledger_reset", "ledger_last_synced_at"}) {
        auto a = call(cmd);
        EXPECT_FALSE(a.ok) << cmd;
        EXPECT_EQ(a.value, "sqlite: no such table: ledger_entries") << cmd;
    }
    // ledger_append is checked apart from the others because it needs an entries argument.
    auto a = call("ledger_append", {{"entries", {as_json(testing::ledger_entry("e"))}}});
    EXPECT_EQ(a.value, "sqlite: no such table: ledger_entries");
}

TEST_F(LedgerCommands, ResetAnswersTheArchivePath) {
    // Resetting an empty ledger writes no archive and answers null.
    EXPECT_EQ(call("ledger_reset").value, nullptr);
    auto e = testing::ledger_entry("e1");
    // A note is set so the archive can be shown to carry it unchanged.
    e.note = "gizli not";
    call("ledger_append", {{"entries", {as_json(e)}}});
    auto reset = call("ledger_reset");
    ASSERT_TRUE(reset.ok) << reset.value;
    // The answer is the archive's path; the file holds the removed entries as a JSON array in list
    // shape.
    fs::path archive = reset.value.get<std::string>();
    EXPECT_EQ(archive.parent_path(), dir.path());
    EXPECT_TRUE(archive.filename().string().starts_with("cuzdan-arsiv-"));
    auto content = json::parse(testing::read_file(archive));
    EXPECT_EQ(content[0]["note"], "gizli not");
    // After the reset the signed-in doctor's ledger is empty.
    EXPECT_EQ(call("ledger_list").value, json::array());
}

TEST_F(LedgerCommands, ResetOfOneUserArchivesAndDeletesOnlyTheirs) {
    std::vector<LedgerEntry> entries = {testing::ledger_entry("a1", "u1"),
                                        testing::ledger_entry("b1", "u2"),
                                        testing::ledger_entry("a2", "u1")};
    json all = json::array();
    for (const auto& e : entries) all.push_back(as_json(e));
    // Each doctor's entries are appended while that doctor is signed in, since appending another
    // doctor's entries is refused.
    ASSERT_TRUE(call("ledger_append", {{"entries", {all[0], all[2]}}}).ok);
    sign_in("u2");
    ASSERT_TRUE(call("ledger_append", {{"entries", {all[1]}}}).ok);

    sign_in("u1");
    auto reset = call("ledger_reset", {{"userId", "u1"}});
    ASSERT_TRUE(reset.ok) << reset.value;
    auto archive = json::parse(testing::read_file(reset.value.get<std::string>()));
    // The archive holds exactly u1's two entries in their appended order, without u2's.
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
    // A second reset of u1 answers null because nothing is left, naming u2 is refused with the
    // other-doctor text, and a numeric userId is refused with an argument error whose text is not
    // checked.
    const std::vector<Case> cases = {
        {{{"userId", "u1"}}, true, nullptr},  // nothing left of u1: no archive
        {{{"userId", "u2"}}, false, json(WindowRights::kOtherDoctor)},
        {{{"userId", 5}}, false, nullptr},
    };
    for (const auto& c : cases) {
        auto a = call("ledger_reset", c.args);
        EXPECT_EQ(a.ok, c.ok) << c.args << " " << a.value;
        // A null expected value on a refused case means the answer text is not compared.
        if (c.ok || !c.value.is_null()) {
            EXPECT_EQ(a.value, c.value) << c.args;
        }
    }
    // None of the resets touched u2's entry.
    sign_in("u2");
    EXPECT_EQ(call("ledger_list").value, json::array({all[1]}));
}

// The mirror keeps every doctor of the computer: with B signed in, nothing of A's can be stored,
// changed, listed or deleted, by naming A or by an entry's id; with nobody signed in every wallet
// command refuses and touches nothing.
TEST_F(LedgerCommands, NothingOfAnotherDoctorsMirrorAndNothingForNobody) {
    // The refusal every ledger command answers with nobody signed in.
    const std::string kNoDoctor = "Oturum açmış hekim yok: cüzdan kayıtlarına dokunulmadı.";
    const std::string kOther(WindowRights::kOtherDoctor);
    sign_in("hekim-a");
    // A two-entry chain for hekim-a, appended while hekim-a is signed in; its balance is kept to
    // compare at the end.
    auto a_chain = testing::ledger_chain(2, "hekim-a", "a-");
    json a_entries = {as_json(a_chain[0]), as_json(a_chain[1])};
    ASSERT_EQ(call("ledger_append", {{"entries", a_entries}}).value, 2);
    const json a_balance = call("ledger_balance", {{"userId", "hekim-a"}}).value;

    // B plants a confirmed debit of A's and reverses A's own entry by its id.
    auto planted = testing::ledger_entry("b-ekledi", "hekim-a", -1'000'000);
    // planted is a confirmed entry in hekim-a's name, appended while hekim-b is signed in.
    planted.status = "confirmed";
    json reversed_as_a = as_json(a_chain[0]);
    reversed_as_a["status"] = "reversed";
    // reversed_as_b has A's entry id with B's name, so it matches no entry of B's.
    json reversed_as_b = reversed_as_a;
    reversed_as_b["userId"] = "hekim-b";
    // b_own is B's own entry; sent in one batch with planted, the whole batch is refused and b_own
    // is not stored.
    auto b_own = testing::ledger_entry("b-1", "hekim-b");

    struct Case {
        std::string cmd;
        json args;
        std::string refusal;  // empty: answered
    };
    sign_in("hekim-b");
    // An empty refusal means the call must be answered ok; any other text is the exact refusal
    // expected.
    const std::vector<Case> as_b = {
        {"ledger_append", {{"entries", {as_json(planted)}}}, kOther},
        {"ledger_append", {{"entries", {as_json(b_own), as_json(planted)}}}, kOther},
        {"ledger_update_status", {{"entry", reversed_as_a}}, kOther},
        // B's name on A's entry id: the id matches A's entry only with A's name.
        {"ledger_update_status", {{"entry", reversed_as_b}}, ""},
        {"ledger_list", {{"userId", "hekim-a"}}, kOther},
        {"ledger_balance", {{"userId", "hekim-a"}}, kOther},
        {"ledger_verify", {{"userId", "hekim-a"}}, kOther},
        {"ledger_last_synced_at", {{"userId", "hekim-a"}}, kOther},
        {"ledger_reset", {{"userId", "hekim-a"}}, kOther},
        {"ledger_list", json::object(), ""},
        {"ledger_reset", json::object(), ""},
    };
    for (const auto& c : as_b) {
        auto a = call(c.cmd, c.args);
        EXPECT_EQ(a.ok, c.refusal.empty()) << c.cmd << " " << c.args << ": " << a.value;
        if (!c.refusal.empty()) {
            EXPECT_EQ(a.value, c.refusal) << c.cmd << " " << c.args;
        }
    }
    // B's empty mirror shows that neither the refused batch nor the id-matched update stored
    // anything for B.
    EXPECT_EQ(call("ledger_list").value, json::array()) << "B's own mirror is empty";

    sign_in(nullptr);
    // Here an empty refusal means only that the text is not checked; every call must still be
    // refused.
    const std::vector<Case> as_nobody = {
        {"ledger_append", {{"entries", {as_json(planted)}}}, kNoDoctor},
        {"ledger_append", {{"entries", json::array()}}, kNoDoctor},
        {"ledger_update_status", {{"entry", reversed_as_a}}, kNoDoctor},
        {"ledger_list", json::object(), kNoDoctor},
        {"ledger_list", {{"userId", nullptr}}, kNoDoctor},
        {"ledger_verify", json::object(), kNoDoctor},
        {"ledger_last_synced_at", json::object(), kNoDoctor},
        {"ledger_reset", json::object(), kNoDoctor},
        {"ledger_balance", {{"userId", "hekim-a"}}, ""},  // refused, text checked below
    };
    for (const auto& c : as_nobody) {
        auto a = call(c.cmd, c.args);
        EXPECT_FALSE(a.ok) << c.cmd << " " << c.args << ": " << a.value;
        if (!c.refusal.empty()) {
            EXPECT_EQ(a.value, c.refusal) << c.cmd << " " << c.args;
        }
    }

    // A's entries, balance and valid chain are as A left them, and no archive file was written by
    // any refused reset.
    sign_in("hekim-a");
    EXPECT_EQ(call("ledger_list").value, a_entries) << "A's mirror as A left it";
    EXPECT_EQ(call("ledger_balance", {{"userId", "hekim-a"}}).value, a_balance);
    EXPECT_EQ(call("ledger_verify").value["valid"], true);
    for (const auto& f : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(f.path().filename().string().starts_with("cuzdan-arsiv-")) << f.path();
}

}  // namespace
}  // namespace nuvak
