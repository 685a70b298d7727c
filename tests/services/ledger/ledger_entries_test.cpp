// Wallet entries: the record's JSON forms, and append, status update, listing, reset, balance and
// the newest mirrored entry on a real database file.
#include "services/ledger/ledger_entries.hpp"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/key_env.hpp"
#include "support/ledger_fixture.hpp"
#include "support/temp_dir.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::ledger_entry;
using testing::TempDir;

// Builds a valid entry record with no optional members. amountTry (999) and balanceAfterTry (0)
// deliberately disagree with the minor amounts (12345 and -150), so a test can tell whether the
// reader copies them or derives them.
json entry_json(const std::string& id) {
    return json::parse(R"({"id":")" + id + R"(","userId":"u1","kind":"topup","amountMinor":12345,
        "amountTry":999,"balanceAfterMinor":-150,"balanceAfterTry":0,"status":"pending",
        "source":"iban","prevHash":"p","hash":"h","signature":"s",
        "createdAt":"2024-01-31T08:05:09.042Z"})");
}

// Each test gets a fresh temporary folder holding an encrypted ledger database file opened with
// the test key. Dereferencing the result of open_ledger_db assumes the open succeeded. The helpers
// turn error results into exceptions carrying the display text, so any failure aborts the test
// with its cause.
class Ledger : public ::testing::Test {
  protected:
    TempDir dir;
    std::shared_ptr<LedgerDb> db =
        *open_ledger_db((dir / "ledger.db").string(), testing::ledger_test_key());

    // Lists all entries, or one user's entries when a user is given, in stored order.
    std::vector<LedgerEntry> list(std::optional<std::string> user = std::nullopt) {
        auto r = list_ledger_entries(*db, user);
        if (!r) throw std::runtime_error(r.error().display());
        return *r;
    }
    // Reduces the listing to ids, keeping listing order, so tests can compare it with the order of
    // the appends.
    std::vector<std::string> ids(std::optional<std::string> user = std::nullopt) {
        std::vector<std::string> out;
        for (const auto& e : list(user)) out.push_back(e.id);
        return out;
    }
    // Reads the id and stored position pairs straight from the table under the connection lock,
    // bypassing list_ledger_entries, so tests can check the seq values themselves.
    std::vector<std::pair<std::string, std::int64_t>> seqs() {
        auto conn = db->lock();
        SQLite::Statement st(*conn, "SELECT id, seq FROM ledger_entries ORDER BY seq");
        std::vector<std::pair<std::string, std::int64_t>> out;
        while (st.executeStep())
            out.emplace_back(st.getColumn(0).getString(), st.getColumn(1).getInt64());
        return out;
    }
    // Runs raw SQL on the locked connection; the listing test uses it to damage rows inside a
    // savepoint.
    void sql(const std::string& statement) {
        auto conn = db->lock();
        conn->exec(statement);
    }
    // Returns the count of entries newly stored by the call, which can be fewer than the entries
    // passed in.
    std::uint64_t append(std::vector<LedgerEntry> entries) {
        auto r = append_ledger_entries(*db, entries);
        if (!r) throw std::runtime_error(r.error().display());
        return *r;
    }
};

// Checks that from_json keeps only the minor-unit amounts and to_json recomputes the whole-unit
// ones. For example, 12345 / 100 gives 123, and -150 / 100 gives -1 rather than -2. The full dump
// also fixes the key order and shows that optional members that were never set are left out.
TEST(LedgerEntryJson, ReaderTakesTheRecordAndDropsTheComputedAmounts) {
    auto e = LedgerEntry::from_json(entry_json("e1"));
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->amount_minor, 12345);
    EXPECT_EQ(e->balance_after_minor, -150);
    auto out = e->to_json();
    EXPECT_EQ(out["amountTry"], 123);       // never the 999 that came in
    EXPECT_EQ(out["balanceAfterTry"], -1);  // truncated toward zero
    EXPECT_EQ(
        out.dump(),
        R"({"id":"e1","userId":"u1","kind":"topup","amountMinor":12345,"amountTry":123,)"
        R"("balanceAfterMinor":-150,"balanceAfterTry":-1,"status":"pending","source":"iban",)"
        R"("prevHash":"p","hash":"h","signature":"s","createdAt":"2024-01-31T08:05:09.042Z"})");
}

