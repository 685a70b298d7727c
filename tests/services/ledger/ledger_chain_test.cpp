// The hash chain: the canonical text and digest against values computed outside this program,
// and the walk over a real database: every kind of tampering names the first broken entry.
#include "services/ledger/ledger_chain.hpp"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "support/ledger_fixture.hpp"
#include "support/temp_dir.hpp"

namespace nuvak {
namespace {

using testing::ledger_chain;
using testing::ledger_entry;
using testing::TempDir;

// The prev_hash of the first entry in every chain: 64 zero hex digits.
const std::string kZeros(64, '0');

// Only the required members are set; the optional ones stay unset and are left out of the
// canonical text.
ChainContent known_entry() {
    ChainContent c;
    c.id = "e1";
    c.user_id = "u1";
    c.kind = "topup";
    c.amount_minor = 10000;
    c.source = "iban";
    c.prev_hash = kZeros;
    c.created_at = "2024-01-31T08:05:09.042Z";
    return c;
}

// Expected digests were computed with Node's crypto module over the texts below.
TEST(LedgerCanonical, KnownAnswers) {
    auto plain = known_entry();
    // Keys are sorted, there are no spaces, and unset members do not appear at all.
    EXPECT_EQ(canonical_text(plain),
              R"({"amountMinor":10000,"createdAt":"2024-01-31T08:05:09.042Z","id":"e1",)"
              R"("kind":"topup","prevHash":")" +
                  kZeros + R"(","source":"iban","userId":"u1"})");
    EXPECT_EQ(entry_hash(plain),
              "a7e9f7614b12e4b20028a7b2814555588dc6901109ca7f790ef30f6494a93d45");

    auto escaped = known_entry();
    escaped.amount_minor = -150;
    escaped.attachment_ids = std::vector<std::string>{};
    escaped.pricing_version = 3;
    escaped.note = std::string("Açıklama\nsatır\x01/\x7f\"\\");
    EXPECT_EQ(
        canonical_text(escaped),
        "{\"amountMinor\":-150,\"attachmentIds\":[],\"createdAt\":\"2024-01-31T08:05:09."
        "042Z\",\"id\":\"e1\",\"kind\":\"topup\",\"note\":\"Açıklama\\nsatır\\u0001/\x7f\\\"\\\\"
        "\",\"prevHash\":\"" +
            kZeros + "\",\"pricingVersion\":3,\"source\":\"iban\",\"userId\":\"u1\"}");
    EXPECT_EQ(entry_hash(escaped),
              "e3c085c7478e565730a0c0e18eac6db24ad261d6b74a65057574a659e0795c6f");
}

TEST(LedgerCanonical, EveryMemberInByteOrderAndEscapes) {
    // Every optional member is set. Keys come out in the byte order of their names, so adminUserId
    // precedes amountMinor, and a version of 0 is still written.
    auto c = known_entry();
    c.action_id = "ac";
    c.admin_user_id = "ad";
    c.app_id = "ap";
    c.attachment_ids = std::vector<std::string>{"z", "a"};  // stored order, not sorted
    c.expires_at = "ex";
    c.iban_reference = "TR\t1";
    c.idempotency_key = "ik";
    c.note = "\b\f\r\x1f";
    c.pricing_version = 0;
    c.refund_of_entry_id = "rf";
    c.reverses_entry_id = "rv";
    EXPECT_EQ(canonical_text(c),
              R"({"actionId":"ac","adminUserId":"ad","amountMinor":10000,"appId":"ap",)"
              R"("attachmentIds":["z","a"],"createdAt":"2024-01-31T08:05:09.042Z",)"
              R"("expiresAt":"ex","ibanReference":"TR\t1","id":"e1","idempotencyKey":"ik",)"
              R"("kind":"topup","note":"\b\f\r\u001f","prevHash":")" +
                  kZeros +
                  R"(","pricingVersion":0,"refundOfEntryId":"rf","reversesEntryId":"rv",)"
                  R"("source":"iban","userId":"u1"})");

    // An empty note is a member; no note is none.
    auto empty_note = known_entry();
    empty_note.note = "";
    EXPECT_NE(entry_hash(empty_note), entry_hash(known_entry()));
    EXPECT_NE(canonical_text(empty_note).find(R"("note":"")"), std::string::npos);
}

