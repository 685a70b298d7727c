// Page calls answered late and in great number in the real window: nuvak-window-driver (the
// application in the GTK shell) walks tests/shell/drivers/page_answers.js. The main window's calls
// are answered from the command lane, many at a time, each with a long text of its own; a
// companion window's call is answered after the companion has been closed, while a companion of
// the same label opens again; a companion closes itself with calls still waiting. The program
// must not crash, and every answer must be the text that was asked for.
//
// The web engine files each answer's text among the strings of its JavaScript context of the
// moment; an answer made in another context left it holding strings that context later freed,
// and with enough answers its table of strings was rebuilt over freed memory and the program
// crashed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/invoke_process.hpp"
#include "support/private_keyring.hpp"
#include "support/scratch_dir.hpp"
#include "support/window_sanitizers.hpp"
#include "util/json.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ScratchDir;

const fs::path kDriverScript = fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers/page_answers.js";

constexpr int kRounds = 2;

std::vector<json> notes_of(const fs::path& file) {
    std::vector<json> notes;
    for (const auto& line : ScratchDir::read_lines(file)) {
        if (line.empty()) continue;
        auto parsed = util::parse_strict(line);
        notes.push_back(parsed ? (*parsed)["note"] : json(line));
    }
    return notes;
}

TEST(PageAnswersWindow, LateLargeAndOrphanedAnswersInTheRealWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: run through scripts/test.sh (Xvfb)";
    testing::PrivateKeyring keyring;
    if (!keyring.skip_reason().empty()) GTEST_SKIP() << keyring.skip_reason();

    ScratchDir dir;
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "out");
    ChildProcess::Env env = keyring.env();
    const char* sandbox = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    // Enough answers for the engine to file thousands of strings: its table of them grows and is
    // rebuilt on the way, reading every string it holds.
    const json params{{"rounds", kRounds}, {"calls", 2500}, {"parallel", 8}, {"size", 16384}};
    env.insert(env.end(), {{"NUVAK_DRIVER_SCRIPT", kDriverScript.string()},
                           {"NUVAK_DRIVER_OUT", (dir / "out").string()},
                           {"NUVAK_DRIVER_PARAMS", params.dump()},
                           {"NO_AT_BRIDGE", "1"},
                           testing::window_ubsan_options(),
                           {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", sandbox ? sandbox : "1"}});
    ChildProcess app(
        {NUVAK_WINDOW_DRIVER_PATH, {}, dir / "home", env, {}, dir / "app.stderr", true});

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
    ASSERT_FALSE(ended) << "the program ended during the calls with status " << *ended << ":\n"
                        << json(notes).dump(2) << "\n"
                        << app.stderr_text();
    ASSERT_EQ(notes.back(), json({{"done", kRounds}})) << json(notes).dump(2) << app.stderr_text();
    int rounds = 0;
    for (const auto& n : notes) {
        if (!n.contains("round")) continue;
        ++rounds;
        EXPECT_EQ(n["wrong"], json::array()) << "answers that were not their call's text: " << n;
    }
    EXPECT_EQ(rounds, kRounds) << json(notes).dump(2);

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(std::chrono::minutes(2)), 0) << app.stderr_text();
    const std::string errors = app.stderr_text();
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
}

}  // namespace
}  // namespace nuvak
