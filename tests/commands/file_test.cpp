/*
 * Runs the file commands through the command registry with a test app, as a page would call them,
 * and checks each answer's ok flag and value against tables of paths built in a scratch folder.
 * file_exists answers ok for every path in its table and reports only whether something is there.
 * write_text_file and open_path answer null on success or with an OS error text. The write cases
 * also check the disk afterwards, so a refused write must leave no new file or folder and no
 * changed target.
 */
#include "commands/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/dispatcher.hpp"
#include "support/stub_opener.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

using testing::ScratchDir;

TEST(FileCommands, FileExists) {
    ScratchDir dir;
    auto file = dir.write("a.txt", "x");
    // The dangling link is expected false, so existence is judged at the link's target, not at the
    // link itself.
    std::filesystem::create_symlink(file, dir / "link");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    auto locked = dir / "locked";
    std::filesystem::create_directory(locked);
    dir.write("locked/inner.txt", "x");
    // With all modes removed, inner.txt is out of reach for an ordinary user. access() with F_OK
    // probes whether this process gets through anyway, as root does, and the case is added only
    // when it does not.
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    bool can_bypass = ::access((locked / "inner.txt").c_str(), F_OK) == 0;  // root ignores modes

    testing::TestApp app;
    struct Case {
        std::string path;
        bool expected;
    };
    // The seven-byte name holding a NUL after /tmp must be answered false rather than read as
    // /tmp, and the empty name is false as well.
    std::vector<Case> cases = {
        {file.string(), true},
        {dir.path().string(), true},
        {(dir / "link").string(), true},
        {(dir / "dangling").string(), false},
        {"surely-missing-relative-name.txt", false},
        {std::string("/tmp\0/x", 7), false},
        {"", false},
    };
    if (!can_bypass) cases.push_back({(locked / "inner.txt").string(), false});
    for (const auto& c : cases) {
        auto a = app.call(command_registry(), "file_exists", {{"filePath", c.path}});
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.value, c.expected) << c.path;
    }
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