// The text or the error, whichever the writer gives.
std::string text_or_error(const std::function<std::string()>& write) {
    // The "text " and "error " prefixes keep a success and a failure from ever comparing equal, so
    // both writers must agree on the outcome as well as the bytes.
    try {
        return "text " + write();
    } catch (const json::exception& e) {
        return std::string("error ") + e.what();
    }
}

// canonical_text is compared with canonical_text_through_library for every case, including strings
// that are not valid UTF-8, where both must throw.
TEST(LedgerCanonical, SameBytesAsTheLibraryDump) {
    std::string every_control;
    // All 32 control bytes, 0x00 through 0x1f.
    for (int b = 0; b < 0x20; ++b) every_control += static_cast<char>(b);
    const std::vector<std::pair<std::string, std::string>> strings = {
        {"empty", ""},
        {"plain", "topup"},
        {"every control character", every_control},
        {"nul inside", std::string("a\0b", 3)},
        {"quotes and backslashes", R"(\"q\" \\ \u0041 "end\)"},
        {"slash and DEL", "a/b\x7f"},
        {"Turkish letters", "ğüşıöç ĞÜŞİÖÇ Ödeme açıklaması"},
        {"escape between letters", "İ\nı\t\"ş\\"},
        {"four-byte letter", "\xF0\x9F\x92\xB3 kart"},
        {"long ASCII then a letter", std::string(300, 'x') + "ş"},
        {"invalid byte", "ok\xFF"},
        {"lone continuation byte", "\x80"},
        {"overlong slash", "\xC0\xAF"},
        {"surrogate", "\xED\xA0\x80"},
        {"above the last code point", "\xF4\x90\x80\x80"},
        {"cut-off sequence at the end", "abc\xE2\x82"},
        {"cut-off sequence before ASCII", "\xE2\x82z"},
        {"invalid after a valid letter", "ş\xC3"},
    };
    // The writer passes eight bytes a step and the last few as one word: every length up to
    // three words, with an escape, a letter or a broken sequence at each place in it.
    auto strings_at_every_place = strings;
    // Lengths 1 to 24, with the special byte or letter at each offset from 0 to n-1. For n = 10
    // and at = 8, eight 'a' bytes fill the first word, the quote starts the second, and one 'z'
    // follows it.
    for (std::size_t n = 1; n <= 24; ++n) {
        for (std::size_t at = 0; at < n; ++at) {
            const std::string before(at, 'a'), after(n - at - 1, 'z');
            const auto name = std::to_string(n) + " bytes, at " + std::to_string(at) + ": ";
            strings_at_every_place.emplace_back(name + "quote", before + '"' + after);
            strings_at_every_place.emplace_back(name + "control", before + '\x1f' + after);
            strings_at_every_place.emplace_back(name + "letter", before + "ı" + after);
            strings_at_every_place.emplace_back(name + "cut-off letter", before + "\xC4" + after);
        }
        // Also a run of n bytes that need no escaping.
        strings_at_every_place.emplace_back(std::to_string(n) + " plain bytes",
                                            std::string(n, '~'));
    }
    // Both int64 extremes beside ordinary values, each used for the amount and the version at
    // once.
    const std::vector<std::int64_t> integers = {0,
                                                -1,
                                                7,
                                                10000,
                                                -150,
                                                std::numeric_limits<std::int64_t>::max(),
                                                std::numeric_limits<std::int64_t>::min(),
                                                9007199254740993};

    std::vector<std::pair<std::string, ChainContent>> cases;
    // Each string goes into four places: the id, the note with an iban reference beside it, the
    // middle of the attachment list, and the two members that sort last.
    for (const auto& [name, s] : strings_at_every_place) {
        auto in_id = known_entry();
        in_id.id = s;
        cases.emplace_back(name + " as the id", in_id);
        auto in_note = known_entry();
        in_note.note = s;
        in_note.iban_reference = "TR1";
        cases.emplace_back(name + " as the note", in_note);
        auto in_list = known_entry();
        in_list.attachment_ids = std::vector<std::string>{"a", s, "z"};
        cases.emplace_back(name + " in the attachment ids", in_list);
        auto last = known_entry();
        last.user_id = s;
        last.reverses_entry_id = s;
        cases.emplace_back(name + " as the last members", last);
    }
    for (auto n : integers) {
        auto c = known_entry();
        c.amount_minor = n;
        c.pricing_version = n;
        cases.emplace_back("integer " + std::to_string(n), c);
    }
    auto none = known_entry();
    none.attachment_ids = std::vector<std::string>{};
    cases.emplace_back("empty attachment list", none);
    for (const auto& e : testing::ledger_chain(4))
        cases.emplace_back("fixture entry " + e.id, testing::chain_content(e));

    for (const auto& [name, c] : cases) {
        const auto expected = text_or_error([&] { return canonical_text_through_library(c); });
        EXPECT_EQ(text_or_error([&] { return canonical_text(c); }), expected) << name;
    }
    // The table holds both outcomes.
    EXPECT_EQ(text_or_error([] {
                  // Shows the error path is reached: a 0xFF note makes canonical_text throw.
                  auto c = known_entry();
                  c.note = "\xFF";
                  return canonical_text(c);
              }).rfind("error ", 0),
              0u);
}