// Most keys are assigned after the required ones, and createdAt is reassigned, so the input order
// differs from the record order. The output order is still fixed by the record, with createdAt
// last. The empty note and the empty attachment array are still written because they are present.
// The unknown key never reaches the output.
TEST(LedgerEntryJson, EveryMemberInTheRecordOrder) {
    json in = entry_json("e1");
    in["createdAt"] = "c";  // keys arrive in any order
    in["note"] = "";
    in["adminUserId"] = "ad";
    in["ibanReference"] = "TR1";
    in["attachmentIds"] = json::array();
    in["appId"] = "ap";
    in["actionId"] = "ac";
    in["pricingVersion"] = 3;
    in["reversesEntryId"] = "rv";
    in["refundOfEntryId"] = "rf";
    in["confirmedBy"] = "cb";
    in["confirmedAt"] = "ca";
    in["expiresAt"] = "ex";
    in["idempotencyKey"] = "ik";
    in["unknownKey"] = {1, 2};  // ignored
    auto e = LedgerEntry::from_json(in);
    ASSERT_TRUE(e) << e.error();
    std::vector<std::string> keys;
    auto out = e->to_json();
    for (const auto& [k, _] : out.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                              "userId",
                                              "kind",
                                              "amountMinor",
                                              "amountTry",
                                              "balanceAfterMinor",
                                              "balanceAfterTry",
                                              "status",
                                              "source",
                                              "prevHash",
                                              "hash",
                                              "signature",
                                              "note",
                                              "adminUserId",
                                              "ibanReference",
                                              "attachmentIds",
                                              "appId",
                                              "actionId",
                                              "pricingVersion",
                                              "reversesEntryId",
                                              "refundOfEntryId",
                                              "confirmedBy",
                                              "confirmedAt",
                                              "expiresAt",
                                              "idempotencyKey",
                                              "createdAt"}));
}

// An entry with every member set reads back to the same bytes: values, order and the derived
// whole-unit amounts (an archive written today reads as one written before).
TEST(LedgerEntryJson, EveryMemberRoundTripsToTheSameBytes) {
    // This covers a negative amount (-250 / 100 = -2), a non-ASCII note and a negative pricing
    // version. The note must come back as raw UTF-8, not as escapes, for the byte comparison at
    // the end to hold.
    const std::string text =
        R"({"id":"e9","userId":"u1","kind":"refund","amountMinor":-250,"amountTry":-2,)"
        R"("balanceAfterMinor":1999,"balanceAfterTry":19,"status":"confirmed","source":"admin",)"
        R"("prevHash":"p9","hash":"h9","signature":"s9","note":"İade — çift ödeme",)"
        R"("adminUserId":"ad1","ibanReference":"TR00 0001","attachmentIds":["f1","f2"],)"
        R"("appId":"ap","actionId":"ac","pricingVersion":-3,"reversesEntryId":"e7",)"
        R"("refundOfEntryId":"e8","confirmedBy":"cb","confirmedAt":"2024-02-01T00:00:00Z",)"
        R"("expiresAt":"2024-03-01T00:00:00Z","idempotencyKey":"ik-9",)"
        R"("createdAt":"2024-01-31T08:05:09.042Z"})";
    auto e = LedgerEntry::from_json(json::parse(text));
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->attachment_ids, (std::vector<std::string>{"f1", "f2"}));
    EXPECT_EQ(e->pricing_version, -3);
    EXPECT_EQ(e->to_json().dump(), text);
    // A second pass compares whole records instead of text, so the record's equality must see
    // every member that survives the round trip.
    auto again = LedgerEntry::from_json(json::parse(e->to_json().dump()));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *e);
}

