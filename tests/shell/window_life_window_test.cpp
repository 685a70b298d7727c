// The windows' life in the real window (nuvak-window-driver walking
// tests/shell/drivers/window_life.js): a page whose process dies comes back by itself, the main
// window's close ends the program, the words of a note typed just before a change of doctor are
// kept, and a report window's save dialog leaves the main window usable.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/report_run.hpp"
#include "support/window_walk.hpp"
#include "util/json.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers/window_life.js";

constexpr const char* kReloaded =
    "Pencerenin sayfası beklenmedik biçimde kapandı ve yeniden yüklendi. Oturumunuz açık; "
    "kaydedilmemiş son değişiklikler kaybolmuş olabilir.";

json params(const char* scenario) {
    return {{"scenario", scenario},
            {"userId", testing::kReportUser},
            {"runId", testing::kReportRun},
            {"otherUserId", "u-sonraki"},
            {"text", "Kontrol: tansiyon takibi, 3 gün sonra."}};
}

json note_with(const testing::WindowWalk::Notes& notes, const char* key) {
    for (auto n = notes.rbegin(); n != notes.rend(); ++n)
        if (n->is_object() && n->contains(key)) return *n;
    return nullptr;
}

// Killed by SIGKILL and then, soon after, by SIGSEGV as a fault would: each time the page is back
// by itself, hears events again, and the window says in Turkish that it was loaded again.
TEST(WindowLife, APageWhoseProcessDiesComesBackByItself) {
    testing::WindowWalk walk;
    if (!walk.skip_reason().empty()) GTEST_SKIP() << walk.skip_reason();
    walk.start(kScript, params("crash"));
    auto [notes, failure] = walk.wait(testing::WindowWalk::finished, std::chrono::minutes(3));
    ASSERT_EQ(failure, "");
    std::vector<json> loads;
    for (const auto& n : notes)
        if (n.is_object() && n.contains("load")) loads.push_back(n);
    const auto load = [](int n, json notice) {
        return json{{"load", n}, {"notice", std::move(notice)}, {"listens", true}};
    };
    EXPECT_EQ(json(loads), json::array({load(1, nullptr), load(2, kReloaded), load(3, kReloaded)}))
        << walk.stderr_text();
    walk.end();
}

// The program is its main window: its close button ends the program with the report window.
TEST(WindowLife, ClosingTheMainWindowEndsTheProgramWithEveryWindow) {
    testing::WindowWalk walk;
    if (!walk.skip_reason().empty()) GTEST_SKIP() << walk.skip_reason();
    testing::lay_report_run(walk.home());
    walk.start(kScript, params("closeMain"));
    auto [notes, failure] =
        walk.wait([](const auto& so_far) { return !note_with(so_far, "listed").is_null(); });
    ASSERT_EQ(failure, "");
    EXPECT_EQ(walk.wait_exit(std::chrono::seconds(60)), 0) << walk.stderr_text();
    testing::expect_no_sanitizer_report(walk.stderr_text());
}

// Words typed in the report window's note and the doctor changed at once, long before the
// editor's own save: the change waits for the window to save, and the first doctor finds the
// words on return, the next doctor nothing.
TEST(WindowLife, WordsTypedJustBeforeAChangeOfDoctorAreKept) {
    testing::WindowWalk walk;
    if (!walk.skip_reason().empty()) GTEST_SKIP() << walk.skip_reason();
    const fs::path home = walk.home();
    testing::lay_report_run(home);
    walk.start(kScript, params("noteChange"));
    auto [notes, failure] = walk.wait(testing::WindowWalk::finished, std::chrono::minutes(3));
    ASSERT_EQ(failure, "");
    const json after = note_with(notes, "result")["result"]["noteAfter"];
    // The patient shown first has the words; the other keeps no note.
    EXPECT_EQ(after, json::parse(R"({
        "p1": {"ok": true, "value": "Kontrol: tansiyon takibi, 3 gün sonra."},
        "p2": {"ok": true, "value": null}})"))
        << after.dump(2) << walk.stderr_text();
    EXPECT_FALSE(fs::exists(home / ".local/share/nuvak/data/users/u-sonraki/patients/p1"));
    walk.end();
}

// A save dialog is modal to its own window only: a click in the main window arrives while the
// report window's dialog stays open for the doctor to answer.
TEST(WindowLife, AReportWindowsSaveDialogLeavesTheMainWindowUsable) {
    testing::WindowWalk walk;
    if (!walk.skip_reason().empty()) GTEST_SKIP() << walk.skip_reason();
    fs::create_directories(walk.home() / "Downloads");
    testing::lay_report_run(walk.home());
    walk.start(kScript, params("dialog"), {{"GTK_USE_PORTAL", "0"}});
    auto [notes, failure] = walk.wait(testing::WindowWalk::finished, std::chrono::minutes(2));
    ASSERT_EQ(failure, "");
    const json result = note_with(notes, "result")["result"];
    EXPECT_EQ(result["clicked"], true);
    EXPECT_EQ(result["dialogShown"]["ok"], true) << result.dump(2);
    walk.end();
}

}  // namespace
}  // namespace nuvak