TEST(LedgerCanonical, Sha256HexIsLowerCase) {
    // Digest of "abc" from the standard's own test vectors.
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The empty input's digest, also in lower-case hex.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Each test gets a new database in its own temporary folder, opened with the fixture's test key.
class Chain : public ::testing::Test {
  protected:
    TempDir dir;
    std::shared_ptr<LedgerDb> db =
        *open_ledger_db((dir / "ledger.db").string(), testing::ledger_test_key());

    // Throws, so a failed append stops the test with the error text.
    void append(const std::vector<LedgerEntry>& entries) {
        auto r = append_ledger_entries(*db, entries);
        if (!r) throw std::runtime_error(r.error().display());
    }
    // Runs raw SQL while holding the connection lock, which the damage cases use to change stored
    // rows.
    void sql(const std::string& statement) {
        auto conn = db->lock();
        conn->exec(statement);
    }
    // Binds raw bytes, so sealed columns can be overwritten with new blobs. The column name is
    // pasted into the statement text.
    void set_blob(const std::string& column, const std::string& id, const crypto::Bytes& blob) {
        auto conn = db->lock();
        SQLite::Statement st(*conn, "UPDATE ledger_entries SET " + column + " = ?1 WHERE id = ?2");
        st.bind(1, blob.data(), static_cast<int>(blob.size()));
        st.bind(2, id);
        st.exec();
    }
    // Read errors throw, while a broken chain comes back as a result with valid set to false.
    LedgerVerification verify(std::optional<std::string> user = std::nullopt) {
        auto r = verify_ledger_chain(*db, user);
        if (!r) throw std::runtime_error(r.error().display());
        return *r;
    }
};

// For a valid chain, the count is every entry walked.
LedgerVerification ok(std::uint32_t n) {
    return {true, n, std::nullopt, std::nullopt};
}
// at is the 1-based position of the first broken entry, which is also the reported count, since
// the walk stops there.
LedgerVerification broken(std::uint32_t at, std::string id, std::string_view reason) {
    return {false, at, std::move(id), std::string(reason)};
}

// An empty ledger is valid with zero entries, and its JSON leaves out the broken-entry members.
TEST_F(Chain, EmptyAndSingleEntry) {
    EXPECT_EQ(verify(), ok(0));
    EXPECT_EQ(verify().to_json().dump(), R"({"valid":true,"totalEntries":0})");
    append(ledger_chain(1));
    EXPECT_EQ(verify(), ok(1));
}

// The fixture's first entries (the second with every optional member, a Turkish note with a line
// break and an attachment list) and their hashes, computed outside this program (compact JSON with
// sorted keys, SHA-256): stored with these hashes, not the ones this program computes, the walk
// accepts them, so the walk's own writer is held to the stored ledgers' bytes.
TEST_F(Chain, AKnownChainVerifiesAsStored) {
    // Also checks that the fixture computes these same hashes.
    const std::vector<std::string> known = {
        "b5ac37d2a19860bafb36e06904bf12f2361c4dcc2a00f1de144ccd11654c6ec0",
        "e517cbff343457556ff4ea69eaed5089f5442580d309771e903125c82f143717",
        "82f168594b79678414dd170877275b299b5a9aadc02a552e844c26ce8c0b499e",
    };
    auto chain = ledger_chain(3);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(chain[i].hash, known[i]) << chain[i].id;
        // Links and hashes are taken from the known list, so the walk accepts the chain only if it
        // computes the same digests.
        chain[i].prev_hash = i ? known[i - 1] : kZeros;
        chain[i].hash = known[i];
    }
    EXPECT_EQ(
        canonical_text(testing::chain_content(chain[1])),
        R"({"actionId":"act","adminUserId":"admin","amountMinor":1850,"appId":"app",)"
        R"("attachmentIds":["a-2","b"],"createdAt":"2024-02-01T10:00:02.000Z",)"
        R"("expiresAt":"2025-01-01T00:00:00.000Z","ibanReference":"TR000000000000000000000002",)"
        R"("id":"e2","idempotencyKey":"idem-2","kind":"topup",)"
        R"("note":"Ödeme 2 açıklaması\nikinci satır","prevHash":")" +
            known[0] +
            R"(","pricingVersion":3,"refundOfEntryId":"r","reversesEntryId":"v",)"
            R"("source":"iban","userId":"u1"})");
    append(chain);
    EXPECT_EQ(verify(), ok(3));
    EXPECT_EQ(verify("u1"), ok(3));
}

