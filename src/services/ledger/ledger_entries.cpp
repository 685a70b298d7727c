/*
 * Stores, lists, updates, archives and deletes wallet entries in the ledger_entries table of a
 * LedgerDb. Each public function holds the handle's connection guard for all of its database work.
 * Listing and reset share list_locked, so reset can keep one lock from the read through the
 * delete. Appends run inside one transaction: they seal the note and IBAN reference under the
 * handle's key and number rows by seq after the current maximum. Listings return rows in seq order
 * with those columns opened, and kEntryFields gives the JSON form used both for parsing entries
 * and for the archive reset writes before deleting.
 */
#include "services/ledger/ledger_entries.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include <cerrno>
#include <ctime>

#include "util/fs.hpp"
#include "util/record_fields.hpp"

namespace nuvak {

namespace fs = std::filesystem;

namespace {

namespace col = ledger_column;

// read_entry reads these columns by position, 0 to 23, so any change to this list or its order
// must be matched there. The trailing space lets list_locked append its FROM clause directly.
constexpr const char* kListColumns =
    "SELECT id, user_id, kind, amount_minor, balance_after_minor, status, source, prev_hash, "
    "hash, signature, note_enc, iban_reference_enc, admin_user_id, attachment_ids, app_id, "
    "action_id, pricing_version, reverses_entry_id, refund_of_entry_id, confirmed_by, "
    "confirmed_at, expires_at, idempotency_key, created_at ";

// append_entries binds by these parameter numbers, with seq last at ?25, and appends its ON
// CONFLICT clause to this text.
constexpr const char* kInsert =
    "INSERT INTO ledger_entries (id, user_id, kind, amount_minor, balance_after_minor, status, "
    "source, prev_hash, hash, signature, note_enc, iban_reference_enc, admin_user_id, "
    "attachment_ids, app_id, action_id, pricing_version, reverses_entry_id, refund_of_entry_id, "
    "confirmed_by, confirmed_at, expires_at, idempotency_key, created_at, seq) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
    "?22, ?23, ?24, ?25)";

// The exception text becomes the detail, so display shows it as "sqlite: " followed by that text.
LedgerError sql_error(const SQLite::Exception& e) {
    return LedgerError::sqlite(e.what());
}

// An absent value binds SQL NULL, so the column is cleared rather than left unchanged.
void bind_optional(SQLite::Statement& st, int index, const std::optional<std::string>& v) {
    if (v)
        st.bind(index, *v);
    else
        st.bind(index);
}

void bind_optional(SQLite::Statement& st, int index, const std::optional<std::int64_t>& v) {
    if (v)
        st.bind(index, static_cast<std::int64_t>(*v));
    else
        st.bind(index);
}

void bind_optional(SQLite::Statement& st, int index, const std::optional<crypto::Bytes>& v) {
    if (v)
        st.bind(index, v->data(), static_cast<int>(v->size()));
    else
        st.bind(index);
}

// One listed row; the first failing column fails the row.
LedgerResult<LedgerEntry> read_entry(const LedgerDb& db, const SQLite::Statement& row) {
    // Fields are filled one by one; a field whose column fails keeps its default value, but the
    // entry is then discarded.
    LedgerEntry e;
    std::optional<LedgerError> failed;
    // After the first failure later results are ignored, so the error returned names the first bad
    // column. For example, text in column 3 fails at amount_minor, and reads of columns 4 to 23
    // are discarded.
    auto take = [&failed](auto result, auto& out) {
        if (failed) return;
        if (!result)
            failed = result.error();
        else
            out = std::move(*result);
    };
    take(col::text(row, 0), e.id);
    take(col::text(row, 1), e.user_id);
    take(col::text(row, 2), e.kind);
    take(col::integer(row, 3), e.amount_minor);
    take(col::integer(row, 4), e.balance_after_minor);
    take(col::text(row, 5), e.status);
    take(col::text(row, 6), e.source);
    take(col::text(row, 7), e.prev_hash);
    take(col::text(row, 8), e.hash);
    take(col::text(row, 9), e.signature);
    // Sealed bytes are kept until every plain column has been read and are only opened at the end.
    std::optional<crypto::Bytes> note_enc, iban_enc;
    take(col::optional_blob(row, 10), note_enc);
    take(col::optional_blob(row, 11), iban_enc);
    take(col::optional_text(row, 12), e.admin_user_id);
    std::optional<std::string> attachments;
    take(col::optional_text(row, 13), attachments);
    take(col::optional_text(row, 14), e.app_id);
    take(col::optional_text(row, 15), e.action_id);
    take(col::optional_integer(row, 16), e.pricing_version);
    take(col::optional_text(row, 17), e.reverses_entry_id);
    take(col::optional_text(row, 18), e.refund_of_entry_id);
    take(col::optional_text(row, 19), e.confirmed_by);
    take(col::optional_text(row, 20), e.confirmed_at);
    take(col::optional_text(row, 21), e.expires_at);
    take(col::optional_text(row, 22), e.idempotency_key);
    take(col::text(row, 23), e.created_at);
    // These reads are still evaluated after an earlier column fails, but take discards their
    // results.
    take(read_encrypted_text_column(db, note_enc), e.note);
    take(read_encrypted_text_column(db, iban_enc), e.iban_reference);
    if (failed) return std::unexpected(*failed);
    // The stored ids are parsed only for a row that read cleanly. Text that is not a compact JSON
    // array of strings leaves the ids absent and does not fail the row.
    if (attachments) e.attachment_ids = read_attachment_ids(*attachments);
    return e;
}

// The listing on a connection the caller already holds.
LedgerResult<std::vector<LedgerEntry>> list_locked(const LedgerDb& db, SQLite::Database& conn,
                                                   const std::optional<std::string>& user_id) {
    try {
        std::string sql = kListColumns;
        // append_entries gives rows rising seq numbers, so seq ASC returns entries in the order
        // they were appended.
        sql += user_id ? "FROM ledger_entries WHERE user_id = ?1 ORDER BY seq ASC"
                       : "FROM ledger_entries ORDER BY seq ASC";
        SQLite::Statement st(conn, sql);
        if (user_id) st.bind(1, *user_id);
        std::vector<LedgerEntry> out;
        // One bad row fails the whole listing; no partial list is returned.
        while (st.executeStep()) {
            auto e = read_entry(db, st);
            if (!e) return std::unexpected(e.error());
            out.push_back(std::move(*e));
        }
        return out;
    } catch (const SQLite::Exception& e) {
        return std::unexpected(sql_error(e));
    }
}

// Creates the archive under the first free name: "-2", "-3"… are added before ".json" when an
// archive of the same second already exists, so no earlier archive is ever replaced.
std::expected<fs::path, std::string> write_archive(const fs::path& dir, const std::string& name,
                                                   std::string_view content) {
    // This assumes the name ends in ".json", as the names from ledger_archive_name do. For
    // example, "a.json" tries a.json first, then a-2.json, then a-3.json.
    std::string stem = name.substr(0, name.size() - 5);  // without ".json"
    for (int n = 1;; ++n) {
        fs::path target = dir / (n == 1 ? name : fmt::format("{}-{}.json", stem, n));
        // Exclusive creation means file_exists only says the name is taken, so the loop moves on
        // to the next suffix. Any other OS error ends the loop with that error's text.
        auto written = util::write_file_exclusive(target, content);
        if (written) return target;
        if (written.error() != std::errc::file_exists)
            return std::unexpected(util::os_error_text(written.error()));
    }
}

// Values for the derived amountTry and balanceAfterTry fields, computed from the minor-unit
// amounts when an entry is written.
std::int64_t amount_try(const LedgerEntry& e) {
    return minor_to_try(e.amount_minor);
}

std::int64_t balance_after_try(const LedgerEntry& e) {
    return minor_to_try(e.balance_after_minor);
}

// The entry's JSON form, in the record's order. The whole-unit amounts are derived: one that
// comes in must be there and integral, and is then dropped.
constexpr auto kEntryFields = std::tuple{
    util::field("id", &LedgerEntry::id),
    util::field("userId", &LedgerEntry::user_id),
    util::field("kind", &LedgerEntry::kind),
    util::field("amountMinor", &LedgerEntry::amount_minor),
    util::derived("amountTry", &amount_try),
    util::field("balanceAfterMinor", &LedgerEntry::balance_after_minor),
    util::derived("balanceAfterTry", &balance_after_try),
    util::field("status", &LedgerEntry::status),
    util::field("source", &LedgerEntry::source),
    util::field("prevHash", &LedgerEntry::prev_hash),
    util::field("hash", &LedgerEntry::hash),
    util::field("signature", &LedgerEntry::signature),
    util::field("note", &LedgerEntry::note),
    util::field("adminUserId", &LedgerEntry::admin_user_id),
    util::field("ibanReference", &LedgerEntry::iban_reference),
    util::field("attachmentIds", &LedgerEntry::attachment_ids),
    util::field("appId", &LedgerEntry::app_id),
    util::field("actionId", &LedgerEntry::action_id),
    util::field("pricingVersion", &LedgerEntry::pricing_version),
    util::field("reversesEntryId", &LedgerEntry::reverses_entry_id),
    util::field("refundOfEntryId", &LedgerEntry::refund_of_entry_id),
    util::field("confirmedBy", &LedgerEntry::confirmed_by),
    util::field("confirmedAt", &LedgerEntry::confirmed_at),
    util::field("expiresAt", &LedgerEntry::expires_at),
    util::field("idempotencyKey", &LedgerEntry::idempotency_key),
    util::field("createdAt", &LedgerEntry::created_at),
};

}  // namespace

// read_fields records failures in the reader, which is checked once after every field has been
// read; on failure the partly filled entry is dropped.
std::expected<LedgerEntry, std::string> LedgerEntry::from_json(const json& value) {
    util::ObjectReader r(value, "struct LedgerEntry");
    LedgerEntry e;
    util::read_fields(r, e, kEntryFields);
    if (!r.ok()) return std::unexpected(r.error());
    return e;
}

// ordered_json keeps the kEntryFields order, including the two derived whole-unit amounts.
ordered_json LedgerEntry::to_json() const {
    ordered_json j = ordered_json::object();
    util::write_fields(j, *this, kEntryFields);
    return j;
}

LedgerResult<std::vector<LedgerEntry>> list_ledger_entries(
    LedgerDb& db, const std::optional<std::string>& user_id) {
    // The guard lives until the return, so the query and every decryption run under the lock.
    auto conn = db.lock();
    return list_locked(db, *conn, user_id);
}

namespace {

// One optional text sealed by `seal(text)`.
template <class Seal>
LedgerResult<std::optional<crypto::Bytes>> seal_optional(const std::optional<std::string>& text,
                                                         Seal& seal) {
    // An absent text stays NULL and is never passed to the sealer. A sealing failure becomes a
    // Crypto error.
    if (!text) return std::optional<crypto::Bytes>{};
    auto sealed = seal(std::string_view(*text));
    if (!sealed) return std::unexpected(LedgerError::crypto(sealed.error()));
    return std::optional<crypto::Bytes>(std::move(*sealed));
}

template <class Seal>
LedgerResult<std::uint64_t> append_entries(LedgerDb& db, const std::vector<LedgerEntry>& entries,
                                           Seal&& seal) {
    // An empty list returns 0 without taking the lock or opening a transaction.
    if (entries.empty()) return 0;
    auto conn = db.lock();
    try {
        // Rolls back on every way out but the commit, so a call stores all its new entries or
        // none.
        SQLite::Transaction tx(*conn, SQLite::TransactionBehavior::DEFERRED);
        // New rows continue after the highest stored seq. If that query throws, numbering restarts
        // at 1.
        std::int64_t base = 1;
        try {
            // Example: with stored seq values 1 to 7, base is 8, and entries[2] gets seq 10 even
            // when entries[0] or entries[1] was skipped as a duplicate. A skipped entry therefore
            // leaves a gap in seq.
            base =
                conn->execAndGet("SELECT COALESCE(MAX(seq), 0) FROM ledger_entries").getInt64() + 1;
        } catch (const SQLite::Exception&) {
            base = 1;
        }
        // An entry whose id is stored already is left as it is: the insert itself finds the id
        // in the table's key (no lookup of its own before it), also for an id repeated later in
        // the same call.
        SQLite::Statement insert(*conn, std::string(kInsert) + " ON CONFLICT(id) DO NOTHING");
        // The values are bound in place: each lives until the row is written.
        auto text = [&insert](int index, const std::string& v) { insert.bindNoCopy(index, v); };
        auto optional_text = [&](int index, const std::optional<std::string>& v) {
            if (v)
                text(index, *v);
            else
                insert.bind(index);
        };
        auto optional_blob = [&insert](int index, const std::optional<crypto::Bytes>& v) {
            if (v)
                insert.bindNoCopy(index, v->data(), static_cast<int>(v->size()));
            else
                insert.bind(index);
        };
        std::uint64_t inserted = 0;
        for (std::size_t p = 0; p < entries.size(); ++p) {
            const LedgerEntry& e = entries[p];
            // Sealing happens before binding. A sealing failure returns here, and the transaction
            // rolls back rows this call had already inserted.
            auto note = seal_optional(e.note, seal);
            if (!note) return std::unexpected(note.error());
            auto iban = seal_optional(e.iban_reference, seal);
            if (!iban) return std::unexpected(iban.error());
            // The local strings and sealed bytes in this iteration stay in scope until exec, which
            // the bind-in-place helpers require.
            std::optional<std::string> attachments;
            if (e.attachment_ids) attachments = write_attachment_ids(*e.attachment_ids);

            // reset readies the statement for another run. All 25 parameters are rebound on every
            // pass, so no value from the previous entry carries over.
            insert.reset();
            text(1, e.id);
            text(2, e.user_id);
            text(3, e.kind);
            insert.bind(4, static_cast<std::int64_t>(e.amount_minor));
            insert.bind(5, static_cast<std::int64_t>(e.balance_after_minor));
            text(6, e.status);
            text(7, e.source);
            text(8, e.prev_hash);
            text(9, e.hash);
            text(10, e.signature);
            optional_blob(11, *note);
            optional_blob(12, *iban);
            optional_text(13, e.admin_user_id);
            optional_text(14, attachments);
            optional_text(15, e.app_id);
            optional_text(16, e.action_id);
            bind_optional(insert, 17, e.pricing_version);
            optional_text(18, e.reverses_entry_id);
            optional_text(19, e.refund_of_entry_id);
            optional_text(20, e.confirmed_by);
            optional_text(21, e.confirmed_at);
            optional_text(22, e.expires_at);
            optional_text(23, e.idempotency_key);
            text(24, e.created_at);
            insert.bind(25, static_cast<std::int64_t>(base + static_cast<std::int64_t>(p)));
            // exec reports 0 changed rows when the id already exists. Example: of three entries,
            // one with an id already stored gives a count of 2.
            inserted += insert.exec() > 0;
        }
        // Nothing bound in place outlives its value.
        insert.clearBindings();
        tx.commit();
        return inserted;
    } catch (const SQLite::Exception& e) {
        return std::unexpected(sql_error(e));
    }
}

}  // namespace

LedgerResult<std::uint64_t> append_ledger_entries(LedgerDb& db,
                                                  const std::vector<LedgerEntry>& entries,
                                                  const TextSealer& seal) {
    // The caller's sealer receives the handle's key on every sealed column.
    return append_entries(db, entries,
                          [&](std::string_view text) { return seal(db.key().span(), text); });
}

// The key is set up once for the whole call rather than once per sealed column.
LedgerResult<std::uint64_t> append_ledger_entries(LedgerDb& db,
                                                  const std::vector<LedgerEntry>& entries) {
    // An empty list returns before a sealer is built from the key.
    if (entries.empty()) return 0;
    crypto::AppBlobSealer sealer(db.key().span());
    return append_entries(db, entries, [&](std::string_view text) { return sealer.seal(text); });
}

// Only the entry's own user's entry of that id: an id of another user's entry changes nothing.
LedgerResult<void> update_ledger_status(LedgerDb& db, const LedgerEntry& entry) {
    auto conn = db.lock();
    try {
        SQLite::Statement st(*conn,
                             "UPDATE ledger_entries SET status = ?2, balance_after_minor = ?3, "
                             "confirmed_by = ?4, confirmed_at = ?5 WHERE id = ?1 AND user_id = ?6");
        // Parameters are numbered, so binding them out of order does not change the statement.
        st.bind(1, entry.id);
        st.bind(6, entry.user_id);
        st.bind(2, entry.status);
        st.bind(3, static_cast<std::int64_t>(entry.balance_after_minor));
        // An absent confirmed_by or confirmed_at writes NULL and clears any stored value. No row
        // matching both id and user still returns success.
        bind_optional(st, 4, entry.confirmed_by);
        bind_optional(st, 5, entry.confirmed_at);
        st.exec();
        return {};
    } catch (const SQLite::Exception& e) {
        return std::unexpected(sql_error(e));
    }
}

// The archive name uses local time to the second, for example "cuzdan-arsiv-" followed by the
// stamp and ".json". Two resets in the same second get the same name, which write_archive resolves
// with a suffix.
std::string ledger_archive_name(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    // The format yields 17 characters, which fits the 32-byte buffer. n is how many characters
    // strftime wrote.
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    return fmt::format("cuzdan-arsiv-{}.json", std::string_view(stamp, n));
}

LedgerResult<std::optional<fs::path>> reset_ledger(LedgerDb& db,
                                                   std::chrono::system_clock::time_point now,
                                                   const fs::path& memory_archive_dir,
                                                   const std::optional<std::string>& user_id) {
    // Held from the listing through the deletion: nothing can be stored in between and so be
    // deleted without being archived.
    auto conn = db.lock();
    // The listing uses the same user filter as the delete below, so the archive holds exactly the
    // rows that are deleted.
    auto entries = list_locked(db, *conn, user_id);
    if (!entries) return std::unexpected(entries.error());

    std::optional<fs::path> archive;
    // When there is nothing to archive, no file is written; the delete still runs and the result
    // holds no path.
    if (!entries->empty()) {
        // A file-backed ledger archives next to its database file. An in-memory ledger, or a path
        // with no parent folder, uses memory_archive_dir.
        fs::path dir = db.in_memory() ? memory_archive_dir : fs::path(db.path()).parent_path();
        if (dir.empty()) dir = memory_archive_dir;
        ordered_json all = ordered_json::array();
        for (const auto& e : *entries) all.push_back(e.to_json());
        std::string content;
        try {
            // A failure to serialise, or to write the file below, returns as InvalidEntry before
            // the delete, so the rows stay in the table.
            content = all.dump(2);
        } catch (const std::exception& e) {
            return std::unexpected(LedgerError::invalid_entry(e.what()));
        }
        auto written = write_archive(dir, ledger_archive_name(now), content);
        if (!written) return std::unexpected(LedgerError::invalid_entry(written.error()));
        archive = std::move(*written);
    }
    try {
        if (user_id) {
            SQLite::Statement st(*conn, "DELETE FROM ledger_entries WHERE user_id = ?1");
            st.bind(1, *user_id);
            st.exec();
        } else {
            conn->exec("DELETE FROM ledger_entries");
        }
    } catch (const SQLite::Exception& e) {
        return std::unexpected(sql_error(e));
    }
    return archive;
}

LedgerResult<std::optional<fs::path>> reset_ledger(LedgerDb& db,
                                                   const std::optional<std::string>& user_id) {
    // The production form uses the current time and the application data folder for in-memory
    // archives.
    return reset_ledger(db, std::chrono::system_clock::now(), platform::app_data_dir(), user_id);
}

LedgerResult<std::int64_t> ledger_balance(LedgerDb& db, const std::string& user_id) {
    auto conn = db.lock();
    try {
        // Only confirmed entries of the user are summed, in minor units. A user with no such rows
        // gets 0 through COALESCE.
        SQLite::Statement st(*conn,
                             "SELECT COALESCE(SUM(amount_minor), 0) FROM ledger_entries "
                             "WHERE user_id = ?1 AND status = 'confirmed'");
        st.bind(1, user_id);
        st.executeStep();
        return st.getColumn(0).getInt64();
    } catch (const SQLite::Exception& e) {
        return std::unexpected(sql_error(e));
    }
}

LedgerResult<std::optional<std::string>> ledger_last_synced_at(
    LedgerDb& db, const std::optional<std::string>& user_id) {
    auto conn = db.lock();
    try {
        // The newest row is chosen by seq, which means the last one appended, not the latest
        // created_at.
        SQLite::Statement st(
            *conn, user_id ? "SELECT created_at FROM ledger_entries WHERE user_id = ?1 "
                             "ORDER BY seq DESC LIMIT 1"
                           : "SELECT created_at FROM ledger_entries ORDER BY seq DESC LIMIT 1");
        if (user_id) st.bind(1, *user_id);
        // No rows gives no value rather than an error. A NULL created_at also reads as none
        // through optional_text.
        if (!st.executeStep()) return std::optional<std::string>{};
        return col::optional_text(st, 0);
    } catch (const SQLite::Exception& e) {
        return std::unexpected(sql_error(e));
    }
}

}  // namespace nuvak
