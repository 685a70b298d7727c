// The page's own questions as the real window asks them: nuvak-window-driver (the application
// with its pages in the GTK shell) walks tests/shell/drivers/script_dialog.js, whose main window
// asks the sign-out confirmation and shows an alert, each answered from the keyboard. The dialog
// is the shell's: titled with the application's name, over its window, in Turkish, with "Tamam"
// answering Enter and Escape declining. Pictures of the dialogs are kept as artifacts
// (artifacts/page-dialog-*.png).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "support/invoke_process.hpp"
#include "support/private_keyring.hpp"
#include "support/report_run.hpp"
#include "support/scratch_dir.hpp"
#include "util/json.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ScratchDir;

const fs::path kDriverScript = fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers/script_dialog.js";

class PageDialogWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no DISPLAY: run through scripts/test.sh (Xvfb)";
        if (!keyring_.skip_reason().empty()) GTEST_SKIP() << keyring_.skip_reason();
    }

    // The walk until its last note ({done} or {failed}) or the program's end; its notes by case,
    // its pictures kept, then a polite end. Every wait is bounded inside ctest's limit.
    void walk() {
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "out");
        auto env = testing::report_driver_env(keyring_.env(), kDriverScript, dir_ / "out");
        ChildProcess app(
            {NUVAK_WINDOW_DRIVER_PATH, {}, dir_ / "home", env, {}, dir_ / "app.stderr", true});
        const auto notes_file = dir_ / "out/notes.jsonl";
        const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        for (;;) {
            (void)app.read_line(std::chrono::milliseconds(200));
            bool done = false;
            for (const auto& line : ScratchDir::read_lines(notes_file)) {
                auto parsed = util::parse_strict(line);
                if (!parsed) continue;
                const json& n = (*parsed)["note"];
                if (n.contains("case")) cases_[n["case"].get<std::string>()] = n;
                if (n.contains("failed")) failure_ = n.dump();
                if (n.contains("done")) done = true;
            }
            if (done || !failure_.empty()) break;
            if (auto ended = app.wait_exit(std::chrono::milliseconds(0))) {
                failure_ = "the program ended during the walk with status " +
                           std::to_string(*ended) + ":\n" + ScratchDir::read(notes_file);
                break;
            }
            if (std::chrono::steady_clock::now() > guard) {
                failure_ =
                    "the walk did not end within 4 minutes:\n" + ScratchDir::read(notes_file);
                break;
            }
        }
        const auto artifacts = fs::current_path() / "artifacts";
        fs::create_directories(artifacts);
        for (const auto& [name, unused] : cases_) {
            std::error_code ec;
            fs::copy_file(dir_ / "out" / ("dialog-" + name + ".png"),
                          artifacts / ("page-dialog-" + name + ".png"),
                          fs::copy_options::overwrite_existing, ec);
        }
        app.signal(SIGTERM);
        const auto status = app.wait_exit(std::chrono::minutes(1));
        if (failure_.empty() && status != 0)
            failure_ = "the program ended with status " + std::to_string(status.value_or(-1)) +
                       " at SIGTERM";
        stderr_ = app.stderr_text();
    }

    testing::PrivateKeyring keyring_;
    ScratchDir dir_;
    std::map<std::string, json> cases_;
    std::string failure_;
    std::string stderr_;
};

TEST_F(PageDialogWindow, TheShellAsksThePagesQuestionsInTurkishUnderTheApplicationsName) {
    walk();
    ASSERT_EQ(failure_, "") << stderr_;
    EXPECT_EQ(stderr_.find("runtime error"), std::string::npos) << stderr_;
    EXPECT_EQ(stderr_.find("AddressSanitizer"), std::string::npos) << stderr_;

    const std::string sign_out = "Nuvak hesabınızdan çıkış yapmak istediğinize emin misiniz?";
    const json confirm_buttons = {"Vazgeç", "Tamam"};
    struct Case {
        const char* name;
        json answer;
        std::string message;
        json buttons;
    };
    const Case cases[] = {
        // Escape declines; Enter answers the default "Tamam".
        {"confirm-escape", false, sign_out, confirm_buttons},
        {"confirm-enter", true, sign_out, confirm_buttons},
        {"alert-enter", nullptr, "Not kaydedilemedi: disk dolu", {"Tamam"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cases_.contains(c.name));
        const json& n = cases_[c.name];
        EXPECT_EQ(n["answer"], c.answer);
        const json& shown = n["shown"];
        EXPECT_EQ(shown["title"], "Nuvak");
        EXPECT_EQ(shown["message"], c.message);
        EXPECT_EQ(shown["buttons"], c.buttons);
        EXPECT_EQ(shown["focus"], "Tamam");
        EXPECT_EQ(shown["modal"], true);
        EXPECT_EQ(shown["parent"], "Nuvak");
    }
}

}  // namespace
}  // namespace nuvak