// The hash is recomputed over the wrong link, so only the link is bad.
TEST_F(Chain, FirstEntryMustStartFromZeros) {
    auto e = ledger_entry("e1");
    e.prev_hash = std::string(63, '0') + "1";
    e.hash = entry_hash(testing::chain_content(e));
    append({e});
    EXPECT_EQ(verify(), broken(1, "e1", kPrevHashMismatch));
    EXPECT_EQ(
        verify().to_json().dump(),
        R"({"valid":false,"totalEntries":1,"brokenAtEntryId":"e1","reason":"prev_hash_mismatch"})");
}

// Each damage changes one hashed column of the second entry, or its stored hash, down to letter
// case alone. The walk must report hash_mismatch there with a count of 2, and the savepoint
// rollback restores the row before the next damage.
TEST_F(Chain, ContentTamperingOfAnyHashedColumnBreaksThatEntry) {
    std::vector<std::string> damages = {
        "amount_minor = amount_minor + 1",
        "amount_minor = -amount_minor",
        "created_at = '2024-02-01T10:00:02.001Z'",
        "id = 'e2x'",
        "kind = 'refund'",
        "source = 'card'",
        "action_id = 'other'",
        "admin_user_id = NULL",
        "app_id = ''",
        "attachment_ids = '[\"a-2\"]'",
        "attachment_ids = 'not json'",
        "attachment_ids = NULL",
        "expires_at = 'never'",
        "idempotency_key = 'k'",
        "pricing_version = 4",
        "pricing_version = NULL",
        "refund_of_entry_id = 'r2'",
        "reverses_entry_id = 'v2'",
        "note_enc = NULL",
        "iban_reference_enc = NULL",
        "hash = upper(hash)",
        "hash = '" + std::string(64, 'a') + "'",
    };
    append(ledger_chain(3));
    for (const auto& d : damages) {
        sql("SAVEPOINT damage");
        sql("UPDATE ledger_entries SET " + d + " WHERE seq = 2");
        auto v = verify();
        EXPECT_FALSE(v.valid) << d;
        EXPECT_EQ(v.total_entries, 2u) << d;
        EXPECT_EQ(v.reason, std::optional<std::string>(kHashMismatch)) << d;
        sql("ROLLBACK TO damage");
        sql("RELEASE damage");
    }
    // After every rollback the chain verifies in full again.
    EXPECT_EQ(verify(), ok(3));
}

