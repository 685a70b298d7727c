// The ledger database: opening, schema and migration, the file location, the start-up choice with
// its in-memory fallback, and the sealed columns.
#include "services/ledger/ledger_db.hpp"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "services/ledger/ledger_entries.hpp"
#include "support/key_env.hpp"
#include "support/ledger_fixture.hpp"
#include "support/temp_home.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::ledger_test_key;
using testing::ScopedEnv;
using testing::TempDir;

// Turns a failed open into an exception carrying the error's display text, so a test stops with
// the reason instead of dereferencing an empty result.
std::shared_ptr<LedgerDb> open_ok(const fs::path& path) {
    auto db = open_ledger_db(path.string(), ledger_test_key());
    if (!db) throw std::runtime_error(db.error().display());
    return *db;
}

// What a second, independent connection sees in the file.
struct FileFacts {
    // Starts at -1 so a value that was never read cannot pass for version 0 or 1.
    int user_version = -1;
    std::string journal_mode;
    std::set<std::string> indexes;
    bool has_table = false;
};

// Opens its own read-only connection, so the facts come from what reached the file rather than
// from the connection under test.
FileFacts inspect(const fs::path& path) {
    SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
    FileFacts f;
    f.user_version = db.execAndGet("PRAGMA user_version").getInt();
    f.journal_mode = db.execAndGet("PRAGMA journal_mode").getString();
    f.has_table = db.tableExists("ledger_entries");
    if (f.has_table) {
        SQLite::Statement st(db, "PRAGMA index_list(ledger_entries)");
        while (st.executeStep()) {
            std::string name = st.getColumn(1).getString();
            // Leaves out the indexes SQLite makes for the PRIMARY KEY, so only the named indexes
            // the schema creates are compared against kIndexes.
            if (!name.starts_with("sqlite_autoindex")) f.indexes.insert(name);
        }
    }
    return f;
}

// The exact set expected after a fresh create and after a migration; a missing or extra named
// index makes the comparison fail.
const std::set<std::string> kIndexes = {"idx_ledger_created", "idx_ledger_seq",
                                        "idx_ledger_user_status"};

TEST(LedgerDb, NewFileGetsTheSchemaAtVersionOneInWriteAheadMode) {
    TempDir dir;
    auto path = dir / "a" / "b" / "ledger.db";  // missing folders are created
    auto db = open_ok(path);
    auto f = inspect(path);
    EXPECT_EQ(f.user_version, 1);
    EXPECT_EQ(f.journal_mode, "wal");
    EXPECT_TRUE(f.has_table);
    EXPECT_EQ(f.indexes, kIndexes);
    // The path reported back is the same string that was passed in, nested folders included.
    EXPECT_EQ(db->path(), path.string());
    EXPECT_FALSE(db->in_memory());
    {
        auto conn = db->lock();
        EXPECT_EQ(conn->execAndGet("PRAGMA synchronous").getInt(), 1);  // NORMAL
        SQLite::Statement cols(*conn, "PRAGMA table_info(ledger_entries)");
        std::vector<std::string> names;
        while (cols.executeStep()) names.push_back(cols.getColumn(1).getString());
        // 25 is the column count, the same 25 columns the migration test writes by hand; checking
        // the first and last names also pins their order, id first and seq last.
        ASSERT_EQ(names.size(), 25u);
        EXPECT_EQ(names.front(), "id");
        EXPECT_EQ(names.back(), "seq");
    }
}

// Gives 0 when stat fails, which never equals 0600, so a -wal or -shm file that was never created
// fails the check instead of being skipped.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits that
    // st_mode also holds.
    return st.st_mode & 07777;
}

// The database and its -wal and -shm files are the user's alone, also when an earlier version
// left the database readable by others.
TEST(LedgerDb, FilesAreReadableByTheUserAlone) {
    TempDir dir;
    // Under umask 022 a new file would get 0644, so a 0600 result shows the open sets the mode
    // itself; the old mask is put back at the end.
    const mode_t old_mask = ::umask(022);
    const auto fresh = dir / "fresh" / "ledger.db";
    const auto earlier = dir / "earlier" / "ledger.db";
    // Dropping the connection closes the file before chmod widens it to 0644, which stands in for
    // a file an earlier version left readable by others.
    open_ok(earlier).reset();
    ::chmod(earlier.c_str(), 0644);
    for (const auto& path : {fresh, earlier}) {
        auto db = open_ok(path);
        {
            auto conn = db->lock();
            // The write makes sure the -wal and -shm files exist on disk before their modes are
            // read.
            conn->exec("CREATE TABLE probe(x); INSERT INTO probe VALUES (1)");
        }
        for (const char* suffix : {"", "-wal", "-shm"}) {
            auto file = fs::path(path.string() + suffix);
            EXPECT_EQ(mode_of(file), 0600u) << file;
        }
    }
    ::umask(old_mask);
}

