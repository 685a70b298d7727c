// End-to-end: a command that names a doctor answers only for the doctor signed in, through the
// headless runner (the program's dispatcher and command table) on a real keyring and real files.
// Two doctors share the device; each one's keys, kept key backup, cloud session and wallet mirror
// were laid while that doctor was signed in.
#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "support/invoke_home.hpp"
#include "support/ledger_fixture.hpp"

namespace nuvak {
namespace {

using testing::InvokeHome;
using testing::InvokeProcess;

using InvokeNamedDoctor = InvokeHome;

const std::string kA = "dr-a";
const std::string kB = "dr-b";

json value_of(InvokeProcess& app, const std::string& cmd, const json& args) {
    auto a = app.call(cmd, args);
    EXPECT_EQ(a["ok"], true) << cmd << " " << args.dump() << ": " << a.dump();
    return a.value("value", json());
}

json tokens_of(const std::string& doctor) {
    return {{"accessToken", "erisim-" + doctor},
            {"refreshToken", "yenileme-" + doctor},
            {"accessExpiresAt", "2099-01-01T00:00:00Z"},
            {"refreshExpiresAt", "2099-01-01T00:00:00Z"}};
}

// What each doctor owns here, as the commands answered it while that doctor was signed in.
struct Owned {
    json key, backup, tokens, ledger, balance;
};

Owned lay_for(InvokeProcess& app, const std::string& doctor, int entries_count) {
    value_of(app, "set_current_user", {{"userId", doctor}});
    Owned o;
    o.key = value_of(app, "crypto_provision_master_key", {{"userId", doctor}});
    o.backup = value_of(app, "crypto_build_key_backup",
                        {{"userId", doctor}, {"password", "parola-" + doctor}});
    o.tokens = tokens_of(doctor);
    value_of(app, "cloud_save_tokens", {{"userId", doctor}, {"tokens", o.tokens}});
    auto entries = testing::ledger_chain(entries_count, doctor, doctor + "-e");
    json rows = json::array();
    for (const auto& e : entries) rows.push_back(json(e.to_json()));
    value_of(app, "ledger_append", {{"entries", rows}});
    o.ledger = value_of(app, "ledger_list", {{"userId", doctor}});
    EXPECT_EQ(o.ledger.size(), static_cast<std::size_t>(entries_count)) << o.ledger;
    o.balance = value_of(app, "ledger_balance", {{"userId", doctor}});
    return o;
}

TEST_F(InvokeNamedDoctor, ACommandNamingADoctorAnswersOnlyForTheDoctorSignedIn) {
    auto app = start();
    const Owned a = lay_for(app, kA, 2);
    const Owned b = lay_for(app, kB, 3);
    ASSERT_NE(a.key, b.key);
    ASSERT_NE(a.balance, b.balance);

    // B is signed in now. Each command: what B owns, got by naming B or nobody.
    struct Case {
        std::string cmd;
        json b_value;
    };
    const std::vector<Case> cases = {
        {"crypto_get_master_key", b.key},
        {"crypto_provision_master_key", b.key},
        {"crypto_probe_key_state", "Present"},
        {"crypto_pending_key_backup", b.backup},
        {"cloud_load_tokens", b.tokens},
        {"ledger_list", b.ledger},
        {"ledger_balance", b.balance},
        {"ledger_verify", json{{"valid", true}, {"totalEntries", 3}}},
        {"usage_pending", json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto other = app.call(c.cmd, {{"userId", kA}});
        EXPECT_EQ(testing::outcome(other),
                  json({{"ok", false}, {"error", WindowRights::kOtherDoctor}}));
        EXPECT_EQ(value_of(app, c.cmd, {{"userId", kB}}), c.b_value);
        EXPECT_EQ(value_of(app, c.cmd, json::object()), c.b_value);
        EXPECT_EQ(value_of(app, c.cmd, {{"userId", nullptr}}), c.b_value);
    }
    // Writing and forgetting are refused alike, and A's things stay as they were.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
             {"crypto_forget_pending_key_backup", {{"userId", kA}, {"blob", a.backup["blob"]}}},
             {"crypto_build_key_backup", {{"userId", kA}, {"password", "baska"}}},
             {"cloud_save_tokens", {{"userId", kA}, {"tokens", tokens_of(kB)}}},
             {"cloud_clear_tokens", {{"userId", kA}}},
             {"ledger_reset", {{"userId", kA}}},
         }) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(testing::outcome(app.call(cmd, args)),
                  json({{"ok", false}, {"error", WindowRights::kOtherDoctor}}));
    }