// Each case changes or removes one key of an otherwise valid entry and expects that exact message.
// Both 1e2 and 12.0 are refused as floating point even though their values are whole. 2^63 lies
// past the i64 range, so it is reported as an invalid value, not an invalid type.
TEST(LedgerEntryJson, ReaderRefusals) {
    struct Case {
        std::string key;
        json value;  // a null json erases the key
        std::string error;
    };
    std::vector<Case> cases = {
        {"userId", nullptr, "missing field `userId`"},
        {"amountTry", nullptr, "missing field `amountTry`"},
        {"createdAt", nullptr, "missing field `createdAt`"},
        {"amountTry", json::parse("12.5"), "invalid type: floating point `12.5`, expected i64"},
        {"amountMinor", json::parse("1e2"), "invalid type: floating point `100.0`, expected i64"},
        {"amountMinor", json::parse("12.0"), "invalid type: floating point `12.0`, expected i64"},
        {"amountMinor", json::parse("9223372036854775808"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"balanceAfterMinor", "5", "invalid type: string \"5\", expected i64"},
        {"pricingVersion", json::parse("3.5"), "invalid type: floating point `3.5`, expected i64"},
        {"attachmentIds", json::parse("[1]"), "invalid type: integer `1`, expected a string"},
        {"note", 5, "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        json in = entry_json("e1");
        // A null value here means "remove the key", so an explicit JSON null cannot be tested
        // through this table. The block further down covers that case.
        if (c.value.is_null())
            in.erase(c.key);
        else
            in[c.key] = c.value;
        auto e = LedgerEntry::from_json(in);
        ASSERT_FALSE(e) << c.key;
        EXPECT_EQ(e.error(), c.error) << c.key;
    }
    // A value that is not an object is refused as a whole before any member is read.
    auto not_object = LedgerEntry::from_json(json::array());
    ASSERT_FALSE(not_object);
    EXPECT_EQ(not_object.error(), "invalid type: sequence, expected struct LedgerEntry");

    // An explicit null for an optional member reads as absent and is not written back out, unlike
    // the required members, whose absence is an error.
    json nulls = entry_json("e1");
    nulls["pricingVersion"] = nullptr;
    nulls["note"] = nullptr;
    auto e = LedgerEntry::from_json(nulls);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->pricing_version);
    EXPECT_FALSE(e->to_json().contains("pricingVersion"));
    EXPECT_FALSE(e->to_json().contains("note"));
}

// minor_to_try divides by 100 and truncates toward zero, so -99 gives 0 and -150 gives -1. The two
// extremes show that the division cannot overflow at either end of the int64 range.
TEST(LedgerEntryJson, AmountsInWholeUnitsTruncateTowardZero) {
    std::vector<std::pair<std::int64_t, std::int64_t>> cases = {{-150, -1},
                                                                {199, 1},
                                                                {99, 0},
                                                                {-99, 0},
                                                                {0, 0},
                                                                {12345, 123},
                                                                {INT64_MIN, INT64_MIN / 100},
                                                                {INT64_MAX, INT64_MAX / 100}};
    for (auto [minor, whole] : cases) EXPECT_EQ(minor_to_try(minor), whole) << minor;
}

// Positions start at 1 in append order.
TEST_F(Ledger, AppendStoresNewEntriesWithTheirPositions) {
    EXPECT_EQ(append({ledger_entry("A"), ledger_entry("B"), ledger_entry("C")}), 3u);
    EXPECT_EQ(seqs(),
              (std::vector<std::pair<std::string, std::int64_t>>{{"A", 1}, {"B", 2}, {"C", 3}}));
    // B is skipped but keeps its position: D is base 4 + position 1.
    EXPECT_EQ(append({ledger_entry("B"), ledger_entry("D")}), 1u);
    // Position 4 is left unused because the skipped B still took a slot, which puts D at 5.
    EXPECT_EQ(seqs().back(), (std::pair<std::string, std::int64_t>{"D", 5}));
    // The same new id twice in one call is stored once, at its first position.
    EXPECT_EQ(append({ledger_entry("E", "u1", 1), ledger_entry("E", "u1", 2)}), 1u);
    // The amount of the first copy of E (1) is the one stored, not the second copy's 2.
    EXPECT_EQ(list().back().amount_minor, 1);
    // An empty batch stores nothing and succeeds with a count of zero.
    EXPECT_EQ(append({}), 0u);
}

// The injected sealer fails on its second call, after the first entry's note has already been
// sealed. Neither entry may remain, only the earlier A.
TEST_F(Ledger, AppendIsAllOrNothing) {
    append({ledger_entry("A")});
    auto second = ledger_entry("C");
    second.note = "ikinci";
    int calls = 0;
    // Wraps crypto::encrypt_app_blob, counting calls through the captured reference and returning
    // a cipher error on the second one.
    TextSealer failing_second =
        [&calls](std::span<const std::uint8_t> key,
                 std::string_view text) -> std::expected<crypto::Bytes, crypto::CryptoError> {
        if (++calls == 2) return std::unexpected(crypto::CryptoError::cipher("sealing refused"));
        return crypto::encrypt_app_blob(key, text);
    };
    auto first = ledger_entry("B");
    first.note = "birinci";
    auto r = append_ledger_entries(*db, {first, second}, failing_second);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "crypto: Cipher error: sealing refused");
    EXPECT_EQ(ids(), std::vector<std::string>{"A"});
    // The connection is usable afterwards: the transaction was rolled back, not left open.
    EXPECT_EQ(append({first, second}), 2u);
    // A=1, B=2, C=3: the failed attempt used up no positions, so the retry numbers exactly as if
    // it had never happened.
    EXPECT_EQ(seqs().back().second, 3);
}

