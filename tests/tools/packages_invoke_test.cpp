// End-to-end: package installs, marketplace artifacts and run outputs through the headless
// runner, in a private home, with the fixtures of testing/fixtures/make-package-fixtures.mjs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "support/invoke_process.hpp"
#include "support/killed_step.hpp"
#include "support/stub_opener.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::failed;
using testing::InvokeProcess;
using testing::ok;
using testing::outcome;
using testing::ScratchDir;

// Fixture packages are read from the source tree, whose path the build passes in as
// NUVAK_SOURCE_DIR.
fs::path fixture(std::string_view name) {
    return fs::path(NUVAK_SOURCE_DIR) / "tests/fixtures/packages" / name;
}

TEST(PackagesEndToEnd, InstallFromAFolderAndAPackageFileThenDelete) {
    ScratchDir home;
    home.write("work/pkg/manifest.json", R"({"id":"folder-pkg","name":"Klasör"})");
    home.write("work/pkg/index.js", "module.exports = {};\n");
    // TMPDIR points inside the home, so the emptiness check below shows that a refused package
    // file leaves no scratch files behind.
    InvokeProcess app(home.path(), {{"TMPDIR", (home / "tmp").string()}});
    fs::create_directories(home / "tmp");
    auto installed = home / ".config/nuvak/automations";

    EXPECT_EQ(
        outcome(app.call("automation_install", {{"sourceDir", (home / "work/pkg").string()}})),
        ok("folder-pkg"));
    EXPECT_TRUE(fs::exists(installed / "folder-pkg/index.js"));
    EXPECT_EQ(
        outcome(app.call("automation_install_nvx", {{"nvxPath", fixture("ok.nvx").string()}})),
        ok("nvx-demo"));
    EXPECT_TRUE(fs::exists(installed / "nvx-demo/lib/util.js"));
    // The package file with a parent-folder entry is refused with the expected error text.
    EXPECT_EQ(outcome(app.call("automation_install_nvx",
                               {{"nvxPath", fixture("traversal-parent.nvx").string()}})),
              failed("Güvenlik: path traversal denemesi (../x)"));
    EXPECT_TRUE(fs::is_empty(home / "tmp"));

    EXPECT_EQ(outcome(app.call("automation_delete", {{"automationId", "nvx-demo"}})), ok(nullptr));
    EXPECT_FALSE(fs::exists(installed / "nvx-demo"));
    // A second delete of the same id fails, because the first one already removed the folder.
    EXPECT_EQ(outcome(app.call("automation_delete", {{"automationId", "nvx-demo"}})),
              failed("Otomasyon bulunamadı: nvx-demo"));

    // Resume points are the signed-in doctor's.
    ASSERT_EQ(app.call("set_current_user", {{"userId", "u1"}})["ok"], true);
    // The resume point is written under the signed-in doctor's folder, u1. Clearing with keys null
    // answers 1, the number of resume points removed, and the state then shows none.
    home.write(".config/nuvak/checkpoints/u1/folder-pkg/checkpoint.json", "{}");
    EXPECT_EQ(outcome(app.call("automation_resume_clear",
                               {{"automationId", "folder-pkg"}, {"keys", nullptr}})),
              ok(1));
    EXPECT_EQ(
        outcome(app.call("automation_resume_state", {{"automationId", "folder-pkg"}})),
        ok({{"hasCheckpoint", false}, {"updatedAt", nullptr}, {"checkpoints", json::array()}}));
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

// A package folder's manifest is read only as the file itself and only up to its cap: a pipe
// that nobody writes, a link to a device that never ends, or a huge file answers at once with
// its text, and the next command is answered as usual.
TEST(PackagesEndToEnd, AFolderManifestIsReadOnlyAsARegularFileOfBoundedSize) {
    ScratchDir home;
    InvokeProcess app(home.path());
    home.write("elsewhere/manifest.json", R"({"id":"elsewhere","dev":true})");
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;  // manifest.json at the given path
        std::string error;
    };
    // A pipe and a folder get the same error, and both links get the link error whatever they
    // point to. Neither command follows the link or opens the pipe.
    const std::vector<Case> cases = {
        {"a named pipe nobody writes",
         [](const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); },
         "manifest.json düz bir dosya değil."},
        {"a file over 1 MiB",
         [](const fs::path& m) {
             // The padding alone is 1 << 20 bytes, that is 1048576, so with the JSON around it the
             // file is just over the 1024 KiB cap.
             std::ofstream(m, std::ios::binary)
                 << R"({"id":"big","dev":true,"pad":")" << std::string(1 << 20, 'x') << "\"}";
         },
         "manifest.json çok büyük (en fazla 1024 KiB)."},
        {"a link to a regular file",
         [&](const fs::path& m) { fs::create_symlink(home / "elsewhere/manifest.json", m); },
         "manifest.json bir bağlantı; paketin kendi dosyası olmalı."},
        {"a folder", [](const fs::path& m) { fs::create_directories(m); },
         "manifest.json düz bir dosya değil."},
        {"a link to /dev/zero", [](const fs::path& m) { fs::create_symlink("/dev/zero", m); },
         "manifest.json bir bağlantı; paketin kendi dosyası olmalı."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, pkg0 to pkg4, so what one case made cannot change
        // another.
        auto dir = home / ("work/pkg" + std::to_string(n++));
        home.write(dir.lexically_relative(home.path()) / "index.js", "module.exports = {};\n");
        c.make(dir / "manifest.json");
        for (const char* command : {"automation_install", "dev_lab_install_package"}) {
            SCOPED_TRACE(command);
            EXPECT_EQ(outcome(app.call(command, {{"sourceDir", dir.string()}})), failed(c.error));
        }
        // This answer shows the runner is not stuck on the pipe or on /dev/zero after refusing
        // them.
        EXPECT_EQ(outcome(app.call("file_exists", {{"filePath", dir.string()}})), ok(true));
    }
    // The manifest reached through a link was never installed, so the refused package left nothing
    // behind.
    EXPECT_FALSE(fs::exists(home / ".config/nuvak/automations/elsewhere"));
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

