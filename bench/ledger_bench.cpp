// The wallet ledger at 100,000 entries (every second one with a sealed note and IBAN reference
// and every optional member).
//
// BM_LedgerVerify walks the whole chain. Its floor, BM_VerifyFloor, is the work no walk can
// avoid: the same rows stepped through with every column read in place, the sealed columns opened
// with one keyed cipher context into one buffer, and SHA-256 (one context) over the canonical
// texts, prepared beforehand in one buffer, compared with the stored hashes. The ratio is what
// building the canonical text, checking the texts and following each user's chain cost on top.
// Each text is checked for UTF-8 once, by the canonical writer as it copies it (the floor checks
// none); the reading, opening and hashing are the floor's own calls, one for one.
// Measured on a shared 8-core machine: about 1.15× (medians of four interleaved rounds of 5–9
// repetitions: 1.15, 1.15, 1.19, 1.15; per-repetition ratios 1.09–1.25), down from about 1.30
// when every column was checked as it was read. In instructions (callgrind, 1,000 entries): the
// walk 25.99 M against the floor's 22.91 M (1.13×; it was 29.32 M, 1.28×). What is left is by
// design: writing the canonical text (about 2,100 instructions a row, the UTF-8 check of the
// Turkish note included), which the floor does not do.
//
// BM_LedgerAppend stores the 100,000 entries into a new database in batches of 500 (one call
// each, as a synchronisation hands them over); `entries_per_second` is its rate. Its floor,
// BM_PlainInsert: the same rows through one prepared INSERT per batch transaction, without the
// existence check or sealing.
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

#include "bench_main.hpp"
#include "services/ledger/ledger_chain.hpp"
#include "services/ledger/ledger_entries.hpp"
#include "support/ledger_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

const int kEntries = static_cast<int>(nuvak::bench::sized(100'000, 1'000));
constexpr std::size_t kBatch = 500;

const std::vector<nuvak::LedgerEntry>& entries() {
    static const auto all = nuvak::testing::ledger_chain(kEntries);
    return all;
}

nuvak::testing::TempDir& scratch() {
    static nuvak::testing::TempDir dir;
    return dir;
}

std::shared_ptr<nuvak::LedgerDb> open_new(const std::string& name) {
    auto path = scratch() / name;
    std::error_code ec;
    for (auto suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix, ec);
    return nuvak::open_ledger_db(path.string(), nuvak::testing::ledger_test_key()).value();
}

void append_all(nuvak::LedgerDb& db) {
    const auto& all = entries();
    for (std::size_t i = 0; i < all.size(); i += kBatch) {
        std::vector<nuvak::LedgerEntry> batch(all.begin() + i,
                                              all.begin() + std::min(all.size(), i + kBatch));
        if (!nuvak::append_ledger_entries(db, batch)) throw std::runtime_error("append failed");
    }
}

// The full ledger, written once.
nuvak::LedgerDb& full_ledger() {
    static auto db = [] {
        auto d = open_new("full.db");
        append_all(*d);
        return d;
    }();
    return *db;
}

// Every entry's canonical text, one after the other in one buffer (read in order, as a walk
// reads its rows), and where each one ends.
struct CanonicalTexts {
    std::string bytes;
    std::vector<std::size_t> ends;
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i ? ends[i - 1] : 0;
        return std::string_view(bytes).substr(begin, ends[i] - begin);
    }
};

const CanonicalTexts& canonical_texts() {
    static const auto texts = [] {
        CanonicalTexts out;
        out.ends.reserve(entries().size());
        for (const auto& e : entries()) {
            out.bytes += nuvak::canonical_text(nuvak::testing::chain_content(e));
            out.ends.push_back(out.bytes.size());
        }
        return out;
    }();
    return texts;
}