// The three entries must stay distinct after storage. An empty note and an empty attachment list
// must read back as present but empty, not as absent, and the bare entry must have neither.
TEST_F(Ledger, OptionalMembersRoundTripAsGiven) {
    auto full = ledger_entry("full");
    full.note = "Not: çalışma\nsatırı";
    full.iban_reference = "TR00 0001";
    full.attachment_ids = std::vector<std::string>{"x", "y"};
    full.admin_user_id = "ad";
    full.app_id = "ap";
    full.action_id = "ac";
    full.pricing_version = -3;
    full.reverses_entry_id = "rv";
    full.refund_of_entry_id = "rf";
    full.confirmed_by = "cb";
    full.confirmed_at = "ca";
    full.expires_at = "ex";
    full.idempotency_key = "ik";
    auto empty = ledger_entry("empty");
    empty.note = "";
    empty.attachment_ids = std::vector<std::string>{};
    auto bare = ledger_entry("bare");
    append({full, empty, bare});
    EXPECT_EQ(list(), (std::vector<LedgerEntry>{full, empty, bare}));

    // Inspects the raw columns. Attachment ids are stored as JSON text, or SQL NULL when absent.
    // The note is stored as an encrypted blob even when empty, and as NULL only when absent.
    auto conn = db->lock();
    SQLite::Statement st(*conn,
                         "SELECT attachment_ids, typeof(note_enc), note_enc FROM ledger_entries "
                         "ORDER BY seq");
    std::vector<std::string> attachments, note_types;
    while (st.executeStep()) {
        attachments.push_back(st.getColumn(0).isNull() ? "NULL" : st.getColumn(0).getString());
        note_types.push_back(st.getColumn(1).getString());
        // The note is never stored in clear.
        if (!st.getColumn(2).isNull()) {
            EXPECT_EQ(st.getColumn(2).getString().find("çalışma"), std::string::npos);
        }
    }
    EXPECT_EQ(attachments, (std::vector<std::string>{R"(["x","y"])", "[]", "NULL"}));
    EXPECT_EQ(note_types, (std::vector<std::string>{"blob", "blob", "null"}));
}

