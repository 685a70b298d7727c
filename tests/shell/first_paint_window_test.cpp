// The engine around the main window's first paint, in the real window: nuvak-window-driver (the
// application with its engine and pages in the GTK shell) walks tests/shell/drivers/first_paint.js.
// The engine starts once the page has painted, with nothing asked of it; a call that needs it
// before then starts it at once and is answered by it.
#include <gtest/gtest.h>

#include <chrono>

#include "support/window_walk.hpp"
#include "util/json.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

const fs::path kDriverScript = fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers/first_paint.js";

TEST(FirstPaintWindow, TheEngineStartsAfterThePaintOrAtTheFirstCallThatNeedsIt) {
    struct Case {
        const char* mode;
        json expected;  // the note before {done}
    };
    const Case cases[] = {
        {"ask", {{"ping", "pong"}}},
        {"quiet", {{"ready", true}, {"painted", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        testing::WindowWalk walk;
        if (!walk.skip_reason().empty()) GTEST_SKIP() << walk.skip_reason();
        walk.start(kDriverScript, {{"mode", c.mode}});
        auto [notes, failure] = walk.wait(testing::WindowWalk::finished, std::chrono::minutes(5));
        ASSERT_EQ(failure, "");
        ASSERT_EQ(notes.size(), 2u) << json(notes).dump(2);
        EXPECT_EQ(notes[0], c.expected) << walk.stderr_text();
        walk.end();
    }
}

}  // namespace
}  // namespace nuvak
