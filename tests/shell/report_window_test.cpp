// A run's report in its own window, in the real window: nuvak-window-driver (the application with
// its pages in the GTK shell) opens the report of a sealed run from the main window, as
// "Raporu aç" does (tests/shell/drivers/report_window.js). The report lists the run's patients
// with their names as they were sealed. bench/report-window.sh measures where its wait goes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "core/window_table.hpp"
#include "support/report_run.hpp"
#include "support/window_walk.hpp"
#include "util/json.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ScratchDir;

const fs::path kDriverScript = fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers/report_window.js";
const fs::path kSaveDialogScript =
    fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers/report_save_dialog.js";
const fs::path kChangeScript = fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers/report_change.js";
constexpr const char* kUser = testing::kReportUser;
constexpr const char* kRun = testing::kReportRun;

// The last note that carries `key`; null when none does yet.
json note_with(const testing::WindowWalk::Notes& notes, const char* key) {
    for (auto n = notes.rbegin(); n != notes.rend(); ++n)
        if (n->contains(key)) return *n;
    return nullptr;
}

TEST(ReportWindow, ListsTheRunsPatientsOpenedFromTheMainWindow) {
    testing::WindowWalk walk;
    if (!walk.skip_reason().empty()) GTEST_SKIP() << walk.skip_reason();

    testing::lay_report_run(walk.home());
    walk.start(kDriverScript, testing::report_params());

    // Until the report window has listed the patients.
    auto [notes, failure] =
        walk.wait([](const auto& so_far) { return !note_with(so_far, "shown").is_null(); });
    ASSERT_EQ(failure, "");
    const json shown = note_with(notes, "shown");

    // The doctor's report: the run's two patients, names as they were sealed.
    EXPECT_EQ(shown["shown"], "Hastalar (2)") << shown.dump(2);
    const std::string text = shown["text"].get<std::string>();
    EXPECT_NE(text.find("Ayşe Öztürk"), std::string::npos) << text;
    EXPECT_NE(text.find("İsmail Çağlar"), std::string::npos) << text;

    // The windows as they are shown, kept as a test artifact.
    auto shot = fs::current_path() / "artifacts" / "report-window.png";
    fs::create_directories(shot.parent_path());
    fs::remove(shot);
    ChildProcess import({"/usr/bin/import",
                         {"-window", "root", shot.string()},
                         walk.home(),
                         {},
                         {},
                         walk.dir() / "import.stderr",
                         false});
    EXPECT_EQ(import.wait_exit(std::chrono::minutes(1)), 0) << import.stderr_text();

    // A polite end; the checked build reported nothing on the way.
    walk.end();
}

