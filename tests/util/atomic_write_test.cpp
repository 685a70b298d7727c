/*
 * Covers the util file helpers. atomic_temp_path names a temporary beside a target by putting
 * ".tmp.<stamp>" in place of its last extension. write_file_atomic writes through such a
 * temporary, creates missing folders and leaves a 0600 file; on failure it keeps the old target
 * and leaves no temporary. A save also removes stale temporaries of its own target, while
 * remove_stale_temps_in removes those of every target in a folder. set_aside moves a file to a
 * numbered ".bozuk-<stamp>" name, and read_file returns the bytes or an errc.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>

#include "support/temp_home.hpp"
#include "util/fs.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::entries;
using testing::file_mode;
using testing::read_bytes;
using testing::TempHome;
using testing::write_bytes;

// Only the last extension is replaced: "a.b.json" keeps "a.b". A name whose only dot is the
// leading one (".hidden") has no extension, so ".tmp.7" is appended. A trailing dot ("a.") counts
// as an empty extension and is dropped.
TEST(AtomicWrite, TemporaryNames) {
    struct Case {
        fs::path target;
        fs::path temp;
    };
    std::vector<Case> cases = {
        {"/d/usage-queue.json", "/d/usage-queue.tmp.7"},
        {"/d/install-secret", "/d/install-secret.tmp.7"},
        {"/d/a.b.json", "/d/a.b.tmp.7"},
        {"/d/.hidden", "/d/.hidden.tmp.7"},
        {"/d/.hidden.json", "/d/.hidden.tmp.7"},
        {"/d/a.", "/d/a.tmp.7"},
        {"rel.json", "rel.tmp.7"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::atomic_temp_path(c.target, 7), c.temp) << c.target;
}

// A leading dot does not start an extension, so ".enc" has none while ".canary-default.enc" has
// "enc". "a." gives an empty extension rather than none, and the case of the letters is kept.
TEST(AtomicWrite, FileExtension) {
    struct Case {
        std::string name;
        std::optional<std::string_view> ext;
    };
    std::vector<Case> cases = {
        {"old.enc", "enc"},   {".enc", std::nullopt},         {"noext", std::nullopt}, {"a.", ""},
        {"a.b.json", "json"}, {".canary-default.enc", "enc"}, {"note.ENC", "ENC"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::file_extension(c.name), c.ext) << c.name;
}

TEST(AtomicWrite, CreatesTheFolderChainAndAPrivateFile) {
    TempHome home;
    auto target = home.root() / "a" / "b" / "c" / "file.json";
    ASSERT_TRUE(util::write_file_atomic(target, "{\"x\":1}"));
    EXPECT_EQ(read_bytes(target), "{\"x\":1}");
    EXPECT_EQ(file_mode(target), 0600u);
    // umask can only be read by setting it, so it is set to 0 and put back at once. The new
    // folders follow the umask, but the file does not.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(file_mode(home.root() / "a" / "b"), 0777u & ~mask);
    EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"file.json"});
}

// The shorter new content must replace all of the longer old one with no tail left over, and the
// 0644 mode must not carry over.
TEST(AtomicWrite, ReplacesA0644FileWithMode0600) {
    TempHome home;
    auto target = home.root() / "config.json";
    write_bytes(target, "old content that is longer");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_TRUE(util::write_file_atomic(target, "new"));
    EXPECT_EQ(read_bytes(target), "new");
    EXPECT_EQ(file_mode(target), 0600u);
}

// A narrow umask (one that leaves the owner no write bit) still gives a 0600 file: its owner
// must be able to replace what it wrote, and the next save must find the file readable.
TEST(AtomicWrite, TheFileIs0600WhateverTheUmask) {
    TempHome home;
    // 0277 removes even the owner's write bit, and 0 removes nothing; the file must be 0600 in
    // each case.
    for (mode_t mask : {mode_t{0277}, mode_t{0077}, mode_t{0}}) {
        auto target = home.root() / ("f" + std::to_string(mask));
        const mode_t old = ::umask(mask);
        auto r = util::write_file_atomic(target, "x");
        ::umask(old);
        ASSERT_TRUE(r) << mask;
        EXPECT_EQ(file_mode(target), 0600u) << std::oct << mask;
    }
}

TEST(AtomicWrite, EmptyDataGiveAnEmptyFile) {
    TempHome home;
    auto target = home.root() / "empty";
    write_bytes(target, "something");
    ASSERT_TRUE(util::write_file_atomic(target, ""));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

// A stamp from after this process started: a save that may still be running.
std::string live_stamp() {
    // Nanoseconds since the epoch, the same unit as the 19-digit stamp planted below, so this
    // value lies after the process start.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return std::to_string(ns);
}

TEST(AtomicWrite, SaveRemovesTheTemporaryFilesOfInterruptedSavesOfThatFile) {
    TempHome home;
    auto dir = home.root() / "d";
    const std::string live = live_stamp();
    struct Case {
        std::string name;
        bool removed;
    };
    // A temporary is removed only when its stem matches the target exactly and its stamp is all
    // digits, fits an integer and lies before the process start. "99999999999999999999999" has 23
    // digits, more than a 64-bit count holds (at most 20), so it is kept like the empty, non-digit
    // and negative ones.
    const std::vector<Case> planted = {
        {"usage-queue.tmp.1", true},
        {"usage-queue.tmp.1700000000123456789", true},
        {"usage-queue.tmp." + live, false},  // a save begun after this process started
        {"usage-queue.tmp.", false},
        {"usage-queue.tmp.12a", false},
        {"usage-queue.tmp.-5", false},
        {"usage-queue.tmp.99999999999999999999999", false},  // no stamp fits
        {"other.tmp.1", false},                              // another file's
        {"xusage-queue.tmp.1", false},
    };
    for (const auto& c : planted) write_bytes(dir / c.name, "yarım");
    // The sweep is a side effect of saving usage-queue.json; no separate call is made.
    ASSERT_TRUE(util::write_file_atomic(dir / "usage-queue.json", "[]"));
    for (const auto& c : planted) EXPECT_EQ(!fs::exists(dir / c.name), c.removed) << c.name;
    EXPECT_EQ(read_bytes(dir / "usage-queue.json"), "[]");
}

TEST(AtomicWrite, FolderSweepRemovesStaleTemporariesOfEveryTarget) {
    TempHome home;
    auto dir = home.root() / "d";
    const std::string live = live_stamp();
    struct Case {
        std::string name;
        bool removed;
    };
    // The folder sweep accepts any stem, including hidden (".master-u1") and dotted ("a.b") ones.
    // It keeps set-aside copies, non-digit stamps, live stamps, and "tmp.5", which has no stem
    // before ".tmp.".
    const std::vector<Case> planted = {
        {"config.tmp.1", true},
        {".master-u1.tmp.42", true},
        {"a.b.tmp.7", true},
        {"config.tmp." + live, false},
        {"config.json", false},
        {"notes.tmp.x", false},
        {"config.json.bozuk-1", false},
        {"tmp.5", false},
    };
    for (const auto& c : planted) write_bytes(dir / c.name, "x");
    util::remove_stale_temps_in(dir);
    for (const auto& c : planted) EXPECT_EQ(!fs::exists(dir / c.name), c.removed) << c.name;
}

TEST(SetAside, RenamesBesideItselfPrivatelyAndNeverOverAnEarlierOne) {
    TempHome home;
    auto target = home.root() / "s" / "config.json";
    // The same stamp is used three times, so the second and third copies get ".1" and ".2" rather
    // than replacing the first.
    for (const std::string content : {"birinci", "ikinci", "üçüncü"}) {
        write_bytes(target, content);
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        auto aside = util::set_aside(target, 1700000000);
        ASSERT_TRUE(aside) << aside.error().message();
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(read_bytes(*aside), content);
        EXPECT_EQ(file_mode(*aside), 0600u);
    }
    EXPECT_EQ(
        entries(target.parent_path()),
        (std::vector<std::string>{"config.json.bozuk-1700000000", "config.json.bozuk-1700000000.1",
                                  "config.json.bozuk-1700000000.2"}));
    EXPECT_EQ(read_bytes(target.parent_path() / "config.json.bozuk-1700000000"), "birinci");
    // A missing source is reported as no_such_file_or_directory and creates nothing.
    auto missing = util::set_aside(home.root() / "yok", 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(AtomicWrite, HiddenAndDotlessNamesLeaveOnlyTheTarget) {
    TempHome home;
    // A temporary for ".hidden" or "install-secret" is the whole name plus ".tmp.<stamp>". A
    // folder holding only the target shows that such a temporary was not left behind.
    for (const char* name : {".hidden", "install-secret"}) {
        auto dir = home.root() / name;  // one folder per name, to see what is left beside it
        ASSERT_TRUE(util::write_file_atomic(dir / name, "x")) << name;
        EXPECT_EQ(entries(dir), std::vector<std::string>{name});
    }
}

TEST(AtomicWrite, RenameFailureKeepsTheTargetAndLeavesNoTemporaryFile) {
    TempHome home;
    auto target = home.root() / "dir" / "target.json";
    // With a non-empty folder at the target path the final step fails. The system may report
    // either is_a_directory or directory_not_empty, so both are accepted.
    write_bytes(target / "inside", "old");  // the target is a non-empty folder
    auto r = util::write_file_atomic(target, "new");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error() == std::errc::is_a_directory ||
                r.error() == std::errc::directory_not_empty)
        << r.error().message();
    EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"target.json"});
    EXPECT_EQ(read_bytes(target / "inside"), "old");
}

TEST(AtomicWrite, WriteFailureKeepsTheTargetAndLeavesNoTemporaryFile) {
    TempHome home;
    auto target = home.root() / "dir" / "secret.json";
    write_bytes(target, "old");
    // A file-size limit makes the write itself fail (EFBIG) after the temporary file exists.
    struct sigaction ignore {
    }, previous{};
    // SIGXFSZ is ignored so that going past the limit makes the write return EFBIG instead of
    // ending the test process.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // A 4-byte limit against 64 bytes of data makes the write fail only after the temporary has
    // been created, so the test checks its cleanup.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = util::write_file_atomic(target, std::string(64, 's'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::file_too_large);
    EXPECT_EQ(read_bytes(target), "old");
    EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"secret.json"});
}

TEST(AtomicWrite, ParentThatIsAFileFailsBeforeWriting) {
    TempHome home;
    write_bytes(home.root() / "file", "x");
    // The parent "file" is a regular file, so the folder chain cannot be made and the call fails
    // without touching it.
    auto r = util::write_file_atomic(home.root() / "file" / "child.json", "data");
    ASSERT_FALSE(r);
    EXPECT_EQ(read_bytes(home.root() / "file"), "x");
}

TEST(ReadFile, ContentAndErrors) {
    TempHome home;
    // An embedded NUL byte must survive the read, so the content is compared as a 3-byte string.
    write_bytes(home.root() / "f", std::string("a\0b", 3));
    EXPECT_EQ(util::read_file(home.root() / "f").value(), std::string("a\0b", 3));
    EXPECT_EQ(util::read_file(home.root() / "missing").error(),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(util::read_file(home.root()).error(), std::errc::is_a_directory);
}

}  // namespace
}  // namespace nuvak
