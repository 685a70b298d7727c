// A run's report in its own window, in the real window: nuvak-window-driver (the application with
// its pages in the GTK shell) opens the report of a sealed run from the main window, as
// "Raporu aç" does (tests/shell/drivers/report_window.js). The report lists the run's patients
// with their names as they were sealed. bench/report-window.sh measures where its wait goes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/window_table.hpp"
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

const fs::path kDriverScript = fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers/report_window.js";
const fs::path kSaveDialogScript =
    fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers/report_save_dialog.js";
const fs::path kChangeScript = fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers/report_change.js";
constexpr const char* kUser = testing::kReportUser;
constexpr const char* kRun = testing::kReportRun;

TEST(ReportWindow, ListsTheRunsPatientsOpenedFromTheMainWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: run through scripts/test.sh (Xvfb)";
    testing::PrivateKeyring keyring;
    if (!keyring.skip_reason().empty()) GTEST_SKIP() << keyring.skip_reason();

    ScratchDir dir;
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "out");
    testing::lay_report_run(dir / "home");

    auto env = testing::report_driver_env(keyring.env(), kDriverScript, dir / "out");
    ChildProcess app(
        {NUVAK_WINDOW_DRIVER_PATH, {}, dir / "home", env, {}, dir / "app.stderr", true});

    // Until the report window has listed the patients or a window has failed, or the program has
    // ended; its output is read meanwhile, so that it never waits on a full pipe.
    const auto notes_file = dir / "out/notes.jsonl";
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::optional<int> ended;
    json shown;
    for (;;) {
        (void)app.read_line(std::chrono::milliseconds(200));
        std::string failure;
        for (const auto& line : ScratchDir::read_lines(notes_file)) {
            auto parsed = util::parse_strict(line);
            if (!parsed) continue;
            const json& n = (*parsed)["note"];
            if (n.contains("shown")) shown = n;
            if (n.contains("failed")) failure = n.dump();
        }
        ASSERT_EQ(failure, "") << app.stderr_text();
        if (!shown.is_null()) break;
        if ((ended = app.wait_exit(std::chrono::milliseconds(0)))) break;
        ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the report was not shown:\n"
                                                           << ScratchDir::read(notes_file) << "\n"
                                                           << app.stderr_text();
    }
    ASSERT_FALSE(ended) << "the program ended with status " << *ended << ":\n" << app.stderr_text();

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
                         dir / "home",
                         {},
                         {},
                         dir / "import.stderr",
                         false});
    EXPECT_EQ(import.wait_exit(std::chrono::minutes(1)), 0) << import.stderr_text();

    // A polite end; the checked build reported nothing on the way.
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(std::chrono::minutes(2)), 0) << app.stderr_text();
    const std::string errors = app.stderr_text();
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
}

// The report window's save dialog in the real window: the file type it offers and the folder it
// opens in are the shell's own for the export, whatever the page asks; the page writes only the
// names the doctor's answer grants, and never through a link planted at one of them.
TEST(ReportWindow, ItsSaveDialogOffersTheShellsOwnTypeAndGrantsOnlyItsNames) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: run through scripts/test.sh (Xvfb)";
    testing::PrivateKeyring keyring;
    if (!keyring.skip_reason().empty()) GTEST_SKIP() << keyring.skip_reason();

    ScratchDir dir;
    const fs::path home = dir / "home";
    const fs::path downloads = home / "Downloads";
    fs::create_directories(downloads);
    fs::create_directories(dir / "out");
    testing::lay_report_run(home);
    for (const char* name : {".bashrc", ".profile"}) {
        std::ofstream file(home / name);
        file << "# kabuk ayarları\n";
    }
    fs::create_symlink(home / ".bashrc", downloads / "rapor.html");

    auto env = testing::report_driver_env(keyring.env(), kSaveDialogScript, dir / "out");
    env.emplace_back("GTK_USE_PORTAL", "0");
    ChildProcess app({NUVAK_WINDOW_DRIVER_PATH, {}, home, env, {}, dir / "app.stderr", true});

    const auto notes_file = dir / "out/notes.jsonl";
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::optional<int> ended;
    json result;
    bool planted = false;
    for (;;) {
        (void)app.read_line(std::chrono::milliseconds(200));
        std::string failure;
        for (const auto& line : ScratchDir::read_lines(notes_file)) {
            auto parsed = util::parse_strict(line);
            if (!parsed) continue;
            const json& n = (*parsed)["note"];
            if (n.contains("result")) result = n["result"];
            if (n.contains("failed")) failure = n.dump();
            // The page waits for the link at the name its dialog granted.
            if (n.contains("plant") && n["plant"].is_string() && !planted) {
                fs::create_hard_link(home / ".profile", n["plant"].get<std::string>());
                planted = true;
            }
        }
        ASSERT_EQ(failure, "") << app.stderr_text();
        if (!result.is_null()) break;
        if ((ended = app.wait_exit(std::chrono::milliseconds(0)))) break;
        ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the page did not finish:\n"
                                                           << ScratchDir::read(notes_file) << "\n"
                                                           << app.stderr_text();
    }
    ASSERT_FALSE(ended) << "the program ended with status " << *ended << ":\n" << app.stderr_text();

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

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(std::chrono::minutes(2)), 0) << app.stderr_text();
    const std::string errors = app.stderr_text();
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
}