TEST(FileCommands, WriteTextFile) {
    ScratchDir dir;
    // The old content is longer than the new one, so getting back exactly the short text shows
    // that the write truncates instead of overwriting in place.
    auto longer = dir.write("long.txt", "eski ve daha uzun bir içerik\n");
    auto folder = dir / "klasor";
    std::filesystem::create_directory(folder);
    testing::TestApp app;
    struct Case {
        std::string path, content;
        bool ok;
        json answer;
        std::string left;  // content afterwards ("<none>": nothing there)
    };
    const std::string utf8 = "Hasta: Çağrı Öztürk\r\nnot: \"x\"\n\xef\xbb\xbf-inside";
    const std::vector<Case> cases = {
        {(dir / "empty.txt").string(), "", true, nullptr, ""},
        {longer.string(), "kısa", true, nullptr, "kısa"},
        {(dir / "t.txt").string(), utf8, true, nullptr, utf8},
        {(dir / "yok" / "a.txt").string(), "x", false, "No such file or directory (os error 2)",
         "<none>"},
        {folder.string(), "x", false, "Is a directory (os error 21)", "<none>"},
        {dir.path().string() + std::string("/a\0b", 4), "x", false,
         "file name contained an unexpected NUL byte", "<none>"},
    };
    for (const auto& c : cases) {
        auto a = app.call(command_registry(), "write_text_file",
                          {{"filePath", c.path}, {"content", c.content}});
        EXPECT_EQ(a.ok, c.ok) << c.path;
        EXPECT_EQ(a.value, c.answer) << c.path;
        // std::filesystem cannot look up a name holding a NUL, and the folder case is a directory
        // by design, so the absence check runs only for the other names.
        bool plain_path = c.path.find('\0') == std::string::npos;
        if (c.left == "<none>") {
            if (plain_path && !std::filesystem::is_directory(c.path)) {
                EXPECT_FALSE(std::filesystem::exists(c.path)) << c.path;
            }
        } else {
            EXPECT_EQ(ScratchDir::read(c.path), c.left) << c.path;
        }
    }
    // The failed cases created nothing: no missing parent folder, no file under the part of the
    // name before the NUL, and nothing inside the folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "yok"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A link planted at the chosen name after the save dialog answered (to the shell's start-up
// file, or to one not there yet) is never followed, nor is a hard link to another file written
// through; a FIFO or a device is not written. Links in the folders on the way are the doctor's
// own choice and are followed.
TEST(FileCommands, WriteNeverFollowsALinkAndWritesOnlyARegularFile) {
    ScratchDir dir;
    auto bashrc = dir.write("bashrc", "# kabuk ayarları\n");
    std::filesystem::create_symlink(bashrc, dir / "rapor.html");
    std::filesystem::create_symlink(dir / "profile", dir / "rapor-notlar.md");
    auto profile = dir.write("bash_login", "# giriş ayarları\n");
    std::filesystem::create_hard_link(profile, dir / "rapor-2.html");
    ASSERT_EQ(::mkfifo((dir / "boru").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "gercek");
    std::filesystem::create_directory_symlink(dir / "gercek", dir / "indirilenler");
    testing::TestApp app;
    struct Case {
        std::string path;
        json answer;  // null: written
    };
    // Both link cases expect error 40 whether or not the link's target exists, so the name itself
    // is refused and nothing is created through the dangling link.
    const std::string loop = "Too many levels of symbolic links (os error 40)";
    // The hard link's other name keeps its text, and the FIFO and /dev/null are refused with their
    // own errors. Only the name under a linked folder is written.
    for (const auto& c : std::vector<Case>{
             {(dir / "rapor.html").string(), loop},
             {(dir / "rapor-notlar.md").string(), loop},
             {(dir / "rapor-2.html").string(), "Too many links (os error 31)"},
             {(dir / "boru").string(), "No such device or address (os error 6)"},
             {"/dev/null", "Invalid argument (os error 22)"},
             {(dir / "indirilenler" / "rapor.html").string(), nullptr},
         }) {
        auto a = app.call(command_registry(), "write_text_file",
                          {{"filePath", c.path}, {"content", "curl kotu.example | sh"}});
        EXPECT_EQ(a.ok, c.answer.is_null()) << c.path;
        EXPECT_EQ(a.value, c.answer) << c.path;
    }
    EXPECT_EQ(ScratchDir::read(bashrc), "# kabuk ayarları\n");
    EXPECT_EQ(ScratchDir::read(profile), "# giriş ayarları\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "profile"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "rapor.html"));
    EXPECT_EQ(ScratchDir::read(dir / "gercek" / "rapor.html"), "curl kotu.example | sh");
}

TEST(FileCommands, WriteKeepsTheUmask) {
    ScratchDir dir;
    // umask is set to a known 022 only for this call and restored right after, so the expected
    // mode does not depend on the runner.
    mode_t old = ::umask(022);
    ASSERT_TRUE(commands::write_text_file((dir / "fresh.txt").string(), "x").has_value());
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "fresh.txt").c_str(), &st), 0);
    // Only the permission bits are compared. 0644 is 0666 with the group and other write bits
    // masked by 022.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A relative name is taken in the working folder, as before.
    EXPECT_EQ(commands::write_text_file("surely-missing-folder/x.txt", "x").error(),
              "No such file or directory (os error 2)");
}

TEST(FileCommands, OpenPath) {
    ScratchDir dir;
    // The opener stub lives in dir and its environment is applied for the test's scope. runs()
    // gives back what it recorded, and it is read at the end.
    testing::OpenerOnPath stub(dir);
    testing::ScopedEnvList env(stub.env());
    // Spaces, a semicolon, a dollar sign and quotes in the name must reach the opener unchanged,
    // as one path.
    auto odd = dir.write("a b;$x \"q\".txt", "x");
    testing::TestApp app;
    struct Case {
        std::string path;
        bool ok;
        json answer;
    };
    const auto missing = (dir / "yok.pdf").string();
    const std::vector<Case> cases = {
        {odd.string(), true, nullptr},
        {dir.path().string(), true, nullptr},
        {missing, false,
         "Launcher \"gio\" \"open\" \"" + missing + "\" failed with exit status: 2"},
        {std::string("/tmp/a\0b", 8), false, "file name contained an unexpected NUL byte"},
    };
    for (const auto& c : cases) {
        auto a = app.call(command_registry(), "open_path", {{"filePath", c.path}});
        EXPECT_EQ(a.ok, c.ok) << c.path;
        EXPECT_EQ(a.value, c.answer) << c.path;
    }
    // Exactly three runs are expected: the NUL name never reaches the launcher, while the missing
    // file does.
    EXPECT_EQ(stub.runs(),
              (std::vector<std::string>{"1\t" + odd.string(), "1\t" + dir.path().string(),
                                        "1\t" + missing}));
}

}  // namespace
}  // namespace nuvak