    // Once A is signed in again, A's own are all there.
    value_of(app, "set_current_user", {{"userId", kA}});
    EXPECT_EQ(value_of(app, "crypto_get_master_key", json::object()), a.key);
    EXPECT_EQ(value_of(app, "crypto_pending_key_backup", json::object()), a.backup);
    EXPECT_EQ(value_of(app, "cloud_load_tokens", json::object()), a.tokens);
    EXPECT_EQ(value_of(app, "ledger_list", json::object()), a.ledger);
    EXPECT_EQ(testing::outcome(app.call("crypto_get_master_key", {{"userId", kB}})),
              json({{"ok", false}, {"error", WindowRights::kOtherDoctor}}));

    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

// With nobody signed in, only the cloud sign-in's steps answer for the doctor they name (the one
// being signed in); nothing else answers a named doctor, and the sign-in itself names anyone.
TEST_F(InvokeNamedDoctor, WithNobodySignedInOnlyTheSignInStepsAnswerANamedDoctor) {
    auto app = start();
    const Owned a = lay_for(app, kA, 2);
    value_of(app, "set_current_user", {{"userId", nullptr}});
    const json device_key = value_of(app, "crypto_get_master_key", json::object());
    EXPECT_NE(device_key, a.key);

    for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
             {"cloud_save_tokens", {{"userId", kA}, {"tokens", tokens_of(kA)}}},
             {"cloud_remember_last_user", {{"userId", kA}}},
             {"cloud_save_profile",
              {{"userId", kA},
               {"profile",
                {{"id", kA},
                 {"email", "a@nuvak.test"},
                 {"firstName", "A"},
                 {"lastName", "Hekim"}}}}},
         }) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(testing::outcome(app.call(cmd, args)), testing::ok(nullptr));
    }
    EXPECT_EQ(value_of(app, "cloud_load_tokens", {{"userId", kA}}), tokens_of(kA));
    EXPECT_EQ(value_of(app, "cloud_load_profile", {{"userId", kA}})["email"], "a@nuvak.test");

    for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
             {"crypto_get_master_key", {{"userId", kA}}},
             {"crypto_probe_key_state", {{"userId", kA}}},
             {"crypto_provision_master_key", {{"userId", kA}}},
             {"crypto_pending_key_backup", {{"userId", kA}}},
             {"ledger_list", {{"userId", kA}}},
             {"ledger_balance", {{"userId", kA}}},
             {"usage_pending", {{"userId", kA}}},
             {"migrate_legacy_data_for_user", {{"userId", kA}}},
         }) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(testing::outcome(app.call(cmd, args)),
                  json({{"ok", false}, {"error", WindowRights::kOtherDoctor}}));
    }
    // Naming nobody with nobody signed in is what it was: the device's own key.
    EXPECT_EQ(value_of(app, "crypto_get_master_key", {{"userId", nullptr}}), device_key);

    // The sign-in, then its own steps answer only for the doctor signed in.
    value_of(app, "set_current_user", {{"userId", kB}});
    EXPECT_EQ(testing::outcome(app.call("cloud_load_tokens", {{"userId", kA}})),
              json({{"ok", false}, {"error", WindowRights::kOtherDoctor}}));

    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace
}  // namespace nuvak