TEST(LedgerDb, InMemoryDatabaseAnswersMemoryForTheJournalAndWorks) {
    // kMemoryPath asks for an in-memory database, which still receives the schema at version 1.
    auto db = open_ledger_db(std::string(kMemoryPath), ledger_test_key());
    ASSERT_TRUE(db) << db.error().display();
    EXPECT_TRUE((*db)->in_memory());
    {
        auto conn = (*db)->lock();
        // SQLite reports "memory" as the journal mode of an in-memory database, because
        // write-ahead mode is not available there.
        EXPECT_EQ(conn->execAndGet("PRAGMA journal_mode").getString(), "memory");
        EXPECT_EQ(conn->execAndGet("PRAGMA user_version").getInt(), 1);
    }
    // The result counts the appended entries, here the single entry e1.
    auto n = append_ledger_entries(**db, {testing::ledger_entry("e1")});
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1u);
}

TEST(LedgerDb, MigratesAFileAtVersionZeroThatAnEarlierRunLeftHalfDone) {
    TempDir dir;
    auto path = dir / "ledger.db";
    {
        // A batch that stopped after the table: no indexes, version still 0, one row kept.
        SQLite::Database raw(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The table is built by hand without indexes, and user_version keeps SQLite's default of
        // 0, as a batch that stopped part way would leave it.
        raw.exec(
            "CREATE TABLE ledger_entries (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, kind TEXT "
            "NOT NULL, amount_minor INTEGER NOT NULL, balance_after_minor INTEGER NOT NULL, "
            "status TEXT NOT NULL, source TEXT NOT NULL, prev_hash TEXT NOT NULL, hash TEXT NOT "
            "NULL, signature TEXT NOT NULL, note_enc BLOB, iban_reference_enc BLOB, admin_user_id "
            "TEXT, attachment_ids TEXT, app_id TEXT, action_id TEXT, pricing_version INTEGER, "
            "reverses_entry_id TEXT, refund_of_entry_id TEXT, confirmed_by TEXT, confirmed_at "
            "TEXT, expires_at TEXT, idempotency_key TEXT, created_at TEXT NOT NULL, seq INTEGER "
            "NOT NULL)");
        raw.exec(
            "INSERT INTO ledger_entries (id, user_id, kind, amount_minor, balance_after_minor, "
            "status, source, prev_hash, hash, signature, created_at, seq) VALUES ('old', 'u1', "
            "'topup', 5, 5, 'confirmed', 'iban', 'p', 'h', 's', 't', 1)");
    }
    // The open has to finish the migration on the existing table without failing and without
    // losing the row already stored.
    auto db = open_ok(path);
    auto f = inspect(path);
    EXPECT_EQ(f.user_version, 1);
    EXPECT_EQ(f.indexes, kIndexes);
    auto list = list_ledger_entries(*db, std::nullopt);
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].id, "old");
}

TEST(LedgerDb, OtherVersionsAreNeverMigrated) {
    TempDir dir;
    {
        // Version 1 whose table was dropped by hand: the batch does not run again.
        auto path = dir / "v1" / "ledger.db";
        // The first open writes the schema and sets version 1; the returned connection is
        // discarded at once, which closes it before the table is dropped.
        open_ok(path);
        {
            SQLite::Database raw(path.string(), SQLite::OPEN_READWRITE);
            raw.exec("DROP TABLE ledger_entries");
        }
        // At version 1 no schema step runs, so the missing table shows up only on use, as sqlite
        // errors from list and append.
        auto db = open_ok(path);
        EXPECT_FALSE(inspect(path).has_table);
        auto list = list_ledger_entries(*db, std::nullopt);
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error().display(), "sqlite: no such table: ledger_entries");
        auto n = append_ledger_entries(*db, {testing::ledger_entry("e1")});
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().display(), "sqlite: no such table: ledger_entries");
    }
    {
        // A newer version with a table of its own is used as it is.
        auto path = dir / "v2" / "ledger.db";
        fs::create_directories(path.parent_path());
        {
            SQLite::Database raw(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            raw.exec("CREATE TABLE something_else (x)");
            // A version above 1 is neither migrated nor refused, and the table of its own is left
            // as it is.
            raw.exec("PRAGMA user_version = 2");
        }
        auto db = open_ok(path);
        auto f = inspect(path);
        EXPECT_EQ(f.user_version, 2);
        EXPECT_FALSE(f.has_table);
    }
}