// The listing keeps append order. The user filter is an exact match, so an empty user id selects
// only entries whose user id is empty, and an unknown user gives an empty list.
TEST_F(Ledger, ListingFiltersByUserAndFailsWhole) {
    append({ledger_entry("a1", "u1"), ledger_entry("b1", "u2"), ledger_entry("a2", "u1"),
            ledger_entry("x", "")});
    EXPECT_EQ(ids(), (std::vector<std::string>{"a1", "b1", "a2", "x"}));
    EXPECT_EQ(ids("u1"), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(ids(""), std::vector<std::string>{"x"});  // an empty id filters like any other
    EXPECT_EQ(ids("nobody"), std::vector<std::string>{});

    struct Case {
        std::string damage;
        std::string error;
    };
    std::vector<Case> cases = {
        {"UPDATE ledger_entries SET amount_minor = 'abc' WHERE id = 'b1'",
         "sqlite: invalid column type Text at index: 3, name: amount_minor"},
        {"UPDATE ledger_entries SET pricing_version = 1.5 WHERE id = 'b1'",
         "sqlite: invalid column type Real at index: 16, name: pricing_version"},
        {"UPDATE ledger_entries SET kind = x'00ff' WHERE id = 'b1'",
         "sqlite: invalid column type Blob at index: 2, name: kind"},
        {"UPDATE ledger_entries SET note_enc = x'0102' WHERE id = 'b1'",
         "crypto: Invalid data: blob too short"},
        {"UPDATE ledger_entries SET source = CAST(x'c328' AS TEXT) WHERE id = 'b1'",
         "sqlite: invalid UTF-8 text at index: 6, name: source"},
    };
    // Each damage runs inside a savepoint. Listing all users must fail with the damaged row's
    // error, naming the column index, the type or decryption problem, and the column. Rolling back
    // to the savepoint restores the row before the next case.
    for (const auto& c : cases) {
        sql("SAVEPOINT damage");
        sql(c.damage);
        auto r = list_ledger_entries(*db, std::nullopt);
        ASSERT_FALSE(r) << c.damage;
        EXPECT_EQ(r.error().display(), c.error);
        EXPECT_TRUE(list_ledger_entries(*db, "u1"));  // the damaged row is not among these
        sql("ROLLBACK TO damage");
        sql("RELEASE damage");
    }
    // Attachment ids that are not an array of strings read as none, without an error.
    sql("UPDATE ledger_entries SET attachment_ids = 'not json' WHERE id = 'a1'");
    // a1 is the first entry of u1 in stored order, so this is the row damaged just above.
    EXPECT_FALSE(list("u1")[0].attachment_ids);
}

// The update is matched by both id and user id, and it writes only status, balance after,
// confirmed by and confirmed at. Every other stored value, including the encrypted note, is left
// alone.
TEST_F(Ledger, StatusUpdateChangesOnlyItsFourColumns) {
    auto e = ledger_entry("e1");
    e.status = "pending";
    e.confirmed_by = "admin-1";
    e.note = "kalır";
    append({e});

    // An entry of that id but another user's changes nothing.
    auto foreign = ledger_entry("e1", "someone-else", 777);
    foreign.status = "reversed";
    // A call that matches no row still reports success.
    ASSERT_TRUE(update_ledger_status(*db, foreign));
    EXPECT_EQ(list()[0].status, "pending");

    auto update = ledger_entry("e1", "u1", 777);  // only six values are used
    update.status = "confirmed";
    update.balance_after_minor = 4200;
    update.confirmed_at = "2024-02-01T00:00:00Z";
    ASSERT_TRUE(update_ledger_status(*db, update));
    auto stored = list()[0];
    EXPECT_EQ(stored.status, "confirmed");
    EXPECT_EQ(stored.balance_after_minor, 4200);
    EXPECT_EQ(stored.confirmed_by, std::nullopt);  // absent clears the column
    EXPECT_EQ(stored.confirmed_at, std::optional<std::string>("2024-02-01T00:00:00Z"));
    EXPECT_EQ(stored.user_id, "u1");
    // The stored amount is still the 10000 from the first append, not the 777 carried by the
    // update.
    EXPECT_EQ(stored.amount_minor, 10000);
    EXPECT_EQ(stored.note, std::optional<std::string>("kalır"));

    auto before = list();
    // An unknown id succeeds and leaves every row as it was.
    ASSERT_TRUE(update_ledger_status(*db, ledger_entry("unknown")));
    EXPECT_EQ(list(), before);
}

// The balance sums amount_minor over the user's entries whose status is exactly "confirmed". The
// match is case-sensitive, so "Confirmed" is excluded. Here 1000 - 250 = 750, with the pending 500
// and the 70 left out, and u2's 9 counted only for u2.
TEST_F(Ledger, BalanceCountsOnlyConfirmedEntriesOfTheUser) {
    auto pending = ledger_entry("p", "u1", 500);
    pending.status = "pending";
    auto other_case = ledger_entry("c", "u1", 70);
    other_case.status = "Confirmed";
    append({ledger_entry("a", "u1", 1000), ledger_entry("b", "u1", -250), pending, other_case,
            ledger_entry("x", "u2", 9)});
    EXPECT_EQ(*ledger_balance(*db, "u1"), 750);
    EXPECT_EQ(*ledger_balance(*db, "u2"), 9);
    auto only_pending = ledger_entry("q", "u3", 5);
    only_pending.status = "pending";
    append({only_pending});
    // A user with only pending entries, or no entries at all, gets 0 rather than an error.
    EXPECT_EQ(*ledger_balance(*db, "u3"), 0);
    EXPECT_EQ(*ledger_balance(*db, "nobody"), 0);
}

// Gives the created_at of the entry with the highest position, either over all users or for one
// user. It is absent when nothing matches.
TEST_F(Ledger, LastSyncedAtOverAllUsersOrOne) {
    EXPECT_EQ(*ledger_last_synced_at(*db, std::nullopt), std::nullopt);
    auto a = ledger_entry("a", "u1");
    a.created_at = "2024-03-01T00:00:00Z";
    auto b = ledger_entry("b", "u2");
    b.created_at = "2024-01-01T00:00:00Z";  // newer seq, older time: the seq decides
    append({a, b});
    EXPECT_EQ(*ledger_last_synced_at(*db, std::nullopt),
              std::optional<std::string>("2024-01-01T00:00:00Z"));
    EXPECT_EQ(*ledger_last_synced_at(*db, "u1"),
              std::optional<std::string>("2024-03-01T00:00:00Z"));
    EXPECT_EQ(*ledger_last_synced_at(*db, "u3"), std::nullopt);
}

// Returns the permission bits of a path, such as 0600, for the archive checks.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Resetting an empty ledger returns no path and writes no archive file.
TEST_F(Ledger, ResetArchivesInClearThenEmptiesTheTable) {
    EXPECT_EQ(*reset_ledger(*db), std::nullopt);  // empty: no file
    for (const auto& f : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(f.path().filename().string().starts_with("cuzdan-arsiv")) << f.path();

    auto e = ledger_entry("e1");
    e.note = "açık not";
    e.iban_reference = "TR12";
    append({e, ledger_entry("e2", "u2")});
    auto now = std::chrono::system_clock::now();
    // For a ledger backed by a file, the archive is written next to the database. The folder
    // passed last goes unused, as the parent-path check below confirms.
    auto archive = reset_ledger(*db, now, dir / "unused");
    ASSERT_TRUE(archive) << archive.error().display();
    ASSERT_TRUE(*archive);
    EXPECT_EQ((*archive)->parent_path(), dir.path());
    EXPECT_EQ((*archive)->filename(), ledger_archive_name(now));
    EXPECT_EQ(mode_of(**archive), 0600u);
    auto text = testing::read_file(**archive);
    // The archive is a two-space pretty-printed array of each entry's JSON in position order. The
    // note is written in clear, not sealed.
    ordered_json expected = ordered_json::array({e.to_json(), ledger_entry("e2", "u2").to_json()});
    EXPECT_EQ(text, expected.dump(2));
    EXPECT_NE(text.find("\"note\": \"açık not\""), std::string::npos);
    EXPECT_TRUE(list().empty());

    // Numbering starts again after a reset.
    append({ledger_entry("n")});
    // After the table is emptied, the next entry is numbered from 1 again.
    EXPECT_EQ(seqs(), (std::vector<std::pair<std::string, std::int64_t>>{{"n", 1}}));
}

// Three resets with the same timestamp produce the same base name. The second and third archives
// get -2 and -3 suffixes, so no archive overwrites another.
TEST_F(Ledger, ResetsInTheSameSecondKeepEveryArchive) {
    auto now = std::chrono::system_clock::now();
    std::vector<fs::path> archives;
    for (int i = 0; i < 3; ++i) {
        append({ledger_entry("e" + std::to_string(i))});
        auto a = reset_ledger(*db, now, dir / "unused");
        ASSERT_TRUE(a && *a);
        archives.push_back(**a);
    }
    std::string stem = ledger_archive_name(now);
    // Drops the five characters of ".json" to leave the stem that the suffixes attach to.
    stem.resize(stem.size() - 5);
    EXPECT_EQ(archives, (std::vector<fs::path>{dir / (stem + ".json"), dir / (stem + "-2.json"),
                                               dir / (stem + "-3.json")}));
    // Each archive holds the single entry appended just before its reset.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(testing::read_file(archives[i]).find("\"e" + std::to_string(i) + "\""),
                  std::string::npos);
}

// The archive name is built from the local time in the TZ set here: a fixed prefix, the date, then
// hours, minutes and seconds with no separators.
TEST(LedgerReset, ArchiveNameIsLocalTime) {
    ::setenv("TZ", "Europe/Istanbul", 1);
    ::tzset();
    // 2024-01-31T08:05:09Z is 11:05:09 in Istanbul.
    auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1706688309));
    EXPECT_EQ(ledger_archive_name(t), "cuzdan-arsiv-2024-01-31-110509.json");
}