// The report window's save dialog in the real window: the file type it offers and the folder it
// opens in are the shell's own for the export, whatever the page asks; the page writes only the
// names the doctor's answer grants, and never through a link planted at one of them.
TEST(ReportWindow, ItsSaveDialogOffersTheShellsOwnTypeAndGrantsOnlyItsNames) {
    testing::WindowWalk walk;
    if (!walk.skip_reason().empty()) GTEST_SKIP() << walk.skip_reason();

    const fs::path home = walk.home();
    const fs::path downloads = home / "Downloads";
    fs::create_directories(downloads);
    testing::lay_report_run(home);
    for (const char* name : {".bashrc", ".profile"}) {
        std::ofstream file(home / name);
        file << "# kabuk ayarları\n";
    }
    fs::create_symlink(home / ".bashrc", downloads / "rapor.html");

    walk.start(kSaveDialogScript, testing::report_params(), {{"GTK_USE_PORTAL", "0"}});
    // Until the page's result, planting the link the page waits for at the name its dialog
    // granted.
    bool planted = false;
    auto [notes, failure] = walk.wait([&](const auto& so_far) {
        const json plant = note_with(so_far, "plant");
        if (!planted && !plant.is_null() && plant["plant"].is_string()) {
            fs::create_hard_link(home / ".profile", plant["plant"].get<std::string>());
            planted = true;
        }
        return !note_with(so_far, "result").is_null();
    });
    ASSERT_EQ(failure, "");
    const json result = note_with(notes, "result")["result"];

    const auto refused = [](const char* name) {
        return json{{"ok", false},
                    {"error", std::string(name) + " not allowed for window report-" + kRun}};
    };
    const auto answered = [](const fs::path& path) {
        return json{{"ok", true}, {"value", path.string()}};
    };
    const auto failed = [](std::string_view text) {
        return json{{"ok", false}, {"error", std::string(text)}};
    };
    EXPECT_EQ(result["pathAsName"], failed("invalid request: `defaultPath` is a file name only"));
    EXPECT_EQ(result["hiddenAsName"], failed("invalid request: `defaultPath` names a hidden file"));
    EXPECT_EQ(result["noPurpose"], failed("invalid request: no save dialog for this purpose"));
    // The dialog as the doctor saw it: the export's one type, the proposed name (with that
    // type's extension) in the downloads folder.
    EXPECT_EQ(
        result["shown"],
        (json{{"ok", true},
              {"value",
               {{"folder", downloads.string()},
                {"name", "Hasta-raporu.desktop.html"},
                {"filters", {{{"name", "HTML sayfası"}, {"patterns", {"*.[hH][tT][mM][lL]"}}}}}}}}))
        << result.dump(2);
    // The name as typed carries the export's type when the answer reaches the page; only that
    // file is the window's to write.
    const fs::path page = downloads / "Hasta-raporu.desktop.html";
    EXPECT_EQ(result["chosen"], answered(page));
    EXPECT_EQ(result["asTyped"], refused("write_text_file"));
    EXPECT_EQ(result["desktop"], refused("write_text_file"));
    EXPECT_EQ(result["sh"], refused("write_text_file"));
    EXPECT_EQ(result["up"], refused("write_text_file"));
    EXPECT_EQ(result["chosenWrite"], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(ScratchDir::read(page), "[Desktop Entry]\nExec=sh");
    EXPECT_FALSE(fs::exists(downloads / "Hasta-raporu.desktop"));
    EXPECT_EQ(result["hidden"], failed(kSaveHiddenName));
    EXPECT_FALSE(fs::exists(downloads / ".bash_login"));
    EXPECT_FALSE(fs::exists(home / ".bash_login"));
    EXPECT_EQ(result["taken"], failed(kSaveNameTaken));
    EXPECT_EQ(result["granted"], answered(downloads / "bag.html"));
    EXPECT_TRUE(planted);
    EXPECT_EQ(result["hardLinked"], failed("Too many links (os error 31)"));
    EXPECT_EQ(ScratchDir::read(home / ".bashrc"), "# kabuk ayarları\n");
    EXPECT_EQ(ScratchDir::read(home / ".profile"), "# kabuk ayarları\n");
    EXPECT_FALSE(fs::exists(downloads / "rapor.desktop"));
    EXPECT_FALSE(fs::exists(downloads / "rapor.sh"));

    walk.end();
}

// A change of doctor with the report window's work in flight, in the real window: a note the
// report sent while the storage lane was busy lands for its author although the window was closed
// by the change before the lane reached it, and the window's open save dialog closes with it.
TEST(ReportWindow, ItsNoteLandsForItsAuthorAndItsSaveDialogClosesWithItAtAChange) {
    testing::WindowWalk walk;
    if (!walk.skip_reason().empty()) GTEST_SKIP() << walk.skip_reason();

    const fs::path home = walk.home();
    fs::create_directories(home / "Downloads");
    testing::lay_report_run(home);
    const std::string text = "Kontrol: tansiyon takibi, 3 gün sonra.";
    walk.start(kChangeScript,
               {{"userId", kUser},
                {"runId", kRun},
                {"otherUserId", "u-sonraki"},
                {"patientId", "p1"},
                {"text", text}},
               {{"GTK_USE_PORTAL", "0"}});
    auto [notes, failure] = walk.wait();
    ASSERT_EQ(failure, "");
    const json result = note_with(notes, "result")["result"];

    // The dialog went with its window: nothing was left to answer, and nothing was granted.
    EXPECT_EQ(result["dialogAfterClose"],
              (json{{"ok", false}, {"error", "no save dialog is open"}}))
        << result.dump(2);
    EXPECT_FALSE(fs::exists(home / "Downloads" / "geç"));
    EXPECT_EQ(result["held"], (json{{"ok", true}, {"value", "lane"}}));
    // The author's next sign-in shows the note.
    EXPECT_EQ(result["noteAfter"], (json{{"ok", true}, {"value", text}})) << result.dump(2);
    EXPECT_FALSE(fs::exists(home / ".local/share/nuvak/data/users/u-sonraki/patients/p1"));

    walk.end();
    const std::string errors = walk.stderr_text();
    EXPECT_EQ(errors.find("note_write çağrısı reddedildi"), std::string::npos) << errors;
}

}  // namespace
}  // namespace nuvak
