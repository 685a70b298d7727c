// A change of doctor ends the engine's login browser: the real engine bridge with the stand-in
// engine, whose request log shows what reached it. The browser itself is the engine's; its end is
// tested there and in the browser tests.
#include <gtest/gtest.h>

#include "app/user_change.hpp"
#include "commands/commands.hpp"
#include "services/engine/engine_browser.hpp"
#include "services/storage/storage_paths.hpp"
#include "support/standin_commands.hpp"
#include "support/storage_tree.hpp"

namespace nuvak {
namespace {

using testing::eventually;

class UserChangeBrowser : public testing::StandinCommandTest {
  protected:
    testing::StorageTree tree;
    std::unique_ptr<storage::UserChangeSubscription> subscription;

    UserChangeBrowser() {
        register_storage_commands(registry);
        register_engine_commands(registry);
        subscription = watch_user_changes(app);
    }
    ~UserChangeBrowser() override { subscription.reset(); }

    void use(const json& user) { ASSERT_TRUE(call("set_current_user", {{"userId", user}}).ok); }
};

TEST_F(UserChangeBrowser, EveryChangeOfDoctorEndsTheLoginBrowserAndTheSameDoctorAgainDoesNot) {
    start();
    struct Case {
        const char* name;
        json user;
        std::size_t ends;  // browser ends asked for by this step
    };
    const Case steps[] = {
        {"the first doctor", "dr-a", 1},  {"the same doctor again", "dr-a", 0},
        {"another doctor", "dr-b", 1},    {"signed out", nullptr, 1},
        {"signed out again", nullptr, 0}, {"a doctor after the sign-out", "dr-a", 1},
    };
    std::size_t expected = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        use(step.user);
        expected += step.ends;
        EXPECT_TRUE(eventually([&] { return sent("browser.close").size() >= expected; }));
    }
    // One end per change and none for the same user again: by the time the last change's end
    // and a ping after it have been read, nothing more has come.
    ASSERT_TRUE(call("ping_sidecar").ok);
    EXPECT_EQ(sent("browser.close").size(), expected);
}

// With no engine there is no browser: a change of doctor then has nothing to end and says so to
// nobody (a warning here read as a fault on every sign-in of a day without automations).
TEST_F(UserChangeBrowser, AChangeWithNoEngineRunningWarnsOfNothing) {
    testing::StderrCapture err;
    use("dr-a");
    use("dr-b");
    // The end the changes asked for, once more, run to its end here.
    testing::run_task(app.runtime(), end_login_browser(svc));
    err.restore();
    EXPECT_EQ(err.text().find("tarayıcısı kapatılamadı"), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("kullanıcı değişti"), std::string::npos) << err.text();
}

}  // namespace
}  // namespace nuvak
