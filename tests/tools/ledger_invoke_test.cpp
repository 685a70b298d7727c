// End-to-end: the wallet ledger through the headless runner, on a real keyring and a real file.
// The chain is hashed by Python and the file is inspected and tampered with by the sqlite3 shell,
// so neither side relies on this program's own hashing or reading.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/invoke_home.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::InvokeHome;
using testing::ScratchDir;

using InvokeLedger = InvokeHome;

// Three linked entries of one user, hashed the way the cloud does: sorted keys, compact, UTF-8.
constexpr const char* kMakeChain = R"py(
import hashlib, json
prev = "0" * 64
out = []
for i, (amount, note) in enumerate([(10000, None), (-150, "Açıklama\nsatır\u0001/\"\\"), (2500, "")], 1):
    content = {"id": f"e{i}", "userId": "u1", "kind": "topup", "amountMinor": amount,
               "source": "iban", "prevHash": prev, "createdAt": f"2024-01-31T08:05:0{i}.042Z"}
    if note is not None:
        content["note"] = note
    if i == 2:
        content["attachmentIds"] = []
        content["pricingVersion"] = 3
    text = json.dumps(content, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    digest = hashlib.sha256(text.encode("utf-8")).hexdigest()
    entry = dict(content, amountTry=0, balanceAfterMinor=amount, balanceAfterTry=0,
                 status="confirmed", hash=digest, signature="sig")
    out.append(entry)
    prev = digest
print(json.dumps(out))
)py";

// Runs a program to its end and answers its standard output.
std::string run_tool(const fs::path& home, const std::string& program,
                     std::vector<std::string> args) {
    // The tool's stderr goes to tool.stderr in the home, so a failure message can quote it.
    ChildProcess p({program, std::move(args), home, {}, {}, home / "tool.stderr", false});
    std::string out;
    while (auto line = p.read_line()) out += *line + "\n";
    auto code = p.wait_exit();
    // Any non-zero exit throws rather than answering partial output.
    if (code != 0)
        throw std::runtime_error(program + " failed: " + ScratchDir::read(home / "tool.stderr"));
    return out;
}

std::string sqlite(const fs::path& home, const fs::path& db, const std::string& sql) {
    // The SQL is passed as a single argument after the database path, so several statements run in
    // one call.
    return run_tool(home, "/usr/bin/sqlite3", {db.string(), sql});
}

TEST_F(InvokeLedger, ChainAppendedVerifiedTamperedAndArchived) {
    fs::path data = home_.path() / "veri";
    // The chain is made outside this program: three entries linked by prevHash, with the second
    // entry's note holding a newline, a control character, a slash, a quote and a backslash.
    json chain = json::parse(run_tool(home_.path(), "/usr/bin/python3", {"-c", kMakeChain}));
    auto app = testing::InvokeProcess(home_.path(), [&] {
        auto env = keyring_.env();
        // The data directory is given with spaces around it, yet ledger.db is expected inside
        // data, so those spaces are trimmed.
        env.emplace_back("NUVAK_DATA_DIR", "  " + data.string() + "  ");
        return env;
    }());

    // The mirror answers for the doctor signed in.
    ASSERT_EQ(app.call("set_current_user", {{"userId", "u1"}})["ok"], true);
    auto appended = app.call("ledger_append", {{"entries", chain}});
    ASSERT_EQ(appended["ok"], true) << appended;
    // The answer is the number of entries appended.
    EXPECT_EQ(appended["value"], 3);
    auto verified = app.call("ledger_verify");
    EXPECT_EQ(verified["value"], json::parse(R"({"valid":true,"totalEntries":3})")) << verified;

    const fs::path db = data / "ledger.db";
    // This checks schema version 1 and WAL journaling.
    EXPECT_EQ(sqlite(home_.path(), db, "PRAGMA user_version; PRAGMA journal_mode;"), "1\nwal\n");
    EXPECT_EQ(sqlite(home_.path(), db,
                     "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                     "'idx_ledger_%' ORDER BY name;"),
              "idx_ledger_created\nidx_ledger_seq\nidx_ledger_user_status\n");
    // The note is sealed in the file.
    EXPECT_EQ(sqlite(home_.path(), db,
                     "SELECT count(*) FROM ledger_entries WHERE instr(note_enc, "
                     "CAST('Açıklama' AS BLOB)) > 0;"),
              "0\n");

    // The stored amount is changed while the app is running, so e2's recomputed hash no longer
    // matches.
    sqlite(home_.path(), db, "UPDATE ledger_entries SET amount_minor = 1 WHERE id = 'e2';");
    verified = app.call("ledger_verify");
    // totalEntries is 2 here although three entries are stored, and the break is reported at e2.
    EXPECT_EQ(verified["value"],
              json::parse(R"({"valid":false,"totalEntries":2,"brokenAtEntryId":"e2",)"
                          R"("reason":"hash_mismatch"})"))
        << verified;

    auto listed = app.call("ledger_list", {{"userId", "u1"}});
    ASSERT_EQ(listed["ok"], true);
    // The awkward note survives sealing and opening unchanged.
    EXPECT_EQ(listed["value"][1]["note"], chain[1]["note"]);
    EXPECT_EQ(listed["value"][1]["amountTry"], 0);

    auto reset = app.call("ledger_reset");
    ASSERT_EQ(reset["ok"], true) << reset;
    // The reset answers the archive's path, which lies in the data directory with mode 0600 and
    // holds all three entries.
    fs::path archive = reset["value"].get<std::string>();
    EXPECT_EQ(archive.parent_path(), data);
    EXPECT_EQ(mode_of(archive), 0600u);
    auto saved = json::parse(ScratchDir::read(archive));
    EXPECT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[1]["note"], chain[1]["note"]);
    EXPECT_EQ(app.call("ledger_list")["value"], json::array());
    // After the reset the list is empty and there is no last-sync time.
    EXPECT_EQ(app.call("ledger_last_synced_at")["value"], nullptr);
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
    // No fallback line is logged, so the file was used throughout.
    EXPECT_EQ(log_count("in-memory fallback"), 0);
}