// The walk's floor (see the top of this file); the number of hashes that matched.
std::size_t verify_floor(nuvak::LedgerDb& db) {
    auto conn = db.lock();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(
            conn->getHandle(),
            "SELECT id, user_id, kind, amount_minor, status, source, prev_hash, hash, signature, "
            "admin_user_id, attachment_ids, app_id, action_id, pricing_version, "
            "reverses_entry_id, refund_of_entry_id, expires_at, idempotency_key, created_at, "
            "note_enc, iban_reference_enc FROM ledger_entries ORDER BY seq ASC",
            -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error("prepare failed");
    EVP_CIPHER_CTX* gcm = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(gcm, EVP_aes_256_gcm(), nullptr, db.key().span().data(), nullptr);
    EVP_MD* sha = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::vector<unsigned char> opened(4096);
    const auto& texts = canonical_texts();
    std::size_t row = 0, matches = 0, touched = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < 21; ++i) {
            switch (sqlite3_column_type(st, i)) {
                case SQLITE_TEXT:
                    touched += *sqlite3_column_text(st, i);
                    touched += static_cast<std::size_t>(sqlite3_column_bytes(st, i));
                    break;
                case SQLITE_INTEGER:
                    touched += static_cast<std::size_t>(sqlite3_column_int64(st, i));
                    break;
                case SQLITE_BLOB: {
                    // An app blob: nonce and filler (16), tag (16), ciphertext.
                    const auto* blob =
                        static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
                    const int n = sqlite3_column_bytes(st, i) - 32;
                    int len = 0;
                    unsigned char tag[16], fin[16];
                    std::memcpy(tag, blob + 16, 16);
                    EVP_DecryptInit_ex(gcm, nullptr, nullptr, nullptr, blob);
                    EVP_DecryptUpdate(gcm, opened.data(), &len, blob + 32, n);
                    EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_SET_TAG, 16, tag);
                    if (EVP_DecryptFinal_ex(gcm, fin, &len) != 1)
                        throw std::runtime_error("open failed");
                    break;
                }
                default:
                    break;
            }
        }
        unsigned char digest[32];
        unsigned int len = 0;
        EVP_DigestInit_ex2(md, sha, nullptr);
        const std::string_view text = texts[row];
        EVP_DigestUpdate(md, text.data(), text.size());
        EVP_DigestFinal_ex(md, digest, &len);
        static constexpr char kHex[] = "0123456789abcdef";
        char hex[64];
        for (int i = 0; i < 32; ++i) {
            hex[2 * i] = kHex[digest[i] >> 4];
            hex[2 * i + 1] = kHex[digest[i] & 0x0f];
        }
        matches += std::memcmp(hex, sqlite3_column_text(st, 7), 64) == 0;
        ++row;
    }
    benchmark::DoNotOptimize(touched);
    EVP_MD_CTX_free(md);
    EVP_MD_free(sha);
    EVP_CIPHER_CTX_free(gcm);
    sqlite3_finalize(st);
    return matches;
}

// Rows as the plain baseline writes them: the same values, no sealing, no existence check.
void plain_insert_all(SQLite::Database& conn) {
    const auto& all = entries();
    SQLite::Statement insert(
        conn,
        "INSERT INTO ledger_entries (id, user_id, kind, amount_minor, balance_after_minor, status, "
        "source, prev_hash, hash, signature, note_enc, iban_reference_enc, created_at, seq) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    for (std::size_t i = 0; i < all.size(); i += kBatch) {
        SQLite::Transaction tx(conn);
        for (std::size_t j = i; j < std::min(all.size(), i + kBatch); ++j) {
            const auto& e = all[j];
            insert.reset();
            insert.bind(1, e.id);
            insert.bind(2, e.user_id);
            insert.bind(3, e.kind);
            insert.bind(4, static_cast<std::int64_t>(e.amount_minor));
            insert.bind(5, static_cast<std::int64_t>(e.balance_after_minor));
            insert.bind(6, e.status);
            insert.bind(7, e.source);
            insert.bind(8, e.prev_hash);
            insert.bind(9, e.hash);
            insert.bind(10, e.signature);
            if (e.note)
                insert.bind(11, *e.note);
            else
                insert.bind(11);
            if (e.iban_reference)
                insert.bind(12, *e.iban_reference);
            else
                insert.bind(12);
            insert.bind(13, e.created_at);
            insert.bind(14, static_cast<std::int64_t>(j + 1));
            insert.exec();
        }
        tx.commit();
    }
}

void BM_LedgerVerify(benchmark::State& st) {
    auto& db = full_ledger();
    for (auto _ : st) {
        auto v = nuvak::verify_ledger_chain(db);
        if (!v || !v->valid || v->total_entries != static_cast<std::uint32_t>(kEntries))
            st.SkipWithError("chain not valid");
        benchmark::DoNotOptimize(v);
    }
    st.counters["entries_per_second"] = benchmark::Counter(
        static_cast<double>(st.iterations()) * kEntries, benchmark::Counter::kIsRate);
}

void BM_VerifyFloor(benchmark::State& st) {
    auto& db = full_ledger();
    canonical_texts();
    for (auto _ : st)
        if (verify_floor(db) != static_cast<std::size_t>(kEntries))
            st.SkipWithError("hashes differ");
}

void BM_LedgerAppend(benchmark::State& st) {
    entries();
    for (auto _ : st) {
        st.PauseTiming();
        auto db = open_new("append.db");
        st.ResumeTiming();
        append_all(*db);
    }
    st.counters["entries_per_second"] = benchmark::Counter(
        static_cast<double>(st.iterations()) * kEntries, benchmark::Counter::kIsRate);
}

void BM_PlainInsert(benchmark::State& st) {
    entries();
    for (auto _ : st) {
        st.PauseTiming();
        auto db = open_new("plain.db");
        st.ResumeTiming();
        auto conn = db->lock();
        plain_insert_all(*conn);
    }
}

BENCHMARK(BM_LedgerVerify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LedgerAppend)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainInsert)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