TEST(LedgerDb, OpenFailures) {
    TempDir dir;
    testing::write_file(dir / "plain", "x");
    // One parent component is a regular file, so creating the folders fails with the operating
    // system's "Not a directory" error, wrapped as an io error.
    auto under_file = open_ledger_db((dir / "plain" / "ledger.db").string(), ledger_test_key());
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().kind, LedgerError::Kind::Io);
    EXPECT_EQ(under_file.error().display(), "io: Not a directory (os error 20)");

    // 4096 bytes without a SQLite header, so SQLite itself refuses the file and the text comes
    // through with the sqlite prefix.
    testing::write_file(dir / "junk.db", std::string(4096, 'j'));
    auto junk = open_ledger_db((dir / "junk.db").string(), ledger_test_key());
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().display(), "sqlite: file is not a database");
}

TEST(LedgerDb, ErrorTexts) {
    EXPECT_EQ(LedgerError::sqlite("x").display(), "sqlite: x");
    EXPECT_EQ(LedgerError::io("y").display(), "io: y");
    // A crypto error keeps its own text after the "crypto: " prefix.
    EXPECT_EQ(LedgerError::crypto(crypto::CryptoError::invalid_data("blob too short")).display(),
              "crypto: Invalid data: blob too short");
    EXPECT_EQ(LedgerError::invalid_entry("z").display(), "invalid entry: z");
}

