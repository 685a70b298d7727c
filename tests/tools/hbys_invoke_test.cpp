// End-to-end: an HBYS account saved through the headless runner lands in a real keyring under the
// doctor who saved it, and a silent login with only the user name logs in at the fake hospital
// system through the stand-in engine the runner starts.
#include <gtest/gtest.h>

#include "support/fake_hbys.hpp"
#include "support/invoke_home.hpp"

namespace nuvak {
namespace {

using InvokeHbys = testing::InvokeHome;

TEST_F(InvokeHbys, SaveAnAccountThenLogInWithItsSavedPassword) {
    const std::string secret = "Nöbet-Parolası-4821";
    testing::FakeHbys hbys;
    hbys.control("/_control/configure",
                 json{{"users", {{{"username", "dr1"}, {"password", secret}}}}});

    auto app = start();
    ASSERT_EQ(app.call("set_current_user", {{"userId", "u1"}})["ok"], true);
    auto saved = app.call(
        "hbys_accounts_save",
        {{"account", {{"username", "dr1"}, {"birimAdi", "Dahiliye"}}}, {"password", secret}});
    ASSERT_EQ(saved["ok"], true) << saved;
    auto list = app.call("hbys_accounts_list");
    ASSERT_EQ(list["ok"], true) << list;
    EXPECT_EQ(list["value"][0]["hasSavedPassword"], true);
    EXPECT_EQ(keyring_.lookup("nuvak.hbys", "doctor/u1/dr1"), secret);
    EXPECT_EQ(keyring_.lookup("nuvak.hbys", "doctor/u1/_active_username"), "dr1");
    EXPECT_EQ(app.call("hbys_credentials_for_engine")["value"], "dr1");

    ASSERT_EQ(app.call("config_set", {{"key", "hbys"}, {"value", {{"url", hbys.url()}}}})["ok"],
              true);
    app.wait_event("sidecar:engine_ready");
    auto attach = app.call(
        "auth_attach", {{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}});
    EXPECT_EQ(attach["value"], (json{{"success", true}, {"error", nullptr}, {"code", nullptr}}))
        << attach;
    auto logins = hbys.logins();
    ASSERT_EQ(logins.size(), 1u) << logins;
    EXPECT_EQ(logins[0]["username"], "dr1");
    EXPECT_EQ(logins[0]["ok"], true);

    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(log_text().find(secret), std::string::npos);
    EXPECT_EQ(app.stderr_text().find(secret), std::string::npos);
}

}  // namespace
}  // namespace nuvak
