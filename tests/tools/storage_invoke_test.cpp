// End-to-end: the storage commands through the headless runner, over a fixture tree made in this
// process. The runner finds the users' key files in the same application folder, so it opens and
// seals exactly what the tree holds without asking the keychain.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/eventually.hpp"
#include "support/invoke_process.hpp"
#include "support/killed_step.hpp"
#include "support/storage_tree.hpp"
#include "util/fs.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::InvokeProcess;
using testing::ScratchDir;
using testing::StorageTree;

// kLegacy is a default User: files written for it sit where the runner reads them while nobody is
// signed in, as the "legacy" run listed before sign-in shows.
const StorageTree::User kLegacy;
const StorageTree::User kU1 = "u1";

class StorageInvoke : public ::testing::Test {
  protected:
    // The runner with this tree's data root (written with blanks around it) and app folder.
    std::unique_ptr<InvokeProcess> start() {
        // An ASCII space and a no-break space (U+00A0) surround the data root, so the first path
        // assertion checks that the runner trims both kinds of blank. XDG_DATA_HOME is passed on
        // so that the runner's application folder is the one that holds the tree's key files.
        return std::make_unique<InvokeProcess>(
            home_.path(),
            testing::ChildProcess::Env{{"NUVAK_DATA_DIR", "  " + tree_.root().string() + "\u00a0 "},
                                       {"XDG_DATA_HOME", std::getenv("XDG_DATA_HOME")}});
    }

    // Records a non-fatal failure when "ok" is not true and returns "value", or a null json when
    // the answer has none. Commands that answer nothing therefore compare equal to nullptr.
    static json ok(InvokeProcess& app, const std::string& cmd, const json& args = json::object()) {
        auto a = app.call(cmd, args);
        EXPECT_TRUE(a["ok"].get<bool>()) << cmd << ": " << a.dump();
        return a.contains("value") ? a["value"] : json();
    }

    StorageTree tree_;
    ScratchDir home_;
};

TEST_F(StorageInvoke, UserTreeListingsNotesAndRunDeletion) {
    // p1 has one visit file and a lastVisitTs; p2 has neither, so patient_list gives it a null
    // last_visit_ts and visit_count 0.
    tree_.sealed(kU1, ".index/patients.json",
                 R"({"p1":{"ad":"Ayşe","lastVisitTs":"2024-05-01"},"p2":{"ad":"Can"}})");
    tree_.sealed(kU1, "patients/p1/visits/r1.json", R"({"automationId":"a","ts":"2024-05-01"})");
    tree_.sealed(
        kU1, "runs/r1/run.json",
        R"({"meta":{"automationId":"a","startedAt":"2024-05-01","hastaSayisi":1},"patientIds":["p1"]})");
    // r2 has only a plain meta.json, yet it is listed, and it comes before r1. r2 is later by both
    // date and name, so this test does not tell which of the two decides the order.
    tree_.plain(kU1, "runs/r2/meta.json", R"({"automationId":"b","startedAt":"2024-05-02"})");
    tree_.plain(kLegacy, "runs/legacy/run.json", R"({"meta":{}})");
    auto app = start();

    // Before sign-in the data path is the trimmed root; after set_current_user it is users/u1
    // beneath it.
    EXPECT_EQ(ok(*app, "storage_data_dir_path"), tree_.root().string());  // trimmed
    EXPECT_EQ(ok(*app, "run_list")[0]["run_id"], "legacy");
    EXPECT_EQ(ok(*app, "set_current_user", {{"userId", "u1"}}), nullptr);
    EXPECT_EQ(ok(*app, "storage_data_dir_path"), (tree_.root() / "users/u1").string());

    auto patients = ok(*app, "patient_list");
    EXPECT_EQ(patients, json::parse(R"([
        {"id":"p1","ad":"Ayşe","last_visit":null,"last_visit_ts":"2024-05-01","visit_count":1},
        {"id":"p2","ad":"Can","last_visit":null,"last_visit_ts":null,"visit_count":0}])"));

    auto runs = ok(*app, "run_list");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["run_id"], "r2");
    EXPECT_EQ(runs[0]["automation_id"], "b");
    EXPECT_EQ(runs[1]["run_id"], "r1");
    EXPECT_EQ(runs[1]["patient_count"], 1);
    EXPECT_EQ(runs[1]["path"], (tree_.root() / "users/u1/runs/r1").string());
    EXPECT_EQ(ok(*app, "run_read_patient_ids", {{"runId", "r1"}}), json::parse(R"(["p1"])"));

    // A patient without a note reads as null. A written note keeps its surrounding blanks and is
    // stored sealed, readable with u1's key.
    EXPECT_EQ(ok(*app, "note_read", {{"patientId", "p1"}}), nullptr);
    EXPECT_EQ(ok(*app, "note_write", {{"patientId", "p1"}, {"text", "  x "}}), nullptr);
    EXPECT_EQ(ok(*app, "note_read", {{"patientId", "p1"}}), "  x ");
    auto note = tree_.root() / "users/u1/patients/p1/notes.md";
    EXPECT_TRUE(StorageTree::is_sealed(note));
    EXPECT_EQ(tree_.open(note, kU1), "  x ");

    // "." is refused with the error text and deletes nothing, so r1 is still on disk before the
    // real deletion below.
    auto dot = app->call("run_delete", {{"runId", "."}});
    EXPECT_EQ(dot["ok"], false);
    EXPECT_EQ(dot["error"], "Geçersiz run yolu");
    EXPECT_TRUE(fs::exists(tree_.root() / "users/u1/runs/r1/run.json"));
    EXPECT_EQ(ok(*app, "run_delete", {{"runId", "r1"}}), nullptr);
    EXPECT_FALSE(fs::exists(tree_.root() / "users/u1/runs/r1"));
    runs = ok(*app, "run_list");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["run_id"], "r2");

    // Signing out with a null user brings the listings back to the root's own run.
    EXPECT_EQ(ok(*app, "set_current_user", {{"userId", nullptr}}), nullptr);
    EXPECT_EQ(ok(*app, "run_list")[0]["run_id"], "legacy");
    app->close_input();
    EXPECT_EQ(app->wait_exit(), 0);
}