TEST(PackagesEndToEnd, MarketplaceInstallVerifyAndUninstall) {
    ScratchDir home;
    InvokeProcess app(home.path());
    json artifact = json::parse(ScratchDir::read(fixture("market-demo.artifact.json")));
    auto target = home / ".config/nuvak/automations/market.x";

    EXPECT_EQ(outcome(app.call("marketplace_verify", {{"artifact", artifact}})), ok(true));
    EXPECT_EQ(outcome(app.call("marketplace_install",
                               {{"automationId", "market.x"}, {"artifact", artifact}})),
              ok("market.x"));
    EXPECT_EQ(ScratchDir::read(target / "lib/helper.js"), "exports.helper = () => 42;\n");

    // A bad artifact is refused before anything of the installed package is touched.
    json all = json::parse(ScratchDir::read(fixture("artifacts.json")));
    EXPECT_EQ(outcome(app.call("marketplace_install",
                               {{"automationId", "market.x"},
                                {"artifact", all["artifacts"]["path-backslash"]}})),
              failed("Güvensiz dosya yolu: a\\b"));
    // Changing one file's content is enough for verify to answer false, and for install to refuse
    // the artifact.
    json tampered = artifact;
    tampered["files"]["index.js"] = "AAAA";
    EXPECT_EQ(outcome(app.call("marketplace_verify", {{"artifact", tampered}})), ok(false));
    EXPECT_EQ(outcome(app.call("marketplace_install",
                               {{"automationId", "market.x"}, {"artifact", tampered}})),
              failed("Paket imzası doğrulanamadı (kurcalanmış veya güvenilmeyen yayıncı)."));
    // The helper installed first is still there after both refusals.
    EXPECT_TRUE(fs::exists(target / "lib/helper.js"));
    // An artifact whose files is a number, not an object, is answered with ok false.
    EXPECT_FALSE(app.call("marketplace_verify", {{"artifact", {{"files", 1}}}})["ok"]);

    EXPECT_EQ(outcome(app.call("marketplace_uninstall", {{"automationId", "market.x"}})),
              ok(nullptr));
    EXPECT_FALSE(fs::exists(target));
    // Unlike automation_delete, uninstalling a package that is already gone still answers ok.
    EXPECT_EQ(outcome(app.call("marketplace_uninstall", {{"automationId", "market.x"}})),
              ok(nullptr));
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

// A kill while a replaced package's old folder is removed leaves it moved aside, half removed;
// the next start removes it (a link moved aside goes itself, its target stays) and keeps the
// installed package.
TEST(PackagesEndToEnd, AStartRemovesTheOldFolderAKillLeftDuringAReplace) {
    ScratchDir home;
    auto base = home / ".config/nuvak/automations";
    json artifact = json::parse(ScratchDir::read(fixture("market-demo.artifact.json")));
    {
        InvokeProcess app(home.path());
        ASSERT_EQ(outcome(app.call("marketplace_install",
                                   {{"automationId", "market.x"}, {"artifact", artifact}})),
                  ok("market.x"));
        app.close_input();
        ASSERT_EQ(app.wait_exit(), 0);
    }
    // A copy of the package stands in for the old folder the replace moved aside.
    fs::copy(base / "market.x", base / "market.old", fs::copy_options::recursive);
    const std::string old_dir = (base / "market.old").string();
    const std::string aside = (base / ".eski-0123456789abcdef").string();
    const std::string helper = aside + "/lib/helper.js";
    // The step moves the copy to the aside name and removes one file from it, leaving the
    // half-removed state a killed replace leaves.
    testing::kill_during([&] {
        return ::rename(old_dir.c_str(), aside.c_str()) == 0 && ::unlink(helper.c_str()) == 0;
    });
    ScratchDir outside;
    outside.write("keep.txt", "dış");
    // A link with the aside prefix points outside the automations folder. The start must remove
    // the link itself and leave the folder it points to alone.
    fs::create_directory_symlink(outside.path(), base / ".eski-link");
    ASSERT_TRUE(fs::exists(aside));

    InvokeProcess app(home.path());
    EXPECT_EQ(outcome(app.call("file_exists", {{"filePath", "/"}})), ok(true));
    EXPECT_FALSE(fs::exists(aside));
    // symlink_status looks at the link itself; exists on the path alone would follow the link to
    // its target, which still exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / ".eski-link")));
    EXPECT_EQ(ScratchDir::read(outside.path() / "keep.txt"), "dış");
    EXPECT_EQ(ScratchDir::read(base / "market.x/lib/helper.js"), "exports.helper = () => 42;\n");
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

// The engine reads packages at its start: an install makes the runner restart it, and the new
// engine lists the package.
TEST(PackagesEndToEnd, AMarketplaceInstallRestartsTheEngineWhichThenListsThePackage) {
    ScratchDir home;
    InvokeProcess app(home.path());
    // Waiting for the first engine to be ready first means the restart events below come from the
    // install.
    app.wait_event("sidecar:engine_ready");
    json artifact = json::parse(ScratchDir::read(fixture("market-demo.artifact.json")));
    EXPECT_EQ(outcome(app.call("marketplace_install",
                               {{"automationId", "market-demo"}, {"artifact", artifact}})),
              ok("market-demo"));
    app.wait_event("sidecar:restarting");
    app.wait_event("sidecar:engine_ready");
    auto list = app.call("automation_list");
    ASSERT_EQ(list["ok"], true) << list;
    bool listed = false;
    // The list is only searched for the id, so the order and other entries do not matter.
    for (const auto& entry : list["value"])
        listed = listed || entry.value("id", "") == "market-demo";
    EXPECT_TRUE(listed) << list;
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

TEST(PackagesEndToEnd, RunOutputsAreListedAndOpened) {
    ScratchDir home;
    testing::OpenerOnPath opener(home);
    auto root = home / "Documents/Nuvak/Çıktılar";
    // In the run folder's name, the part before "__" is a timestamp written with dashes where
    // colons and the dot go. The startedAt check below expects it back with colons, a dot before
    // the milliseconds, and +00:00.
    auto run = root / "auto-a/2025-01-31T08-05-09-123Z__a1b2";
    home.write((run / "report.txt").lexically_relative(home.path()).string(), "rapor");
    auto env = opener.env();
    InvokeProcess app(home.path(), env);

    EXPECT_EQ(outcome(app.call("outputs_root_path")), ok(root.string()));
    auto list = app.call("artifact_run_list");
    ASSERT_TRUE(list["ok"]) << list;
    ASSERT_EQ(list["value"].size(), 1u);
    EXPECT_EQ(list["value"][0]["dir"], run.string());
    EXPECT_EQ(list["value"][0]["startedAt"], "2025-01-31T08:05:09.123+00:00");
    EXPECT_EQ(list["value"][0]["fileCount"], 1);
    auto files = app.call("artifact_run_files", {{"dir", run.string()}});
    ASSERT_EQ(files["value"].size(), 1u) << files;
    EXPECT_EQ(files["value"][0]["name"], "report.txt");
    // Five bytes, the length of "rapor".
    EXPECT_EQ(files["value"][0]["sizeBytes"], 5);

    EXPECT_EQ(outcome(app.call("artifact_open_path", {{"path", run.string()}})), ok(nullptr));
    // The home is outside the outputs root, so it is refused. The opener records only the one
    // launch, for the run folder.
    EXPECT_EQ(outcome(app.call("artifact_open_path", {{"path", home.path().string()}})),
              failed("Geçersiz çıktı yolu"));
    EXPECT_EQ(opener.runs(), (std::vector<std::string>{"1\t" + run.string()}));
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace
}  // namespace nuvak
