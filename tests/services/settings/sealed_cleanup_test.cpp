/*
 * Tests remove_stale_sealed_files on one folder: regular files whose extension is exactly ".enc"
 * are deleted, except names starting ".canary-". Other files, folders of any name and files in
 * subfolders stay, and a missing folder is left uncreated.
 */
#include "services/settings/sealed_cleanup.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::entries;
using testing::TempHome;
using testing::write_bytes;

TEST(StaleSealedFiles, OnlyStraySealedFilesGo) {
    TempHome home;
    auto dir = home.root() / "credentials";
    struct Case {
        std::string name;
        bool stays;
    };
    // ".hidden.enc" goes because its last dot starts ".enc", while the ".canary-" prefix keeps its
    // own two names; the other kept names differ in case, position or suffix.
    std::vector<Case> cases = {
        {"old.enc", false},
        {"cloud-tokens.v1.enc", false},
        {".hidden.enc", false},
        {".canary-default.enc", true},
        {".canary-user-42.enc", true},
        {".enc", true},      // its only dot is the first character: no extension
        {"note.ENC", true},  // other case
        {"old.enc.bak", true},
        {"enc", true},
        {"master-default.key", true},
        {"a.encx", true},
    };
    for (const auto& c : cases) write_bytes(dir / c.name, "sealed");
    fs::create_directories(dir / "folder.enc" / "inside");  // a folder is never removed
    fs::create_directories(dir / "sub");
    write_bytes(dir / "sub" / "deep.enc", "sealed");  // not recursive

    remove_stale_sealed_files(dir);

    // Both folders plus every kept name, sorted, since entries is compared as an ordered list.
    std::vector<std::string> expected = {"folder.enc", "sub"};
    for (const auto& c : cases)
        if (c.stays) expected.push_back(c.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir), expected);
    EXPECT_TRUE(fs::exists(dir / "sub" / "deep.enc"));
    EXPECT_TRUE(fs::exists(dir / "folder.enc" / "inside"));
}

TEST(StaleSealedFiles, MissingFolderIsSkipped) {
    TempHome home;
    // A missing folder raises nothing and is not created.
    remove_stale_sealed_files(home.root() / "credentials");
    EXPECT_FALSE(fs::exists(home.root() / "credentials"));
}

}  // namespace
}  // namespace nuvak
