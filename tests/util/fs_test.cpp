/*
 * Checks the filesystem helpers: errno texts, and the tests for a single plain path component and
 * for a name free of NUL. It also checks atomic writes, which create parent folders, replace
 * content, leave mode 0600 and leave no temporary file on success or failure. Finally it checks
 * folder listings that skip hidden, private and linked names.
 */
#include "util/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace nuvak::util {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened reads as empty.
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OsErrorText, OneRendering) {
    struct Case {
        int errnum;
        std::string text;
    };
    std::vector<Case> cases = {
        {ENOENT, "No such file or directory (os error 2)"},
        {EACCES, "Permission denied (os error 13)"},
        {ENOTDIR, "Not a directory (os error 20)"},
    };
    // The raw errno and both error categories must give the same text: the system message followed
    // by "(os error N)".
    for (const auto& c : cases) {
        EXPECT_EQ(os_error_text(c.errnum), c.text);
        EXPECT_EQ(os_error_text(std::error_code(c.errnum, std::generic_category())), c.text);
        EXPECT_EQ(os_error_text(std::error_code(c.errnum, std::system_category())), c.text);
    }
    // A real failure renders the same way.
    std::error_code ec;
    (void)fs::file_size("/nonexistent/nuvak", ec);
    // Here ec comes from a real failed filesystem call rather than one built by hand.
    EXPECT_EQ(os_error_text(ec), "No such file or directory (os error 2)");
}

TEST(PathComponents, PlainAndNul) {
    using namespace std::string_literals;
    struct Case {
        std::string id;
        bool plain;
        bool no_nul;
    };
    // Only the exact names "." and ".." are refused among dot names, so "..a" and "..." are plain.
    // A slash, a backslash, a NUL or an empty name is not plain, and the empty name still counts
    // as having no NUL.
    std::vector<Case> cases = {
        {"abc", true, true},   {"a.b-c_1", true, true}, {"şifre notu", true, true},
        {"..a", true, true},   {"...", true, true},     {"", false, true},
        {".", false, true},    {"..", false, true},     {"a/b", false, true},
        {"/", false, true},    {"a\\b", false, true},   {"a\0b"s, false, false},
        {"\0"s, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_plain_component(c.id), c.plain) << ::testing::PrintToString(c.id);
        EXPECT_EQ(has_no_nul(c.id), c.no_nul) << ::testing::PrintToString(c.id);
    }
}

TEST(WriteFileAtomic, WritesReplacesAndCleansUp) {
    testing::TempDir dir;
    // Neither a nor b exists yet, so the first write must create both folders.
    auto target = dir / "a" / "b" / "config.json";
    ASSERT_TRUE(write_file_atomic(target, "first"));
    EXPECT_EQ(contents(target), "first");
    ASSERT_TRUE(write_file_atomic(target, std::string(1 << 20, 'x')));
    EXPECT_EQ(fs::file_size(target), 1u << 20);
    // Replacing with empty content must truncate rather than keep the old megabyte.
    ASSERT_TRUE(write_file_atomic(target, ""));
    EXPECT_EQ(contents(target), "");

    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The permission bits are 0600 after the last replacement.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(target.parent_path()))
        names.push_back(e.path().filename().string());
    // Only the target remains, so no temporary file survives a successful write.
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});

    // The temporary name swaps the extension for .tmp.<n>. A name that starts with a dot has no
    // extension to swap, so it keeps its whole name and gets the suffix appended.
    EXPECT_EQ(atomic_temp_path("/x/config.json", 42), fs::path("/x/config.tmp.42"));
    EXPECT_EQ(atomic_temp_path("/x/.running", 42), fs::path("/x/.running.tmp.42"));
}

TEST(WriteFileAtomic, ReportsTheFailingStep) {
    testing::TempDir dir;
    std::ofstream(dir / "file") << "x";
    struct Case {
        fs::path target;
        int errnum;
    };
    std::vector<Case> cases = {
        {dir / "file" / "child.json", ENOTDIR},  // parent is a file
        {dir / "sub", EISDIR},                   // target is a folder
    };
    // The folder is created after the case list but before the loop, so the EISDIR case finds a
    // folder at its target.
    fs::create_directory(dir / "sub");
    for (const auto& c : cases) {
        auto r = write_file_atomic(c.target, "data");
        ASSERT_FALSE(r) << c.target;
        EXPECT_EQ(r.error().value(), c.errnum) << c.target << ": " << os_error_text(r.error());
    }
    // The failed writes leave the existing regular file unchanged.
    EXPECT_EQ(contents(dir / "file"), "x");
    // Nothing is left behind beside the targets.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    // The names are sorted because directory_iterator gives no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file", "sub"}));
}

// Folders and files are told apart by what they are themselves: a link to a folder is neither.
TEST(VisibleEntries, OwnTypeOnlyWithoutHiddenOrPrivateNames) {
    testing::TempDir t;
    // Dot names, underscore names and both symlinks must be left out of both listings.
    fs::create_directories(t / "run-a");
    fs::create_directories(t / ".hidden");
    fs::create_directories(t / "_private");
    std::ofstream(t / "file.json") << "{}";
    std::ofstream(t / "_run.json") << "{}";
    fs::create_directory_symlink(t / "run-a", t / "link-to-run");
    fs::create_symlink(t / "file.json", t / "link-to-file");

    auto names = [](const std::vector<fs::path>& paths) {
        std::vector<std::string> out;
        for (const auto& p : paths) out.push_back(p.filename().string());
        std::ranges::sort(out);
        return out;
    };
    auto folders = visible_entries(t.path(), fs::file_type::directory);
    ASSERT_TRUE(folders);
    EXPECT_EQ(names(*folders), std::vector<std::string>{"run-a"});
    auto files = visible_entries(t.path(), fs::file_type::regular);
    ASSERT_TRUE(files);
    EXPECT_EQ(names(*files), std::vector<std::string>{"file.json"});

    auto missing = visible_entries(t / "absent", fs::file_type::directory);
    ASSERT_FALSE(missing);
    // A missing folder is reported as an error, not as an empty list.
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace nuvak::util