// An in-memory ledger has no database folder, so the archive goes into the folder passed in. When
// that folder cannot be made, the reset fails and the rows are kept.
TEST(LedgerReset, InMemoryLedgerArchivesIntoTheGivenFolderAndKeepsRowsWhenItCannot) {
    TempDir dir;
    auto db = *open_ledger_db(std::string(kMemoryPath), testing::ledger_test_key());
    ASSERT_TRUE(append_ledger_entries(*db, {ledger_entry("e1")}));
    testing::write_file(dir / "file", "x");

    // The target folder would sit beneath a regular file, so creating it fails with the OS error,
    // and the single row must survive.
    auto failed = reset_ledger(*db, std::chrono::system_clock::now(), dir / "file" / "sub");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "invalid entry: Not a directory (os error 20)");
    EXPECT_EQ(list_ledger_entries(*db, std::nullopt)->size(), 1u);

    // dir/app does not exist yet, so the reset creates it and writes the archive there with mode
    // 0600.
    auto archive = reset_ledger(*db, std::chrono::system_clock::now(), dir / "app");
    ASSERT_TRUE(archive && *archive);
    EXPECT_EQ((*archive)->parent_path(), dir / "app");
    EXPECT_EQ(mode_of(**archive), 0600u);
    EXPECT_TRUE(list_ledger_entries(*db, std::nullopt)->empty());
}

}  // namespace
}  // namespace nuvak