TEST_F(StorageInvoke, LegacyMigrationRunsOncePerUser) {
    // The legacy data holds one plain file and one sealed file; u1 is given only a key, with no
    // files of its own.
    tree_.plain(kLegacy, "patients/p1/meta.json", R"({"ad":"A"})");
    tree_.sealed(kLegacy, "runs/r1/run.json", R"({"meta":{}})");
    tree_.key(kU1);
    auto app = start();
    // As the page does: the doctor is signed in, then the data root is migrated to them.
    ok(*app, "set_current_user", {{"userId", "u1"}});
    // The first migration moves both files. The second reports skipped_existing, because
    // ".migrated-from-legacy" now marks the user folder.
    EXPECT_EQ(ok(*app, "migrate_legacy_data_for_user", {{"userId", "u1"}}),
              json::parse(R"({"migrated_files":2,"skipped_existing":false,
                              "legacy_data_present":true,"errors":[]})"));
    EXPECT_EQ(ok(*app, "migrate_legacy_data_for_user", {{"userId", "u1"}})["skipped_existing"],
              true);
    auto user = tree_.root() / "users/u1";
    // Apart from the marker, every migrated file must be sealed for u1, including the one that was
    // plain at the root.
    for (const auto& rel : StorageTree::files_below(user))
        if (rel != ".migrated-from-legacy") {
            EXPECT_TRUE(StorageTree::is_sealed(user / rel)) << rel;
        }
    EXPECT_EQ(tree_.open(user / "patients/p1/meta.json", kU1), R"({"ad":"A"})");

    EXPECT_EQ(ok(*app, "patient_read_meta", {{"id", "p1"}}), json::parse(R"({"ad":"A"})"));
    EXPECT_EQ(ok(*app, "run_read_meta", {{"runId", "r1"}}), json::object());
    app->close_input();
    EXPECT_EQ(app->wait_exit(), 0);
}

// A kill during a patient's first note save leaves its temporary file; that note may never be
// saved again, so the next start removes it (after its first answer). A note and other files stay.
TEST_F(StorageInvoke, AStartRemovesTheTemporaryFileOfANoteSaveAKillCut) {
    // p2 has never had a note, so "cut" stands for a first save that was cut off, while "beside"
    // is a temporary next to p1's existing note. Both stamps are taken before the runner starts,
    // so the runner treats them as stale.
    const fs::path note = tree_.sealed(kU1, "patients/p1/notes.md", "eski not");
    const fs::path first = tree_.root() / "users/u1/patients/p2/notes.md";
    fs::create_directories(first.parent_path());
    const auto stamp =
        static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    const std::string cut = util::atomic_temp_path(first, stamp).string();
    const std::string beside = util::atomic_temp_path(note, stamp + 1).string();
    // Each temporary is created exclusively and partly written inside kill_during, the way a save
    // that was cut off would leave it.
    for (const std::string& tmp : {cut, beside})
        testing::kill_during([&] {
            const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return fd >= 0 && ::write(fd, "\x01yar", 4) == 4;
        });
    {
        // This name has the shape of another target's temporary. The start must leave it alone,
        // since only note temporaries are removed.
        std::ofstream other(first.parent_path() / "visits.tmp.1");
        other << "başkasının";
    }
    ASSERT_TRUE(fs::exists(cut));

    auto app = start();
    // The first answer can come before the sweep has finished, so the removal is polled for
    // instead of checked at once.
    EXPECT_EQ(ok(*app, "storage_data_dir_path"), tree_.root().string());
    // The sweep runs after the start, beside the commands.
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(cut) && !fs::exists(beside); }));
    EXPECT_TRUE(fs::exists(note));
    EXPECT_TRUE(fs::exists(first.parent_path() / "visits.tmp.1"));
    ok(*app, "set_current_user", {{"userId", "u1"}});
    // The sweep must not touch the sealed note itself, so it still reads back unchanged.
    EXPECT_EQ(ok(*app, "note_read", {{"patientId", "p1"}}), "eski not");
    app->close_input();
    EXPECT_EQ(app->wait_exit(), 0) << app->stderr_text();
}

}  // namespace
}  // namespace nuvak
