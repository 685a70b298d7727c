// The engine's login browser ends with the turn of a doctor whose requests could open it: the
// real engine bridge and session gate with the stand-in engine, whose request log shows what
// reached it. The browser itself is the engine's; its end is tested there and in the browser
// tests.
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

TEST_F(UserChangeBrowser, TheLoginBrowserEndsWithTheTurnWhoseRequestsPassedTheGate) {
    start();
    struct Case {
        const char* name;
        bool passes_gate;  // a request of this turn's doctor names an account first
        json next;         // the doctor signed in next
        std::size_t ends;  // browser ends asked for by this change
    };
    const Case steps[] = {
        {"nobody to the first doctor", false, "dr-a", 0},
        {"the same doctor again", true, "dr-a", 0},
        {"a doctor whose request passed the gate leaves", true, "dr-b", 1},
        {"one whose requests never did", false, nullptr, 0},
        {"signed out again", false, nullptr, 0},
        {"a doctor after the sign-out", false, "dr-a", 0},
        {"one more who passed it", true, "dr-b", 1},
    };
    std::size_t expected = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.passes_gate) {
            ASSERT_TRUE(call("sidecar_request",
                             {{"msgType", "capture.status"}, {"payload", {{"accountId", "a1"}}}})
                            .ok);
        }
        use(step.next);
        expected += step.ends;
        EXPECT_TRUE(eventually([&] { return sent("browser.close").size() >= expected; }));
    }
    // One end per such turn and none for the others: by the time the last change's end and a
    // ping after it have been read, nothing more has come.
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
