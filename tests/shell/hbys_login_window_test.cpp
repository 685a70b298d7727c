// The manual HBYS login in the real window: nuvak-window-driver (the application with its engine
// and pages in the GTK shell) walks tests/shell/drivers/hbys_login.js against the fake hospital
// system. Each round cancels a waiting login from its companion window, then opens a second
// companion of the same label, logs in and authorises, while the main window closes each
// companion as soon as its login has answered.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/fake_hbys.hpp"
#include "support/stub_opener.hpp"
#include "support/window_walk.hpp"
#include "util/json.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

const fs::path kDriverScript = fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers/hbys_login.js";

// Several rounds: the late answers and the closing companions meet in another order each time.
constexpr int kRounds = 6;

TEST(HbysLoginWindow, CancelledThenAuthorisedLoginsInTheRealWindow) {
    testing::WindowWalk walk;
    if (!walk.skip_reason().empty()) GTEST_SKIP() << walk.skip_reason();

    testing::FakeHbys hbys;
    // The login page is opened by the test itself, never in a desktop browser.
    testing::OpenerOnPath opener(walk.dir(), "case \"$1\" in http://*) exit 0 ;; esac\n");
    testing::ChildProcess::Env env = opener.env();
    // The engine shows each login page in a browser of its own: headless here, where the driver
    // logs in itself.
    env.emplace_back("NUVAK_STANDIN_SCENARIO", R"({"browserArgs":["--headless","--disable-gpu"]})");
    walk.start(kDriverScript, {{"hbysUrl", hbys.url()}, {"rounds", kRounds}}, env);

    auto [notes, failure] = walk.wait(testing::WindowWalk::finished, std::chrono::minutes(10));
    ASSERT_EQ(failure, "");
    ASSERT_EQ(notes.back(), json({{"done", kRounds}})) << json(notes).dump(2) << walk.stderr_text();

    // Every round: the first login ended as cancelled, the second as open; the doctor's session
    // was then closed for the next round. (The other notes name the steps reached.)
    std::vector<json> rounds;
    for (const auto& n : notes)
        if (n.contains("round")) rounds.push_back(n);
    ASSERT_EQ(rounds.size(), static_cast<std::size_t>(kRounds)) << json(notes).dump(2);
    for (int round = 1; round <= kRounds; ++round) {
        const json& n = rounds[static_cast<std::size_t>(round - 1)];
        EXPECT_EQ(n["round"], round);
        EXPECT_EQ(
            n["cancelled"],
            json({{"success", false}, {"error", "Giriş iptal edildi"}, {"code", "USER_CANCELLED"}}))
            << n.dump();
        EXPECT_EQ(n["authorized"], json({{"success", true}, {"error", nullptr}, {"code", nullptr}}))
            << n.dump();
    }

    // A polite end; the checked build reported nothing on the way.
    walk.end();
}

}  // namespace
}  // namespace nuvak
