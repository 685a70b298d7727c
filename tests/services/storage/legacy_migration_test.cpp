/*
 * Tests migrate_legacy_data_for_user, which copies the legacy storage tree into one user's folder,
 * reseals each file under that user's key, writes a ".migrated-from-legacy" marker, prunes empty
 * legacy folders and returns a JSON report. StorageTree builds plain files, sealed files, keys and
 * a keychain that can be told to fail, and blob_error gives the exact decrypt message for a file.
 * The cases cover the resealed copy and its marker, skipping a marked user, pruning, links, an
 * existing destination and failing keys. The last test drives the command through TestApp and
 * checks that user ids shaped like paths are refused.
 */
#include "services/storage/legacy_migration.hpp"

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "support/storage_tree.hpp"
#include "support/test_app.hpp"

namespace nuvak::legacy {
namespace {

namespace fs = std::filesystem;
using testing::StorageTree;

// The default-constructed user stands for the legacy tree and its key in the plain, sealed, key
// and open calls below.
const StorageTree::User kLegacy;
const StorageTree::User kU1 = "u1";

// The report as the command answers it, members in the report's order.
ordered_json report(std::uint64_t migrated, bool skipped, bool present,
                    std::vector<std::string> errors) {
    // Members are added in the same order as the command's report, so the expected value matches
    // it member for member.
    ordered_json r = ordered_json::object();
    r["migrated_files"] = migrated;
    r["skipped_existing"] = skipped;
    r["legacy_data_present"] = present;
    r["errors"] = errors;
    return r;
}

// Tries to open the file with the given owner's key and returns the error text, or "(opens)" if it
// opens, so expected errors need not copy the cipher's wording.
std::string blob_error(StorageTree& t, const fs::path& file, const StorageTree::User& key_owner) {
    std::string bytes = StorageTree::read(file);
    auto r = crypto::decrypt_engine_blob(
        t.key(key_owner).span(),
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return r ? std::string("(opens)") : r.error().display();
}

TEST(LegacyMigration, NoLegacyFoldersNothingHappens) {
    StorageTree t;
    t.key(kU1);
    // Files under users/ in the root do not count as legacy data, so the report shows no legacy
    // data and u1 gets no folder.
    t.plain(kLegacy, "users/u0/runs/r/run.json", "{}");  // other users' data is no legacy data
    EXPECT_EQ(migrate_legacy_data_for_user("u1").value(), report(0, false, false, {}));
    EXPECT_FALSE(fs::exists(t.dir_of(kU1)));
}

TEST(LegacyMigration, CopiesTheTreeResealedUnderTheUsersKey) {
    StorageTree t;
    t.key(kU1);
    auto meta = t.plain(kLegacy, "patients/p1/meta.json", R"({"ad":"A"})");
    auto run = t.sealed(kLegacy, "runs/r1/run.json", R"({"meta":{"automationId":"x"}})");
    // Sealed under u9's key, so the legacy key cannot open it and its decrypt error must show up
    // in the report.
    auto foreign = t.sealed(kLegacy, "patients/p2/meta.json", "{}", "u9");
    t.plain(kLegacy, ".index/patients.json", "");
    t.folder(kLegacy, "runs/empty/deeper");

    auto r = migrate_legacy_data_for_user("u1").value();
    EXPECT_EQ(r, report(3, false, true,
                        {foreign.string() + ": decrypt: " + blob_error(t, foreign, kLegacy)}));
    // The decrypt error must be a cipher error, not some other failure.
    EXPECT_TRUE(r["errors"][0].get<std::string>().find(": decrypt: Cipher error: ") !=
                std::string::npos);

    auto user = t.dir_of(kU1);
    EXPECT_EQ(StorageTree::files_below(user),
              (std::vector<std::string>{".migrated-from-legacy", "patients/p1/meta.json",
                                        "runs/r1/run.json"}));
    EXPECT_EQ(StorageTree::read(user / ".migrated-from-legacy"), "migrated");
    for (const auto& [rel, plain] : std::vector<std::pair<std::string, std::string>>{
             {"patients/p1/meta.json", R"({"ad":"A"})"},
             {"runs/r1/run.json", R"({"meta":{"automationId":"x"}})"}}) {
        EXPECT_TRUE(StorageTree::is_sealed(user / rel)) << rel;
        // Each copy opens with u1's key and not with the legacy key, so files are resealed, not
        // copied byte for byte.
        EXPECT_EQ(t.open(user / rel, kU1), plain) << rel;
        EXPECT_EQ(t.open(user / rel, kLegacy), std::nullopt) << rel;
    }
    // Copied, not moved; only empty folders go.
    EXPECT_EQ(StorageTree::read(meta), R"({"ad":"A"})");
    EXPECT_TRUE(fs::exists(run));
    EXPECT_TRUE(fs::exists(foreign));
    // The empty runs/empty/deeper chain is removed, while the file-bearing folders stay.
    EXPECT_FALSE(fs::exists(t.root() / "runs/empty"));
    EXPECT_TRUE(fs::exists(t.root() / ".index/patients.json"));

    // Done for u1; a second user gets the same files once.
    EXPECT_EQ(migrate_legacy_data_for_user("u1").value(), report(0, true, true, {}));
    t.key("u2");
    EXPECT_EQ(migrate_legacy_data_for_user("u2").value()["migrated_files"], 3);
    EXPECT_EQ(t.open(t.dir_of("u2") / "patients/p1/meta.json", "u2"), R"({"ad":"A"})");
}

TEST(LegacyMigration, AMarkedUserIsSkippedWithoutTouchingAnything) {
    StorageTree t;
    t.plain(kLegacy, "patients/p1/meta.json", "{}");
    // No key is set up for u1, and the marker stays the only file in u1's folder.
    t.plain(kU1, ".migrated-from-legacy", "migrated");
    EXPECT_EQ(migrate_legacy_data_for_user("u1").value(), report(0, true, true, {}));
    EXPECT_EQ(StorageTree::files_below(t.dir_of(kU1)),
              (std::vector<std::string>{".migrated-from-legacy"}));
}

TEST(LegacyMigration, EmptyLegacyFoldersArePruned) {
    StorageTree t;
    t.key(kU1);
    // Pruning works upward: once runs/a/b goes, runs/a and then runs are empty too; patients/p1
    // stays because it holds a file.
    t.folder(kLegacy, "runs/a/b");
    t.folder(kLegacy, "runs/c");
    t.folder(kLegacy, ".index");
    t.plain(kLegacy, "patients/p1/visits/r.json", "{}");
    t.folder(kLegacy, "patients/p2");
    EXPECT_EQ(migrate_legacy_data_for_user("u1").value(), report(1, false, true, {}));
    EXPECT_FALSE(fs::exists(t.root() / "runs"));
    EXPECT_FALSE(fs::exists(t.root() / ".index"));
    EXPECT_FALSE(fs::exists(t.root() / "patients/p2"));
    EXPECT_TRUE(fs::exists(t.root() / "patients/p1/visits/r.json"));
}

// Links are never followed: a loop would recurse without end, a link elsewhere (to a folder or to
// one file) would seal foreign files into the user's tree, and pruning would remove empty folders
// outside the tree.
TEST(LegacyMigration, LinksAreReportedNotFollowed) {
    StorageTree t;
    t.key(kU1);
    t.plain(kLegacy, "patients/p1/meta.json", "{}");
    // A link from inside patients back to patients, which would loop if followed.
    fs::create_directory_symlink(t.root() / "patients", t.root() / "patients/p1/loop");
    StorageTree::put(t.outside() / "secret/file.txt", "not ours");
    fs::create_directories(t.outside() / "empty");
    fs::create_directory_symlink(t.outside() / "secret", t.root() / "patients/elsewhere");
    fs::create_directory_symlink(t.outside() / "empty", t.root() / "patients/p1/void");
    fs::create_directory_symlink(t.outside() / "secret", t.root() / "runs");
    StorageTree::put(t.outside() / "one.json", "{}");
    fs::create_symlink(t.outside() / "one.json", t.root() / "patients/p1/linked.json");
    // An absolute link to a system file, followed by a link whose target does not exist.
    fs::create_symlink("/etc/hostname", t.root() / "patients/p1/hostname");
    fs::create_symlink(t.outside() / "nowhere", t.root() / "patients/p1/dangling.json");

    auto r = migrate_legacy_data_for_user("u1").value();
    std::vector<std::string> errors = r["errors"];
    // Sorted so the comparison does not depend on walk order.
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors,
              (std::vector<std::string>{
                  (t.root() / "patients/elsewhere").string() + ": folder link not followed",
                  (t.root() / "patients/p1/dangling.json").string() + ": file link not followed",
                  (t.root() / "patients/p1/hostname").string() + ": file link not followed",
                  (t.root() / "patients/p1/linked.json").string() + ": file link not followed",
                  (t.root() / "patients/p1/loop").string() + ": folder link not followed",
                  (t.root() / "patients/p1/void").string() + ": folder link not followed",
                  (t.root() / "runs").string() + ": folder link not followed",
              }));
    EXPECT_EQ(r["migrated_files"], 1);  // meta.json only
    EXPECT_EQ(StorageTree::files_below(t.dir_of(kU1)),
              (std::vector<std::string>{".migrated-from-legacy", "patients/p1/meta.json"}));
    EXPECT_TRUE(fs::exists(t.outside() / "one.json"));
    // The linked empty folder outside the tree survives, so pruning did not pass through the link.
    EXPECT_TRUE(fs::exists(t.outside() / "empty"));
    EXPECT_TRUE(fs::exists(t.outside() / "secret/file.txt"));
}

TEST(LegacyMigration, AnExistingDestinationIsKeptAndReported) {
    StorageTree t;
    t.key(kU1);
    auto src = t.plain(kLegacy, "patients/p1/meta.json", R"({"old":true})");
    t.plain(kLegacy, "patients/p1/visits/r.json", "{}");
    // The user's own newer copy is kept; the clash is reported as a write error, and the other
    // file and the marker are still written.
    auto mine = t.sealed(kU1, "patients/p1/meta.json", R"({"new":true})");
    auto r = migrate_legacy_data_for_user("u1").value();
    EXPECT_EQ(r, report(1, false, true, {src.string() + ": write: File exists (os error 17)"}));
    EXPECT_EQ(t.open(mine, kU1), R"({"new":true})");
    EXPECT_TRUE(fs::exists(t.dir_of(kU1) / "patients/p1/visits/r.json"));
    EXPECT_TRUE(fs::exists(t.dir_of(kU1) / ".migrated-from-legacy"));
}

TEST(LegacyMigration, KeyFailuresComeFirstAndLeaveNoMarker) {
    struct Case {
        std::string name;
        bool device_key_made;  // before the keychain stops answering
        std::string prefix;
    };
    for (const auto& c : std::vector<Case>{{"no device key", false, "legacy key: "},
                                           {"no user key", true, "user key: "}}) {
        StorageTree t;
        t.plain(kLegacy, "patients/p1/meta.json", "{}");
        // Making the legacy key before the keychain fails moves the failure on to the user key.
        if (c.device_key_made) t.key(kLegacy);
        t.keychain().fail_with("anahtarlık kilitli");
        auto r = migrate_legacy_data_for_user("u1").value();
        ASSERT_EQ(r["errors"].size(), 1u) << c.name;
        // The prefix tells which key failed; no user folder means no marker, so a later call is
        // not skipped.
        EXPECT_TRUE(r["errors"][0].get<std::string>().starts_with(c.prefix)) << r["errors"][0];
        EXPECT_EQ(r["migrated_files"], 0) << c.name;
        EXPECT_FALSE(fs::exists(t.dir_of(kU1))) << c.name;
    }
}

TEST(LegacyMigrationCommand, RefusesAnInvalidUserId) {
    StorageTree t;
    t.plain(kLegacy, "patients/p1/meta.json", "{}");
    testing::TestApp app;
    // No doctor is ever signed in under such an id: naming it names another doctor.
    for (const std::string id : {"", ".", "a/b", "a..b", "x\\y"}) {
        auto a = app.call(command_registry(), "migrate_legacy_data_for_user", {{"userId", id}});
        EXPECT_FALSE(a.ok) << id;
        EXPECT_EQ(a.value, WindowRights::kOtherDoctor) << id;
        EXPECT_FALSE(app.call(command_registry(), "set_current_user", {{"userId", id}}).ok) << id;
    }
    // No users folder is created under the root by any refused call.
    EXPECT_FALSE(fs::exists(t.root() / "users"));
}

}  // namespace
}  // namespace nuvak::legacy