// Most entries carry an empty attachment list: it is hashed as an empty list, never as an absent
// one, however the stored text spells it.
TEST_F(Chain, AnEmptyAttachmentListIsHashedAsOne) {
    auto chain = ledger_chain(3);
    chain[1].attachment_ids = std::vector<std::string>{};
    testing::link_chain(chain);
    append(chain);
    EXPECT_EQ(verify(), ok(3));
    struct Case {
        std::string stored;
        bool valid;
    };
    // The stored text is parsed as JSON, so "[ ]" with spaces still hashes as an empty list. NULL
    // counts as no list, [""] is a list with one member, and "[" gives a break rather than a read
    // error.
    const std::vector<Case> cases = {
        {"'[]'", true}, {"' [ ] '", true}, {"NULL", false}, {"'[\"\"]'", false}, {"'['", false}};
    for (const auto& c : cases) {
        sql("SAVEPOINT damage");
        sql("UPDATE ledger_entries SET attachment_ids = " + c.stored + " WHERE id = 'e2'");
        EXPECT_EQ(verify(), c.valid ? ok(3) : broken(2, "e2", kHashMismatch)) << c.stored;
        sql("ROLLBACK TO damage");
        sql("RELEASE damage");
    }
}

// Sealed columns are decrypted before hashing, so resealing the same text verifies while another
// text breaks e2.
TEST_F(Chain, SealedColumnsAreHashedAsTheirClearText) {
    append(ledger_chain(3));
    // The same text sealed again (new bytes) still verifies; another text does not.
    set_blob("note_enc", "e2",
             **encrypt_optional_text(*db, std::string("Ödeme 2 açıklaması\nikinci satır")));
    EXPECT_EQ(verify(), ok(3));
    set_blob("iban_reference_enc", "e2", **encrypt_optional_text(*db, std::string("TR0")));
    EXPECT_EQ(verify(), broken(2, "e2", kHashMismatch));
    // A note that is "" where the cloud hashed none.
    sql("UPDATE ledger_entries SET iban_reference_enc = NULL WHERE id = 'e2'");
    // A note sealed as "" is a member, but e1 was hashed without one, so e1 breaks; being first,
    // it is the break reported.
    set_blob("note_enc", "e1", **encrypt_optional_text(*db, std::string()));
    EXPECT_EQ(verify(), broken(1, "e1", kHashMismatch));
}

// Status, balance, confirmation fields and signature are outside the hash, so changing them leaves
// the chain valid.
TEST_F(Chain, ColumnsOutsideTheHashCanChange) {
    append(ledger_chain(3));
    auto update = ledger_chain(3)[1];
    update.status = "rejected";
    update.balance_after_minor = -1;
    update.confirmed_by = "admin";
    update.confirmed_at = "2024-03-01T00:00:00Z";
    ASSERT_TRUE(update_ledger_status(*db, update));
    sql("UPDATE ledger_entries SET signature = 'forged' WHERE id = 'e3'");
    EXPECT_EQ(verify(), ok(3));
}

// A link break names the first entry whose prev_hash differs from the hash of the entry walked
// before it.
TEST_F(Chain, LinkTamperingNamesTheFirstUnlinkedEntry) {
    struct Case {
        std::string name;
        std::vector<std::string> damage;
        LedgerVerification expected;
    };
    // When both the link and the content are wrong, the link is reported. The swap moves seq 3
    // through 30 so the two rows can trade places, leaving e3 at position 2. Deleting the last
    // entry leaves a shorter chain that is still valid.
    std::vector<Case> cases = {
        {"third links elsewhere",
         {"UPDATE ledger_entries SET prev_hash = '" + kZeros + "' WHERE seq = 3"},
         broken(3, "e3", kPrevHashMismatch)},
        {"both link and content wrong: the link is reported",
         {"UPDATE ledger_entries SET prev_hash = 'x', kind = 'y' WHERE seq = 3"},
         broken(3, "e3", kPrevHashMismatch)},
        {"order swapped",
         {"UPDATE ledger_entries SET seq = 30 WHERE seq = 3",
          "UPDATE ledger_entries SET seq = 3 WHERE seq = 2",
          "UPDATE ledger_entries SET seq = 2 WHERE seq = 30"},
         broken(2, "e3", kPrevHashMismatch)},
        {"middle entry deleted",
         {"DELETE FROM ledger_entries WHERE seq = 2"},
         broken(2, "e3", kPrevHashMismatch)},
        {"first entry deleted",
         {"DELETE FROM ledger_entries WHERE seq = 1"},
         broken(1, "e2", kPrevHashMismatch)},
        {"last entry deleted", {"DELETE FROM ledger_entries WHERE seq = 3"}, ok(2)},
    };
    append(ledger_chain(3));
    for (const auto& c : cases) {
        sql("SAVEPOINT damage");
        for (const auto& d : c.damage) sql(d);
        EXPECT_EQ(verify(), c.expected) << c.name;
        sql("ROLLBACK TO damage");
        sql("RELEASE damage");
    }
}

