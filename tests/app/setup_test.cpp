/*
 * Checks that setup_app runs the icon, the device key and the alarm loop before the first paint,
 * and the engine start, the tree sweeps and the passwords' move only once the window has painted.
 * It also checks how handle_run_event treats the crash marker. FakeWindows records icon calls in a
 * shared journal and holds the after-paint callbacks until paint() is called. recording_tasks
 * writes each task's name to the same journal, so the order of entries is the order of calls.
 * RunEventTest points XDG_STATE_HOME at a scratch folder so the marker lies under it.
 */
#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "services/engine/sidecar.hpp"
#include "support/engine_fixture.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

// Every icon call is written to `journal`, so `journal` must point at a live vector before
// setup_app can set an icon.
class FakeWindows : public SetupTarget {
  public:
    bool main_exists = true;
    // When set, the call is still journaled first and then fails with this error, whatever the
    // label or bytes.
    std::optional<IconError> icon_failure;
    std::vector<std::string>* journal = nullptr;
    std::vector<std::function<void()>> waiting_for_paint;

    bool has_window(std::string_view label) const override {
        return main_exists && label == "main";
    }
    std::expected<void, IconError> set_window_icon(std::string_view label,
                                                   std::span<const std::uint8_t> png) override {
        // Entry format is "icon:<label>:<byte count>". For example, a 3-byte png on "main" gives
        // "icon:main:3".
        journal->push_back("icon:" + std::string(label) + ":" + std::to_string(png.size()));
        if (icon_failure) return std::unexpected(*icon_failure);
        return {};
    }
    void after_first_paint(std::function<void()> fn) override {
        waiting_for_paint.push_back(std::move(fn));
    }
    // The main window's page has painted.
    void paint() {
        // The list is moved out before running. A callback that registers another one adds it to a
        // fresh list, not this run, and a second paint does not rerun callbacks already run.
        auto waiting = std::move(waiting_for_paint);
        for (auto& fn : waiting) fn();
    }
};

// Each task notes its name; the engine's start says at once that it has ended.
BackgroundTasks recording_tasks(std::vector<std::string>& journal) {
    // The lambdas are listed in the order BackgroundTasks takes them. `journal` is captured by
    // reference, so it must outlive every task.
    return {
        [&journal](AppHandle&, std::shared_ptr<AlarmService>) { journal.push_back("alarm_loop"); },
        [&journal](AppHandle&, std::shared_ptr<SidecarService>, std::function<void()> ended) {
            journal.push_back("engine_startup");
            // Reporting the end at once tells setup the engine start is over, although no engine
            // was started.
            ended();
        },
        [&journal](AppHandle&) { journal.push_back("device_key_startup"); },
        [&journal](AppHandle&) { journal.push_back("hbys_password_move"); },
        [&journal](AppHandle&) { journal.push_back("tree_sweeps"); }};
}

// The deferred tasks in the order the paint is expected to run them.
const std::vector<std::string> kAfterPaint = {"engine_startup", "tree_sweeps",
                                              "hbys_password_move"};

// What the first screen needs at once; the engine, the sweeps and the passwords' move once the
// window has painted.
TEST(SetupHook, IconAndKeychainAtOnceTheRestAfterTheFirstPaint) {
    struct Case {
        const char* name;
        bool main_exists;
        std::optional<IconError> failure;
        std::vector<std::string> before_paint;
    };
    // The icon is tried only when the main window exists. An icon failure at either stage still
    // lets the device key and the alarm loop run before the paint.
    const std::vector<Case> cases = {
        {"normal", true, std::nullopt, {"icon:main:3", "device_key_startup", "alarm_loop"}},
        {"no main window", false, std::nullopt, {"device_key_startup", "alarm_loop"}},
        {"icon not decoded",
         true,
         IconError{IconError::Stage::Decode, "bad png"},
         {"icon:main:3", "device_key_startup", "alarm_loop"}},
        {"icon refused",
         true,
         IconError{IconError::Stage::Set, "no window"},
         {"icon:main:3", "device_key_startup", "alarm_loop"}},
    };
    const std::uint8_t png[] = {1, 2, 3};
    for (const auto& c : cases) {
        std::vector<std::string> journal;
        FakeWindows windows;
        windows.main_exists = c.main_exists;
        windows.icon_failure = c.failure;
        windows.journal = &journal;
        testing::TestApp app;
        setup_app(windows, app, png, std::make_shared<SidecarService>(), nullptr,
                  recording_tasks(journal));
        EXPECT_EQ(journal, c.before_paint) << c.name;
        windows.paint();
        auto expected = c.before_paint;
        // Expected journal after the paint is the case's pre-paint entries followed by
        // kAfterPaint. For example, the normal case expects six entries.
        expected.insert(expected.end(), kAfterPaint.begin(), kAfterPaint.end());
        EXPECT_EQ(journal, expected) << c.name;
    }
}

