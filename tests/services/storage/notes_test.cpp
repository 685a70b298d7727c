/*
 * Checks per-user patient notes end to end on a StorageTree. Writes are sealed under the user's
 * key, and blank writes delete the note. Plain notes and notes sealed under another user's key are
 * read or refused without being changed. A legacy notes/ folder of .md files is merged once into
 * notes.md. The patient id is checked before any file is touched, a failed or keyless write leaves
 * the disk as it was, and the note_read and note_write commands map these outcomes to answers. The
 * last test runs the start-up sweep on an asio io_context and checks which leftover temporary save
 * files it removes.
 */
#include "services/storage/notes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>

#include "core/dispatcher.hpp"
#include "support/storage_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace nuvak::notes {
namespace {

namespace fs = std::filesystem;
using testing::StorageTree;

const StorageTree::User kU1 = "u1";

// An answered result becomes "(answered)". An unexpected success then shows as a readable mismatch
// against the expected error text.
std::string rejection(const std::expected<std::optional<std::string>, std::string>& r) {
    return r ? std::string("(answered)") : r.error();
}

TEST(Notes, WriteThenReadGivesTheSameTextSealedUnderTheUsersKey) {
    StorageTree t;
    t.key(kU1);  // made at sign-in
    // The texts have leading and trailing spaces and newlines. Each one must come back byte for
    // byte, so a write does not trim a note that has some non-blank content.
    for (const std::string text :
         {"  x \n", "a", "\u3000çok satırlı\nnot\t\n\n", "## başlık\n\n- 1"}) {
        ASSERT_TRUE(note_write(kU1, "p1", text).has_value()) << text;
        auto file = t.dir_of(kU1) / "patients/p1/notes.md";
        EXPECT_TRUE(StorageTree::is_sealed(file)) << text;
        EXPECT_EQ(t.open(file, kU1), text);
        EXPECT_EQ(note_read(kU1, "p1").value(), text);
    }
}

TEST(Notes, WhiteSpaceOnlyDeletesTheNote) {
    StorageTree t;
    t.key(kU1);  // made at sign-in
    auto file = t.dir_of(kU1) / "patients/p1/notes.md";
    EXPECT_EQ(note_read(kU1, "p1").value(), std::nullopt);
    // The blanks include white space outside ASCII, so the blank test is not limited to spaces,
    // tabs and newlines. Each round first writes "x" so there is always a note to delete.
    for (const std::string blank : {"", " ", "\n\t \r\n", "\u00a0\u2003\u3000"}) {
        ASSERT_TRUE(note_write(kU1, "p1", "x").has_value());
        ASSERT_TRUE(fs::exists(file));
        EXPECT_TRUE(note_write(kU1, "p1", blank).has_value()) << blank;
        EXPECT_FALSE(fs::exists(file)) << blank;
        EXPECT_EQ(note_read(kU1, "p1").value(), std::nullopt);
    }
    // Nothing to delete: answered, and nothing is created.
    EXPECT_TRUE(note_write(kU1, "p2", " ").has_value());
    // The patient folder itself must not appear, so a blank write makes no directories.
    EXPECT_FALSE(fs::exists(t.dir_of(kU1) / "patients/p2"));
}

TEST(Notes, PlainAndEmptyNotesAreReadAsTheyAre) {
    StorageTree t;
    t.key(kU1);  // made at sign-in
    auto plain = t.plain(kU1, "patients/p1/notes.md", "  eski not\n");
    t.plain(kU1, "patients/p2/notes.md", "");
    // This content ends in an incomplete multi-byte sequence.
    t.plain(kU1, "patients/p3/notes.md", "ab\xc3");
    EXPECT_EQ(note_read(kU1, "p1").value(), "  eski not\n");
    EXPECT_EQ(StorageTree::read(plain), "  eski not\n");  // stays plain until the next write
    EXPECT_EQ(note_read(kU1, "p2").value(), "");
    // The reported byte is counted from zero: "a" is byte 0 and "b" is byte 1.
    EXPECT_EQ(rejection(note_read(kU1, "p3")),
              "Not UTF-8 değil: invalid utf-8 sequence starting at byte 2");
}

TEST(Notes, ANoteSealedUnderAnotherKeyIsRefusedWithItsPath) {
    StorageTree t;
    // The sealed() call receives "u2" while the file sits in u1's tree, so u1's key cannot open
    // it.
    auto file = t.sealed(kU1, "patients/p1/notes.md", "gizli", "u2");
    std::string bytes = StorageTree::read(file);
    auto blob_error = crypto::decrypt_engine_blob(
        t.key(kU1).span(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    // Decrypts the same bytes directly with u1's key, to get the exact crypto error that note_read
    // must embed.
    ASSERT_FALSE(blob_error.has_value());
    // The rejection names the file's path and repeats the crypto error's display text.
    EXPECT_EQ(rejection(note_read(kU1, "p1")),
              fmt::format("Not çözülemedi ({}): {}", file.string(), blob_error.error().display()));
    EXPECT_TRUE(blob_error.error().display().starts_with("Cipher error: "));
    // A refused note is not rewritten or removed.
    EXPECT_EQ(StorageTree::read(file), bytes);  // left as it was
}

TEST(Notes, LegacyNotesAreMergedOnceAndOnlyMergedFilesRemoved) {
    StorageTree t;
    t.key(kU1);  // made at sign-in
    auto legacy = t.dir_of(kU1) / "patients/p1/notes";
    t.plain(kU1, "patients/p1/notes/b.md", "B");
    t.plain(kU1, "patients/p1/notes/a.md", "A\n\n");
    t.plain(kU1, "patients/p1/notes/z.md", "  \n");
    t.plain(kU1, "patients/p1/notes/c.txt", "not a note");
    // Only the .md files are merged, in name order. Each becomes "## " plus its name without
    // ".md", a blank line, and its trimmed content. Sections are joined by a blank line. The blank
    // z.md adds no section.
    EXPECT_EQ(note_read(kU1, "p1").value(), "## a\n\nA\n\n## b\n\nB");
    auto file = t.dir_of(kU1) / "patients/p1/notes.md";
    EXPECT_EQ(t.open(file, kU1), "## a\n\nA\n\n## b\n\nB");
    // c.txt is no note: it stays, and so does the folder that holds it.
    EXPECT_EQ(StorageTree::files_below(legacy), (std::vector<std::string>{"c.txt"}));
    // notes.md exists now: the folder is not merged again.
    t.plain(kU1, "patients/p1/notes/d.md", "D");
    // d.md is neither merged nor removed once notes.md exists.
    EXPECT_EQ(note_read(kU1, "p1").value(), "## a\n\nA\n\n## b\n\nB");
    EXPECT_TRUE(fs::exists(legacy / "d.md"));
}

TEST(Notes, LegacyMergeTable) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> plain;    // file name, content
        std::vector<std::pair<std::string, std::string>> foreign;  // sealed under u2's key
        std::optional<std::string> note;
        // An empty `left` means the whole legacy folder must be gone, not just empty.
        std::vector<std::string> left;  // in the legacy folder afterwards; empty: folder gone
    };
    // In the first case, "B" sorts before "b", and both sort before the multi-byte name, which is
    // byte order. "x.y.md" keeps "x.y" as its title. "  xy  " keeps its leading spaces but loses
    // its trailing ones. In the third case, ".md" and "a.MD" are not notes and stay in the folder.
    const std::vector<Case> cases = {
        {"titles sort by bytes, last extension only, leading space kept",
         {{"b.md", "b"}, {"B.md", "B"}, {"x.y.md", "  xy  "}, {"ä.md", "ä"}},
         {},
         "## B\n\nB\n\n## b\n\nb\n\n## x.y\n\n  xy\n\n## ä\n\nä",
         {}},
        {"all notes empty: no note, folder removed",
         {{"a.md", ""}, {"b.md", " \n"}},
         {},
         std::nullopt,
         {}},
        {"names that are no notes",
         {{".md", "hidden"}, {"a.MD", "upper"}, {"n.md", "N"}},
         {},
         "## n\n\nN",
         {".md", "a.MD"}},
        {"a note that cannot be opened is kept, not merged",
         {{"a.md", "A"}},
         {{"b.md", "B"}},
         "## a\n\nA",
         {"b.md"}},
    };
    for (const auto& c : cases) {
        StorageTree t;
        t.key(kU1);
        for (const auto& [name, content] : c.plain)
            t.plain(kU1, "patients/p1/notes/" + name, content);
        for (const auto& [name, content] : c.foreign)
            t.sealed(kU1, "patients/p1/notes/" + name, content, "u2");
        EXPECT_EQ(note_read(kU1, "p1").value(), c.note) << c.name;
        auto legacy = t.dir_of(kU1) / "patients/p1/notes";
        if (c.left.empty())
            EXPECT_FALSE(fs::exists(legacy)) << c.name;
        else
            EXPECT_EQ(StorageTree::files_below(legacy), c.left) << c.name;
    }
}

// A legacy note sealed under the user's own key is opened before merging, so the merged text holds
// the plain content.
TEST(Notes, SealedLegacyNotesMergeUnderTheUsersKey) {
    StorageTree t;
    t.key(kU1);  // made at sign-in
    t.sealed(kU1, "patients/p1/notes/a.md", "mühürlü");
    EXPECT_EQ(note_read(kU1, "p1").value(), "## a\n\nmühürlü");
}

TEST(Notes, IdRuleComesBeforeAnyFile) {
    StorageTree t;
    t.key(kU1);  // made at sign-in
    struct Case {
        std::string id, text;
    };
    // Empty and over-long ids get one message. Ids with a separator, ".", "..", or an embedded NUL
    // get the other. Reads and writes must give the same message.
    for (const auto& c : std::vector<Case>{{"", "Geçersiz hasta ID"},
                                           {std::string(65, 'p'), "Geçersiz hasta ID"},
                                           {"a/b", "Hasta ID güvenlik ihlali"},
                                           {"..", "Hasta ID güvenlik ihlali"},
                                           {".", "Hasta ID güvenlik ihlali"},
                                           {std::string("p\0x", 3), "Hasta ID güvenlik ihlali"}}) {
        EXPECT_EQ(rejection(note_read(kU1, c.id)), c.text);
        auto w = note_write(kU1, c.id, "x");
        EXPECT_EQ(w ? std::string() : w.error(), c.text);
    }
    // Not even the user's tree directory exists, so neither call touched the disk for any of these
    // ids.
    EXPECT_FALSE(fs::exists(t.dir_of(kU1)));
}

TEST(Notes, WithoutAKeyNothingIsWritten) {
    StorageTree t;
    // u1 was never given a key, and the keychain cannot be reached
    t.keychain().fail_with("kilitli");
    auto w = note_write(kU1, "p1", "x");
    ASSERT_FALSE(w.has_value());
    EXPECT_TRUE(w.error().starts_with("Not şifre anahtarı alınamadı (kayıt yapılmadı): "))
        << w.error();
    EXPECT_FALSE(fs::exists(t.dir_of(kU1) / "patients/p1/notes.md"));
}

// A write that fails part-way (here: the file size limit) must leave the previous note whole.
TEST(Notes, AFailedWriteKeepsThePreviousNote) {
    StorageTree t;
    t.key(kU1);  // made at sign-in
    ASSERT_TRUE(note_write(kU1, "p1", "önceki not").has_value());
    // SIGXFSZ is ignored so that exceeding the size limit makes the write call fail with an error
    // instead of ending the test process.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // With the limit at 64 bytes, the 4096-byte note cannot be written in full.
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The limit and the handler are restored before any assertion, so the following reads and
    // checks are not bound by the 64-byte limit.
    auto w = note_write(kU1, "p1", std::string(4096, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error(), "Not yazılamadı: File too large (os error 27)");
    EXPECT_EQ(note_read(kU1, "p1").value(), "önceki not");
    // The failed save must leave only notes.md behind, with its earlier content.
    EXPECT_EQ(StorageTree::files_below(t.dir_of(kU1) / "patients/p1"),
              (std::vector<std::string>{"notes.md"}));  // no temporary file left behind
}

TEST(NoteCommands, AnswerTextNullOrRejection) {
    StorageTree t;
    testing::TestApp app;
    const auto& reg = command_registry();
    // The current user is set first, and only then is the key stored. The commands find the user
    // through this setting, not through an argument.
    ASSERT_TRUE(app.call(reg, "set_current_user", {{"userId", "u1"}}).ok);
    t.key(kU1);
    // A missing note answers null, not an empty string.
    EXPECT_EQ(app.call(reg, "note_read", {{"patientId", "p1"}}).value, nullptr);
    auto w = app.call(reg, "note_write", {{"patientId", "p1"}, {"text", "  x "}});
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.value, nullptr);
    EXPECT_EQ(app.call(reg, "note_read", {{"patientId", "p1"}}).value, "  x ");
    auto bad = app.call(reg, "note_read", {{"patientId", "a/b"}});
    EXPECT_FALSE(bad.ok);
    // A rejected command reports ok as false and carries the rejection text as its value.
    EXPECT_EQ(bad.value, "Hasta ID güvenlik ihlali");
}

}  // namespace
}  // namespace nuvak::notes