// Multiplying seq by ten opens gaps (10, 20, 30), and seq 15 puts the forged entry second. Its own
// link and hash are right, so the break appears at e2, now in position 3, which links to e1
// instead of to the forged entry.
TEST_F(Chain, InsertedEntryIsCaughtAtTheEntryAfterIt) {
    auto chain = ledger_chain(3);
    append(chain);
    // A well-formed entry linked to e1, slipped in between e1 and e2.
    auto forged = ledger_entry("forged");
    forged.prev_hash = chain[0].hash;
    forged.hash = entry_hash(testing::chain_content(forged));
    sql("UPDATE ledger_entries SET seq = seq * 10");
    append({forged});
    sql("UPDATE ledger_entries SET seq = 15 WHERE id = 'forged'");
    EXPECT_EQ(verify(), broken(3, "e2", kPrevHashMismatch));
}

// Each entry links only to the previous entry of the same user. In the order a1, b1, a2, b2, a3,
// b2 is fourth overall but second in u2's chain.
TEST_F(Chain, EachUserHasAChainOfTheirOwn) {
    // Two users' entries interleaved as they arrive on one device.
    auto a = ledger_chain(3, "u1", "a");
    auto b = ledger_chain(2, "u2", "b");
    append({a[0], b[0], a[1], b[1], a[2]});
    EXPECT_EQ(verify(), ok(5));
    EXPECT_EQ(verify("u1"), ok(3));
    EXPECT_EQ(verify("u2"), ok(2));
    EXPECT_EQ(verify("nobody"), ok(0));

    // A break in one user's chain is reported at its global position, and the other user's
    // chain alone stays valid.
    sql("UPDATE ledger_entries SET amount_minor = 1 WHERE id = 'b2'");
    EXPECT_EQ(verify(), broken(4, "b2", kHashMismatch));
    EXPECT_EQ(verify("u1"), ok(3));
    EXPECT_EQ(verify("u2"), broken(2, "b2", kHashMismatch));

    // An entry of one user linked to the other user's chain is a break.
    sql("UPDATE ledger_entries SET amount_minor = " + std::to_string(b[1].amount_minor) +
        " WHERE id = 'b2'");
    // With b2's amount restored, b3 links to a3, the last entry overall but not u2's last, so it
    // breaks at position 6.
    auto cross = ledger_entry("b3", "u2");
    cross.prev_hash = a[2].hash;
    cross.hash = entry_hash(testing::chain_content(cross));
    append({cross});
    EXPECT_EQ(verify(), broken(6, "b3", kPrevHashMismatch));
}

