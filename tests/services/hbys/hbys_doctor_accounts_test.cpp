// Two doctors on one computer, over the real keychain (a private keyring daemon), the stand-in
// engine and the fake hospital system: a hospital password doctor A saved, and A's automatic-login
// account, are A's own. Whatever doctor B does with the same hospital user name, B neither learns,
// uses nor deletes them, and A's automatic login still works afterwards.
#include <gtest/gtest.h>

#include <functional>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "platform/keychain.hpp"
#include "services/keys/keyring.hpp"
#include "services/settings/config.hpp"
#include "support/fake_hbys.hpp"
#include "support/private_keyring.hpp"
#include "support/signed_in.hpp"
#include "support/standin_commands.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

constexpr const char* kPasswordOfA = "ayse-Parola-2026";
constexpr const char* kPasswordOfB = "bora-Parola-2026";

class HbysDoctorAccounts : public testing::StandinCommandTest {
  protected:
    testing::FakeHbys hbys;
    testing::ScopedEnv env;
    int logins_made = 0;  // a fresh hospital session name for every login

    void SetUp() override {
        auto& keyring = testing::PrivateKeyring::instance();
        if (!keyring.skip_reason().empty()) GTEST_SKIP() << keyring.skip_reason();
        env.set("NUVAK_DATA_DIR", (dir / "data").string());
        register_hbys_commands(registry);
        register_engine_commands(registry);
        app.state_.secret_store = std::make_shared<KeychainStore>(
            platform::make_system_secret_store(), std::chrono::seconds(30),
            std::make_shared<KeychainInflight>());
        app.state_.config = std::make_shared<ConfigState>(dir / "config.json", LoadedConfig{});
        {
            std::lock_guard l(app.state_.config->mutex);
            app.state_.config->record.hbys.url = hbys.url();
        }
        start();
    }
    void TearDown() override {
        storage::set_current_user_id(std::nullopt);
        StandinCommandTest::TearDown();
    }

    void sign_in(const std::string& doctor) { storage::set_current_user_id(doctor); }

    testing::TestApp::Answer save(const std::string& user, std::optional<std::string> password) {
        json args = {{"account", {{"username", user}, {"birimAdi", "Kardiyoloji"}}}};
        if (password) args["password"] = *password;
        return call("hbys_accounts_save", args);
    }
    // A silent login with the saved password, as the start-up login and the panel ask for it.
    json silent_login(const std::string& user) {
        const std::string session = "oturum-" + std::to_string(++logins_made);
        auto answer =
            call("auth_attach", {{"accountId", session}, {"silentLogin", {{"username", user}}}});
        EXPECT_TRUE(answer.ok) << answer.value;
        if (answer.value.value("success", false)) call("auth_logout", {{"accountId", session}});
        return answer.value;
    }
    // The hospital's log of the logins of one user: whether each went through.
    std::vector<bool> logins_of(const std::string& user) {
        std::vector<bool> out;
        for (const auto& l : hbys.logins())
            if (l.value("username", "") == user) out.push_back(l.value("ok", false));
        return out;
    }

    // What A finds of A's own after B: the saved password, the automatic-login account and a
    // login with them that the hospital takes.
    void expect_a_keeps(const std::string& a, const std::string& user) {
        sign_in(a);
        EXPECT_EQ(call("hbys_get_credentials_info").value,
                  (json{{"hasSaved", true}, {"username", user}}));
        EXPECT_EQ(call("hbys_credentials_for_engine").value, user);
        auto list = call("hbys_accounts_list").value;
        ASSERT_EQ(list.size(), 1u) << list;
        EXPECT_EQ(list[0]["hasSavedPassword"], true);
        const auto before = logins_of(user).size();
        EXPECT_EQ(silent_login(user)["success"], true);
        auto logins = logins_of(user);
        ASSERT_EQ(logins.size(), before + 1);
        EXPECT_TRUE(logins.back()) << "A's login went out with a password that is not A's";
    }
};

TEST_F(HbysDoctorAccounts, DoctorBNeitherLearnsUsesNorDeletesTheSavedLoginOfDoctorA) {
    struct Row {
        std::string what;
        // What B does, as B; `user` is the hospital user name A saved.
        std::function<void(const std::string& user)> as_b;
    };
    std::vector<Row> rows = {
        {"B asks whether a login is saved",
         [this](const std::string&) {
             EXPECT_EQ(call("hbys_accounts_list").value, json::array());
             EXPECT_EQ(call("hbys_get_credentials_info").value,
                       (json{{"hasSaved", false}, {"username", nullptr}}));
         }},
        {"B asks which account logs in by itself",
         [this](const std::string&) {
             EXPECT_EQ(call("hbys_credentials_for_engine").value, nullptr);
         }},
        {"B logs in silently naming A's hospital user",
         [this](const std::string& user) {
             EXPECT_EQ(silent_login(user)["success"], false);
             EXPECT_TRUE(logins_of(user).empty()) << "the hospital received A's password";
         }},
        {"B deletes the saved credentials",
         [this](const std::string&) { EXPECT_TRUE(call("hbys_delete_credentials").ok); }},
        {"B saves a profile of the same hospital user and removes it",
         [this](const std::string& user) {
             ASSERT_TRUE(save(user, std::nullopt).ok);
             EXPECT_EQ(call("hbys_accounts_list").value[0]["hasSavedPassword"], false);
             EXPECT_EQ(silent_login(user)["success"], false);
             ASSERT_TRUE(call("hbys_accounts_remove", {{"username", user}}).ok);
         }},
        {"B saves the same hospital user with B's own password and removes it",
         [this](const std::string& user) {
             ASSERT_TRUE(save(user, kPasswordOfB).ok);
             EXPECT_EQ(call("hbys_credentials_for_engine").value, user);
             // B's login goes out with B's password, which this hospital refuses.
             EXPECT_EQ(silent_login(user)["success"], false);
             EXPECT_EQ(logins_of(user), std::vector<bool>{false});
             ASSERT_TRUE(call("hbys_accounts_remove", {{"username", user}}).ok);
             EXPECT_EQ(call("hbys_credentials_for_engine").value, nullptr);
         }},
        {"B saves another account with a password: B's automatic login, not A's",
         [this](const std::string& user) {
             ASSERT_TRUE(save(user + "-b", kPasswordOfB).ok);
             EXPECT_EQ(call("hbys_credentials_for_engine").value, user + "-b");
             EXPECT_EQ(call("hbys_get_credentials_info").value,
                       (json{{"hasSaved", true}, {"username", user + "-b"}}));
         }},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Names of their own per row: the keyring is the process's for all of them.
        ++n;
        const std::string a = "hekim-a" + std::to_string(n), b = "hekim-b" + std::to_string(n);
        const std::string user = "dr.ayse" + std::to_string(n);
        hbys.control("/_control/configure",
                     json{{"users", {{{"username", user}, {"password", kPasswordOfA}}}}});
        sign_in(a);
        ASSERT_TRUE(save(user, kPasswordOfA).ok);
        sign_in(b);
        row.as_b(user);
        expect_a_keeps(a, user);
    }
}

}  // namespace
}  // namespace nuvak
