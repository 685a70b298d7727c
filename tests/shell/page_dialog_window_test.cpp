// The page's own questions as the real window asks them: nuvak-window-driver (the application
// with its pages in the GTK shell) walks tests/shell/drivers/script_dialog.js, whose main window
// asks the sign-out confirmation and shows an alert, each answered from the keyboard. The dialog
// is the shell's: titled with the application's name, over its window, in Turkish, with "Tamam"
// answering Enter and Escape declining. Pictures of the dialogs are kept as artifacts
// (artifacts/page-dialog-*.png).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/report_run.hpp"
#include "support/window_walk.hpp"
#include "util/json.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

const fs::path kDriverScript = fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers/script_dialog.js";

class PageDialogWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!walk_.skip_reason().empty()) GTEST_SKIP() << walk_.skip_reason();
    }

    // The walk until the script's last note; its notes by case, its pictures kept, then a polite
    // end.
    void walk() {
        walk_.start(kDriverScript, testing::report_params());
        auto walked = walk_.wait(testing::WindowWalk::finished, std::chrono::minutes(4));
        failure_ = walked.failure;
        for (const auto& n : walked.notes)
            if (n.contains("case")) cases_[n["case"].get<std::string>()] = n;
        for (const auto& [name, unused] : cases_)
            walk_.keep_artifact("dialog-" + name + ".png", "page-dialog-" + name + ".png");
        const auto stopped = walk_.stop(std::chrono::minutes(1));
        if (failure_.empty()) failure_ = stopped;
        stderr_ = walk_.stderr_text();
    }

    testing::WindowWalk walk_;
    std::map<std::string, json> cases_;
    std::string failure_;
    std::string stderr_;
};

TEST_F(PageDialogWindow, TheShellAsksThePagesQuestionsInTurkishUnderTheApplicationsName) {
    walk();
    ASSERT_EQ(failure_, "") << stderr_;
    testing::expect_no_sanitizer_report(stderr_);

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