// Rows that cannot be read make verify_ledger_chain return an error instead of a verdict, even
// though e4 would otherwise be reported broken. The error gives the failing column's index and
// name.
TEST_F(Chain, UnreadableRowsFailTheWalkInsteadOfAnswering) {
    auto chain = ledger_chain(4);
    chain[3].prev_hash = "broken later";
    append(chain);
    EXPECT_EQ(verify(), broken(4, "e4", kPrevHashMismatch));

    struct Case {
        std::string damage;
        std::string error;
    };
    std::vector<Case> cases = {
        {"UPDATE ledger_entries SET note_enc = x'00' WHERE id = 'e2'",
         "crypto: Invalid data: blob too short"},
        {"UPDATE ledger_entries SET amount_minor = 'x' WHERE id = 'e2'",
         "sqlite: invalid column type Text at index: 3, name: amount_minor"},
        {"UPDATE ledger_entries SET user_id = CAST(x'ff' AS TEXT) WHERE id = 'e2'",
         "sqlite: invalid UTF-8 text at index: 1, name: user_id"},
        // Text that is not UTF-8 in any column is an error, never a break: in the link, in the
        // stored hash, in columns outside the hash, and inside the attachment list.
        {"UPDATE ledger_entries SET prev_hash = CAST(x'ff' AS TEXT) WHERE id = 'e2'",
         "sqlite: invalid UTF-8 text at index: 6, name: prev_hash"},
        {"UPDATE ledger_entries SET hash = CAST(x'c3' AS TEXT) WHERE id = 'e2'",
         "sqlite: invalid UTF-8 text at index: 7, name: hash"},
        {"UPDATE ledger_entries SET status = CAST(x'636f6ec3' AS TEXT) WHERE id = 'e2'",
         "sqlite: invalid UTF-8 text at index: 4, name: status"},
        {"UPDATE ledger_entries SET signature = CAST(x'eda080' AS TEXT) WHERE id = 'e1'",
         "sqlite: invalid UTF-8 text at index: 8, name: signature"},
        {"UPDATE ledger_entries SET attachment_ids = CAST(x'5b2261ff225d' AS TEXT) WHERE id = "
         "'e2'",
         "sqlite: invalid UTF-8 text at index: 10, name: attachment_ids"},
        {"UPDATE ledger_entries SET reverses_entry_id = CAST(x'76c0af' AS TEXT) WHERE id = 'e2'",
         "sqlite: invalid UTF-8 text at index: 14, name: reverses_entry_id"},
        {"UPDATE ledger_entries SET created_at = CAST(x'32303234f4908080' AS TEXT) WHERE id = "
         "'e1'",
         "sqlite: invalid UTF-8 text at index: 18, name: created_at"},
        // The first failing column is the answer.
        {"UPDATE ledger_entries SET kind = CAST(x'ff' AS TEXT), note_enc = x'00', "
         "amount_minor = 'x' WHERE id = 'e2'",
         "sqlite: invalid UTF-8 text at index: 2, name: kind"},
        {"UPDATE ledger_entries SET iban_reference_enc = 'TR', expires_at = CAST(x'ff' AS TEXT) "
         "WHERE id = 'e2'",
         "sqlite: invalid UTF-8 text at index: 16, name: expires_at"},
        {"UPDATE ledger_entries SET iban_reference_enc = 'TR' WHERE id = 'e2'",
         "sqlite: invalid column type Text at index: 20, name: iban_reference_enc"},
    };
    // Each damage runs inside a savepoint, so the row is restored before the next case.
    for (const auto& c : cases) {
        sql("SAVEPOINT damage");
        sql(c.damage);
        auto r = verify_ledger_chain(*db, std::nullopt);
        ASSERT_FALSE(r) << c.damage;
        EXPECT_EQ(r.error().display(), c.error);
        sql("ROLLBACK TO damage");
        sql("RELEASE damage");
    }

    // A sealed note that is not UTF-8, alone and behind a column that is not UTF-8 either.
    sql("SAVEPOINT damage");
    // The sealed note decrypts, but its text is not UTF-8, which is a crypto error. Once app_id is
    // also bad, that column's error is reported instead.
    set_blob("note_enc", "e2", **encrypt_optional_text(*db, std::string("Ödeme \xC3(")));
    auto sealed = verify_ledger_chain(*db, std::nullopt);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().display(),
              "crypto: Invalid data: invalid utf-8 sequence starting at byte 7");
    sql("UPDATE ledger_entries SET app_id = CAST(x'ff' AS TEXT) WHERE id = 'e2'");
    sealed = verify_ledger_chain(*db, std::nullopt);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().display(), "sqlite: invalid UTF-8 text at index: 11, name: app_id");
    sql("ROLLBACK TO damage");
    sql("RELEASE damage");

    // A note sealed under another key: the whole walk fails, even with a break further on.
    auto other = *open_ledger_db(std::string(kMemoryPath), testing::ledger_test_key(9));
    // A note sealed in a second database under another test key fails authentication, and the walk
    // fails rather than going on to e4's break.
    set_blob("note_enc", "e2", **encrypt_optional_text(*other, std::string("x")));
    auto r = verify_ledger_chain(*db, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "crypto: Cipher error: authentication failed");
}

}  // namespace
}  // namespace nuvak
