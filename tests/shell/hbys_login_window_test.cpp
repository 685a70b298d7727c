// The manual HBYS login in the real window: nuvak-window-driver (the application with its engine
// and pages in the GTK shell) walks tests/shell/drivers/hbys_login.js against the fake hospital
// system. Each round cancels a waiting login from its companion window, then opens a second
// companion of the same label, logs in and authorises, while the main window closes each
// companion as soon as its login has answered.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/fake_hbys.hpp"
#include "support/invoke_process.hpp"
#include "support/private_keyring.hpp"
#include "support/scratch_dir.hpp"
#include "support/stub_opener.hpp"
#include "support/window_sanitizers.hpp"
#include "util/json.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ScratchDir;

const fs::path kDriverScript = fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers/hbys_login.js";

// Several rounds: the late answers and the closing companions meet in another order each time.
constexpr int kRounds = 6;

// The driver's notes so far, one JSON value each.
std::vector<json> notes_of(const fs::path& file) {
    std::vector<json> notes;
    for (const auto& line : ScratchDir::read_lines(file)) {
        if (line.empty()) continue;
        auto parsed = util::parse_strict(line);
        notes.push_back(parsed ? (*parsed)["note"] : json(line));
    }
    return notes;
}

TEST(HbysLoginWindow, CancelledThenAuthorisedLoginsInTheRealWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: run through scripts/test.sh (Xvfb)";
    testing::PrivateKeyring keyring;
    if (!keyring.skip_reason().empty()) GTEST_SKIP() << keyring.skip_reason();

    testing::FakeHbys hbys;
    ScratchDir dir;
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "out");
    // The login page is opened by the test itself, never in a desktop browser.
    testing::OpenerOnPath opener(dir, "case \"$1\" in http://*) exit 0 ;; esac\n");

    ChildProcess::Env env = keyring.env();
    env.insert(env.end(), opener.env().begin(), opener.env().end());
    const char* sandbox = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    env.insert(env.end(),
               {{"NUVAK_DRIVER_SCRIPT", kDriverScript.string()},
                {"NUVAK_DRIVER_OUT", (dir / "out").string()},
                {"NUVAK_DRIVER_PARAMS", json{{"hbysUrl", hbys.url()}, {"rounds", kRounds}}.dump()},
                {"NO_AT_BRIDGE", "1"},
                // The engine shows each login page in a browser of its own: headless here, where
                // the driver logs in itself.
                {"NUVAK_STANDIN_SCENARIO", R"({"browserArgs":["--headless","--disable-gpu"]})"},
                testing::window_ubsan_options(),
                {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", sandbox ? sandbox : "1"}});
    ChildProcess app(
        {NUVAK_WINDOW_DRIVER_PATH, {}, dir / "home", env, {}, dir / "app.stderr", true});

    // Until the driver is done or has failed, or the program has ended (a crash): its output
    // is read meanwhile, so that it never waits on a full pipe.
    const auto notes_file = dir / "out/notes.jsonl";
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    std::optional<int> ended;
    std::vector<json> notes;
    for (;;) {
        (void)app.read_line(std::chrono::milliseconds(200));
        notes = notes_of(notes_file);
        const bool finished =
            !notes.empty() && (notes.back().contains("done") || notes.back().contains("failed"));
        if (finished) break;
        if ((ended = app.wait_exit(std::chrono::milliseconds(0)))) break;
        ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the driver did not finish:\n"
                                                           << json(notes).dump(2) << "\n"
                                                           << app.stderr_text();
    }
    ASSERT_FALSE(ended) << "the program ended during the logins with status " << *ended << ":\n"
                        << json(notes).dump(2) << "\n"
                        << app.stderr_text();
    ASSERT_EQ(notes.back(), json({{"done", kRounds}})) << json(notes).dump(2) << app.stderr_text();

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
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(std::chrono::minutes(2)), 0) << app.stderr_text();
    const std::string errors = app.stderr_text();
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
}

}  // namespace
}  // namespace nuvak