TEST_F(InvokeLedger, EntriesOutliveTheProcess) {
    auto entry = json::parse(R"({"id":"k1","userId":"u1","kind":"topup","amountMinor":5,
        "amountTry":0,"balanceAfterMinor":5,"balanceAfterTry":0,"status":"confirmed",
        "source":"iban","prevHash":"p","hash":"h","signature":"s","note":"kalıcı",
        "createdAt":"2024-01-31T08:05:09.042Z"})");
    {
        auto app = start();
        ASSERT_EQ(app.call("set_current_user", {{"userId", "u1"}})["ok"], true);
        // The first process appends and exits cleanly, so the entry has to come back from
        // ledger.db.
        EXPECT_EQ(app.call("ledger_append", {{"entries", {entry}}})["value"], 1);
        app.close_input();
        ASSERT_EQ(app.wait_exit(), 0);
    }
    EXPECT_TRUE(fs::exists(app_dir() / "ledger.db"));
    auto app = start();
    ASSERT_EQ(app.call("set_current_user", {{"userId", "u1"}})["ok"], true);
    auto listed = app.call("ledger_list");
    ASSERT_EQ(listed["value"].size(), 1u) << listed;
    EXPECT_EQ(listed["value"][0]["note"], "kalıcı");  // opened with the same device key
}

TEST_F(InvokeLedger, NoKeychainMeansAWorkingLedgerInMemory) {
    // A bus address where nothing listens: the device key cannot be had.
    auto app = testing::InvokeProcess(
        home_.path(),
        {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.path() / "no-bus").string()}});
    // The entry has no note, so nothing here needs sealing.
    auto entry = json::parse(R"({"id":"m1","userId":"u1","kind":"topup","amountMinor":5,
        "amountTry":0,"balanceAfterMinor":5,"balanceAfterTry":0,"status":"confirmed",
        "source":"iban","prevHash":"p","hash":"h","signature":"s",
        "createdAt":"2024-01-31T08:05:09.042Z"})");
    ASSERT_EQ(app.call("set_current_user", {{"userId", "u1"}})["ok"], true);
    EXPECT_EQ(app.call("ledger_append", {{"entries", {entry}}})["value"], 1);
    EXPECT_EQ(app.call("ledger_list")["value"].size(), 1u);
    auto reset = app.call("ledger_reset");
    ASSERT_EQ(reset["ok"], true) << reset;
    // Without a data directory the archive goes to the app directory.
    EXPECT_EQ(fs::path(reset["value"].get<std::string>()).parent_path(), app_dir());
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
    // The fallback is logged once, and no ledger.db is created.
    EXPECT_EQ(log_count("[ledger] keychain or path unavailable; in-memory fallback"), 1);
    EXPECT_FALSE(fs::exists(app_dir() / "ledger.db"));
}

TEST_F(InvokeLedger, DamagedFileFallsBackToMemoryAndIsLeftAlone) {
    // 4096 bytes of 'x' that sqlite refuses as a database.
    home_.write(".local/share/nuvak/ledger.db", std::string(4096, 'x'));
    auto app = start();
    ASSERT_EQ(app.call("set_current_user", {{"userId", "u1"}})["ok"], true);
    // The in-memory ledger starts empty and verifies as valid.
    EXPECT_EQ(app.call("ledger_verify")["value"],
              json::parse(R"({"valid":true,"totalEntries":0})"));
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(log_count("[ledger] open failed: sqlite: file is not a database; in-memory fallback"),
              1);
    // The damaged file is never rewritten or moved.
    EXPECT_EQ(ScratchDir::read(app_dir() / "ledger.db"), std::string(4096, 'x'));
}

}  // namespace
}  // namespace nuvak
