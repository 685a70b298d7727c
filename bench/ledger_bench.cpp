// The wallet ledger at 100,000 entries (every second one with a sealed note and IBAN reference
// and every optional member).
//
// BM_LedgerVerify walks the whole chain; its `x_raw_sha256` counter is its time divided by
// BM_RawSha256: SHA-256 alone over the same canonical texts, prepared beforehand. The ratio is
// what reading the rows, opening the sealed columns and building the canonical text cost on top
// of the hashing itself.
//
// BM_LedgerAppend stores the 100,000 entries into a new database in batches of 500 (one call
// each, as a synchronisation hands them over); `entries_per_second` is its rate and
// `x_plain_insert` its time divided by BM_PlainInsert: the same rows through one prepared INSERT
// per batch transaction, without the existence check or sealing.
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>

#include <chrono>

#include "services/cloud/ledger_chain.hpp"
#include "services/cloud/ledger_entries.hpp"
#include "support/ledger_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 100'000;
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

const std::vector<std::string>& canonical_texts() {
    static const auto texts = [] {
        std::vector<std::string> out;
        out.reserve(entries().size());
        for (const auto& e : entries())
            out.push_back(nuvak::canonical_text(nuvak::testing::chain_content(e)));
        return out;
    }();
    return texts;
}

std::size_t raw_hash_all() {
    std::size_t matches = 0;
    const auto& texts = canonical_texts();
    for (std::size_t i = 0; i < texts.size(); ++i)
        matches += nuvak::sha256_hex(texts[i]) == entries()[i].hash;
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

template <class F>
double seconds_per_call(F f, int calls) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(f());
    return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

void BM_LedgerVerify(benchmark::State& st) {
    auto& db = full_ledger();
    canonical_texts();
    const double raw = seconds_per_call(raw_hash_all, 3);
    auto start = Clock::now();
    for (auto _ : st) {
        auto v = nuvak::verify_ledger_chain(db);
        if (!v || !v->valid || v->total_entries != kEntries) st.SkipWithError("chain not valid");
        benchmark::DoNotOptimize(v);
    }
    const double ours = std::chrono::duration<double>(Clock::now() - start).count() /
                        static_cast<double>(st.iterations());
    st.counters["x_raw_sha256"] = ours / raw;
    st.counters["entries_per_second"] = kEntries / ours;
}

void BM_RawSha256(benchmark::State& st) {
    canonical_texts();
    for (auto _ : st) benchmark::DoNotOptimize(raw_hash_all());
}

double plain_insert_seconds() {
    auto start = Clock::now();
    auto db = open_new("plain.db");
    {
        auto conn = db->lock();
        plain_insert_all(*conn);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_LedgerAppend(benchmark::State& st) {
    entries();
    const double plain = plain_insert_seconds();
    double total = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto db = open_new("append.db");
        st.ResumeTiming();
        auto start = Clock::now();
        append_all(*db);
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double ours = total / static_cast<double>(st.iterations());
    st.counters["entries_per_second"] = kEntries / ours;
    st.counters["x_plain_insert"] = ours / plain;
}

void BM_PlainInsert(benchmark::State& st) {
    entries();
    for (auto _ : st) benchmark::DoNotOptimize(plain_insert_seconds());
}

BENCHMARK(BM_LedgerVerify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LedgerAppend)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