TEST(LedgerDb, FileLocation) {
    // The account lookup gives nothing, so the result depends only on the environment variables
    // set per case.
    auto no_account = []() -> std::optional<fs::path> { return std::nullopt; };
    struct Case {
        std::optional<std::string> data_dir;
        std::optional<std::string> home;
        std::optional<fs::path> expected;
    };
    // The cases show that NUVAK_DATA_DIR is trimmed of surrounding whitespace; a blank, empty,
    // unset or \xff\xfe value falls back to .local/share/nuvak under HOME, and an empty HOME
    // counts as no home.
    std::vector<Case> cases = {
        {"  /tmp/x  ", "/home/u", fs::path("/tmp/x/ledger.db")},
        {"\t/srv/nuvak\n", std::nullopt, fs::path("/srv/nuvak/ledger.db")},
        {"   ", "/home/u", fs::path("/home/u/.local/share/nuvak/ledger.db")},
        {"", "/home/u", fs::path("/home/u/.local/share/nuvak/ledger.db")},
        {std::nullopt, "/home/u", fs::path("/home/u/.local/share/nuvak/ledger.db")},
        {"\xff\xfe", "/home/u", fs::path("/home/u/.local/share/nuvak/ledger.db")},
        // No home folder: no path at all (no relative fallback).
        {std::nullopt, std::nullopt, std::nullopt},
        {"  ", "", std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("NUVAK_DATA_DIR", c.data_dir);
        env.set("HOME", c.home);
        // Unset in every case, so the expected fallback paths are built from HOME alone.
        env.set("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(ledger_db_path(no_account), c.expected) << c.data_dir.value_or("<unset>");
    }
}

// The start-up choice logs into this test's own log file.
class LedgerStartup : public testing::KeyEnv {
  protected:
    // Error lines of the ledger's target that carry `text`.
    long log_count(std::string_view text) const {
        std::istringstream in(log_text());
        long n = 0;
        // Each line adds 1 only when it holds the text, the [ERROR] level and the nuvak_lib]
        // target together; the bool converts to 0 or 1.
        for (std::string line; std::getline(in, line);)
            n += line.find(text) != std::string::npos &&
                 line.find("[ERROR]") != std::string::npos &&
                 line.find("nuvak_lib]") != std::string::npos;
        return n;
    }
};

TEST_F(LedgerStartup, FileIsUsedWhenPathAndKeyAreThere) {
    auto path = dir_ / "ledger.db";
    auto db = open_ledger_or_memory(path, ledger_test_key());
    ASSERT_TRUE(db);
    EXPECT_EQ((*db)->path(), path.string());
    // With both a path and a key present, the file is opened under the very key that was supplied.
    EXPECT_EQ((*db)->key(), ledger_test_key());
    EXPECT_EQ(log_count("in-memory fallback"), 0);
}

TEST_F(LedgerStartup, MissingPathOrKeyFallsBackToMemory) {
    auto path = dir_ / "ledger.db";
    std::vector<
        std::pair<std::optional<fs::path>, std::expected<crypto::SecretBytes, crypto::CryptoError>>>
        cases;
    // The three cases: no path, a keychain error instead of a key, and a 16-byte key the open
    // cannot use.
    cases.emplace_back(std::nullopt, ledger_test_key());
    cases.emplace_back(path, std::unexpected(crypto::CryptoError::keychain_unavailable("kapalı")));
    cases.emplace_back(path, crypto::SecretBytes(crypto::Bytes(16, 1)));  // not a usable key
    for (auto& [p, key] : cases) {
        auto db = open_ledger_or_memory(p, key);
        ASSERT_TRUE(db) << db.error().display();
        EXPECT_TRUE((*db)->in_memory());
        // Each fallback still has a key of full length, and it is never the supplied test key.
        EXPECT_EQ((*db)->key().size(), crypto::kKeyLen);
        EXPECT_NE((*db)->key(), ledger_test_key());
        auto n = append_ledger_entries(**db, {testing::ledger_entry("e1")});
        ASSERT_TRUE(n);
    }
    // Each of the three cases logs the same error line exactly once.
    EXPECT_EQ(log_count("[ledger] keychain or path unavailable; in-memory fallback"), 3);
    // Since the path never appears on disk, the fallback did not create the file.
    EXPECT_FALSE(fs::exists(path));  // nothing read from or written to the file
}

TEST_F(LedgerStartup, UnusableFileFallsBackToMemoryWithTheReason) {
    testing::write_file(dir_ / "plain", "x");
    testing::write_file(dir_ / "junk" / "ledger.db", std::string(4096, 'j'));
    struct Case {
        fs::path path;
        std::string line;
    };
    std::vector<Case> cases = {
        {dir_ / "plain" / "ledger.db",
         "[ledger] open failed: io: Not a directory (os error 20); in-memory fallback"},
        {dir_ / "junk" / "ledger.db",
         "[ledger] open failed: sqlite: file is not a database; in-memory fallback"},
    };
    for (const auto& c : cases) {
        // An io failure and a sqlite failure both fall back to memory, and the logged line quotes
        // the error's display text.
        auto db = open_ledger_or_memory(c.path, ledger_test_key());
        ASSERT_TRUE(db);
        EXPECT_TRUE((*db)->in_memory());
        EXPECT_NE((*db)->key(), ledger_test_key());
        EXPECT_EQ(log_count(c.line), 1) << log_text();
    }
    // The junk file is left byte for byte, so the fallback does not overwrite a file it could not
    // open.
    EXPECT_EQ(testing::read_file(dir_ / "junk" / "ledger.db"), std::string(4096, 'j'));
}

TEST(LedgerSealing, SealedTextsOpenOnlyUnderTheirKey) {
    // Two in-memory databases under different keys, so a blob sealed by one can be tried on the
    // other.
    auto db = *open_ledger_db(std::string(kMemoryPath), ledger_test_key(1));
    auto other = *open_ledger_db(std::string(kMemoryPath), ledger_test_key(2));

    // An absent text seals to an absent blob with success, and reading an absent column gives an
    // absent text, also with success.
    auto none = encrypt_optional_text(*db, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto empty_read = read_encrypted_text_column(*db, std::nullopt);
    ASSERT_TRUE(empty_read);
    EXPECT_FALSE(*empty_read);

    auto a = encrypt_optional_text(*db, std::string("IBAN açıklaması"));
    auto b = encrypt_optional_text(*db, std::string("IBAN açıklaması"));
    ASSERT_TRUE(a && *a && b && *b);
    EXPECT_NE(**a, **b);  // fresh nonce each time
    // Both blobs, though they differ, open to the same text under the key that sealed them.
    EXPECT_EQ(*read_encrypted_text_column(*db, *a), std::optional<std::string>("IBAN açıklaması"));
    EXPECT_EQ(*read_encrypted_text_column(*db, *b), std::optional<std::string>("IBAN açıklaması"));

    struct Case {
        crypto::Bytes blob;
        std::string error;
    };
    // A 31-byte blob is turned away as too short before any decryption, and a blob sealed under
    // the other key fails authentication.
    std::vector<Case> cases = {
        {crypto::Bytes(31, 0), "crypto: Invalid data: blob too short"},
        {**encrypt_optional_text(*other, std::string("x")),
         "crypto: Cipher error: authentication failed"},
    };
    for (const auto& c : cases) {
        auto r = read_encrypted_text_column(*db, c.blob);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.error);
    }
}

TEST(LedgerSealing, AttachmentIdsTravelAsACompactArray) {
    // Writes compact JSON with no spaces: an embedded quote is escaped and non-ASCII text is kept
    // as it is.
    EXPECT_EQ(write_attachment_ids({}), "[]");
    EXPECT_EQ(write_attachment_ids({"a", "b\"c", "ç"}), R"(["a","b\"c","ç"])");
    EXPECT_EQ(read_attachment_ids(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(read_attachment_ids("[]"), std::vector<std::string>{});
    // Anything that is not exactly a JSON array of strings, including empty input, an object, a
    // number element, a null element, a bare string or text after the array, reads as nullopt.
    for (std::string_view bad :
         {"", "not json", "{}", "[1]", R"(["a",null])", "\"a\"", "[\"a\"] x"})
        EXPECT_EQ(read_attachment_ids(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace nuvak