// A change of doctor with the report window's work in flight, in the real window: a note the
// report sent while the storage lane was busy lands for its author although the window was closed
// by the change before the lane reached it, and the window's open save dialog closes with it.
TEST(ReportWindow, ItsNoteLandsForItsAuthorAndItsSaveDialogClosesWithItAtAChange) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: run through scripts/test.sh (Xvfb)";
    testing::PrivateKeyring keyring;
    if (!keyring.skip_reason().empty()) GTEST_SKIP() << keyring.skip_reason();

    ScratchDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home / "Downloads");
    fs::create_directories(dir / "out");
    testing::lay_report_run(home);
    const std::string text = "Kontrol: tansiyon takibi, 3 gün sonra.";
    auto env = testing::report_driver_env(keyring.env(), kChangeScript, dir / "out");
    for (auto& [name, value] : env)
        if (name == "NUVAK_DRIVER_PARAMS")
            value = json{
                {"userId", kUser},
                {"runId", kRun},
                {"otherUserId", "u-sonraki"},
                {"patientId", "p1"},
                {"text",
                 text}}.dump();
    env.emplace_back("GTK_USE_PORTAL", "0");
    ChildProcess app({NUVAK_WINDOW_DRIVER_PATH, {}, home, env, {}, dir / "app.stderr", true});

    const auto notes_file = dir / "out/notes.jsonl";
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::optional<int> ended;
    json result;
    for (;;) {
        (void)app.read_line(std::chrono::milliseconds(200));
        std::string failure;
        bool done = false;
        for (const auto& line : ScratchDir::read_lines(notes_file)) {
            auto parsed = util::parse_strict(line);
            if (!parsed) continue;
            const json& n = (*parsed)["note"];
            if (n.contains("result")) result = n["result"];
            if (n.contains("failed")) failure = n.dump();
            if (n.contains("done")) done = true;
        }
        ASSERT_EQ(failure, "") << app.stderr_text();
        if (done) break;
        if ((ended = app.wait_exit(std::chrono::milliseconds(0)))) break;
        ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the walk did not finish:\n"
                                                           << ScratchDir::read(notes_file) << "\n"
                                                           << app.stderr_text();
    }
    ASSERT_FALSE(ended) << "the program ended with status " << *ended << ":\n" << app.stderr_text();

    // The dialog went with its window: nothing was left to answer, and nothing was granted.
    EXPECT_EQ(result["dialogAfterClose"],
              (json{{"ok", false}, {"error", "no save dialog is open"}}))
        << result.dump(2);
    EXPECT_FALSE(fs::exists(home / "Downloads" / "geç"));
    EXPECT_EQ(result["held"], (json{{"ok", true}, {"value", "lane"}}));
    // The author's next sign-in shows the note.
    EXPECT_EQ(result["noteAfter"], (json{{"ok", true}, {"value", text}})) << result.dump(2);
    EXPECT_FALSE(fs::exists(home / ".local/share/nuvak/data/users/u-sonraki/patients/p1"));

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(std::chrono::minutes(2)), 0) << app.stderr_text();
    const std::string errors = app.stderr_text();
    EXPECT_EQ(errors.find("note_write çağrısı reddedildi"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
}

}  // namespace
}  // namespace nuvak