namespace nuvak::notes {
namespace {

// After the start, the interrupted note saves of every doctor's patients are swept in jobs of a
// bounded number of folders: the temporary file of a save begun before this process started goes,
// one begun since (a save beside the sweep) and the note itself stay, and a link to a folder
// elsewhere is not followed.
TEST(NoteSaveSweep, RemovesOnlyEarlierSavesInBoundedJobs) {
    StorageTree t;
    // Ten folders more than one step, so each doctor's folder list cannot be swept in a single
    // job.
    const int kPatients = static_cast<int>(kNoteSweepStep) + 10;
    // This name uses the current nanosecond clock value, taken after the process started, so the
    // sweep must treat it as a save begun since then. The "notes.tmp.1" files carry a far smaller
    // value.
    const auto since =
        fmt::format("notes.tmp.{}", std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    std::vector<fs::path> stale;
    for (const StorageTree::User doctor : {"u1", "u2"}) {
        for (int p = 0; p < kPatients; ++p) {
            // Folder names are zero-padded, p0000 through p{kPatients-1}, in the trees of two
            // doctors.
            const fs::path folder = t.dir_of(doctor) / "patients" / fmt::format("p{:04}", p);
            fs::create_directories(folder);
            stale.push_back(folder / "notes.tmp.1");
            std::ofstream(stale.back()) << "yarım";
        }
    }
    const fs::path p0 = t.dir_of("u1") / "patients" / "p0000";
    std::ofstream(p0 / since) << "sürüyor";
    std::ofstream(p0 / "notes.md") << "not";
    testing::TempDir elsewhere;
    std::ofstream(elsewhere.path() / "notes.tmp.1") << "başkası";
    // This link in u2's patients folder points outside the tree. The temporary file behind it must
    // survive, so the sweep does not follow the link.
    fs::create_directory_symlink(elsewhere.path(), t.dir_of("u2") / "patients" / "baglanti");

    asio::io_context jobs;
    start_note_save_sweep(jobs.get_executor());
    // run() returns once the sweep has stopped posting jobs. Its return value is the number of
    // handlers that ran.
    const auto ran = jobs.run();
    // 2 doctors and 2 × (kPatients + a link) entries, kNoteSweepStep at most per job.
    EXPECT_GE(ran, (2 + 2 * (kPatients + 1)) / kNoteSweepStep + 1);
    for (const auto& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::exists(p0 / since));
    EXPECT_TRUE(fs::exists(p0 / "notes.md"));
    EXPECT_TRUE(fs::exists(elsewhere.path() / "notes.tmp.1"));
}

}  // namespace
}  // namespace nuvak::notes