// A request to the engine before the paint starts it then, once; the paint starts nothing more.
TEST(SetupHook, ARequestBeforeThePaintStartsTheEngineOnce) {
    std::vector<std::string> journal;
    FakeWindows windows;
    windows.journal = &journal;
    testing::TestApp app;
    auto sidecar = std::make_shared<SidecarService>();
    const std::uint8_t png[] = {1};
    setup_app(windows, app, png, sidecar, nullptr, recording_tasks(journal));
    // The recording start starts no engine: the request is failed as one with no engine, after
    // the start it asked for.
    auto reply = testing::ask(app.runtime(), sidecar, "ping");
    // The recording start never brings an engine up, so the request fails as not running. The
    // journal's last entry shows the request itself set off engine_startup before its answer.
    EXPECT_EQ(reply.error(), SidecarError::not_running());
    EXPECT_EQ(journal.back(), "engine_startup") << json(journal);
    windows.paint();
    // The paint's deferred engine start finds the engine already started, so engine_startup still
    // appears once.
    EXPECT_EQ(std::ranges::count(journal, std::string("engine_startup")), 1) << json(journal);
    EXPECT_EQ(journal.back(), "hbys_password_move") << json(journal);
}

TEST(SetupHook, DefaultTasksReturnAtOnce) {
    std::vector<std::string> journal;
    FakeWindows windows;
    windows.journal = &journal;
    testing::TestApp app;
    const std::uint8_t png[] = {0};
    // With the default tasks and null services, only the icon is journaled, and the paint's
    // callbacks return without blocking.
    setup_app(windows, app, png, nullptr, nullptr);
    windows.paint();
    EXPECT_EQ(journal, std::vector<std::string>{"icon:main:1"});
}

// Each test gets an XDG_STATE_HOME of its own and the variable is put back afterwards, so later
// tests see the environment unchanged.
class RunEventTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at once apart. remove_all clears what an
        // earlier run with the same id left behind.
        root_ = fs::temp_directory_path() / ("nuvak-run-event-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        // The value is copied into a string before setenv, which may invalidate the pointer getenv
        // returned.
        saved_ = std::getenv("XDG_STATE_HOME")
                     ? std::optional<std::string>(std::getenv("XDG_STATE_HOME"))
                     : std::nullopt;
        ::setenv("XDG_STATE_HOME", root_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_STATE_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        fs::remove_all(root_);
    }
    fs::path root_;
    std::optional<std::string> saved_;
};

TEST_F(RunEventTest, ExitRemovesTheMarkerOtherEventsKeepIt) {
    auto marker = crash_marker_path();
    EXPECT_EQ(marker.filename(), ".running");
    // Shows the marker's location follows XDG_STATE_HOME.
    EXPECT_TRUE(marker.string().starts_with(root_.string()));
    std::ofstream(marker).close();
    // Neither Ready nor ExitRequested may remove the marker; only Exit does.
    for (auto ev : {RunEvent::Ready, RunEvent::ExitRequested}) {
        handle_run_event(ev);
        EXPECT_TRUE(fs::exists(marker));
    }
    handle_run_event(RunEvent::Exit);
    EXPECT_FALSE(fs::exists(marker));
    handle_run_event(RunEvent::Exit);  // a missing marker is no error
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(RunEventTest, ExitAfterTheLogFolderWasDeletedRecreatesIt) {
    auto marker = crash_marker_path();
    // Removing the marker's folder checks that Exit recreates the folder even though it then
    // leaves no marker in it.
    fs::remove_all(marker.parent_path());
    handle_run_event(RunEvent::Exit);
    EXPECT_TRUE(fs::is_directory(marker.parent_path()));
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace nuvak
