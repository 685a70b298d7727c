/*
 * Opens, configures and migrates the SQLite ledger database, and supplies readers that take typed
 * values out of its rows. Opening creates the parent folder, narrows the file modes to 0600, opens
 * the connection in WAL mode and runs the single schema migration while holding the handle's lock.
 * When no path or usable key is available, or the file fails to open, callers fall back to an
 * in-memory database with a fresh random key. move_to_file later swaps a file-backed connection,
 * path and key into the existing handle. The ledger_column readers check each column's SQLite type
 * and UTF-8 validity, turning mismatches into sqlite-kind LedgerErrors, with overloads for
 * SQLiteCpp statements and raw sqlite3 statements.
 */
#include "services/ledger/ledger_db.hpp"

#include <SQLiteCpp/Exception.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/log.hpp"
#include "services/keys/master_key.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/posix.hpp"
#include "util/utf8.hpp"

namespace nuvak {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "nuvak_lib";

// The whole schema of version 1. Deliberately not a transaction: a batch that stops half way
// leaves user_version at 0 and the next open runs it again, which IF NOT EXISTS makes harmless.
constexpr const char* kSchemaBatch = R"sql(
CREATE TABLE IF NOT EXISTS ledger_entries (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, kind TEXT NOT NULL,
  amount_minor INTEGER NOT NULL, balance_after_minor INTEGER NOT NULL,
  status TEXT NOT NULL, source TEXT NOT NULL, prev_hash TEXT NOT NULL,
  hash TEXT NOT NULL, signature TEXT NOT NULL,
  note_enc BLOB, iban_reference_enc BLOB, admin_user_id TEXT, attachment_ids TEXT,
  app_id TEXT, action_id TEXT, pricing_version INTEGER, reverses_entry_id TEXT,
  refund_of_entry_id TEXT, confirmed_by TEXT, confirmed_at TEXT, expires_at TEXT,
  idempotency_key TEXT, created_at TEXT NOT NULL, seq INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS idx_ledger_user_status ON ledger_entries(user_id, status);
CREATE INDEX IF NOT EXISTS idx_ledger_seq ON ledger_entries(seq);
CREATE INDEX IF NOT EXISTS idx_ledger_created ON ledger_entries(created_at);
)sql";

// Only 0 → 1 exists; any other version (a newer program's file included) is used as it is.
LedgerResult<void> migrate(SQLite::Database& db) {
    int version = 0;
    try {
        version = db.execAndGet("PRAGMA user_version").getInt();
    } catch (const SQLite::Exception&) {
        version = 0;
    }
    // Any nonzero version counts as success with nothing to do, so a file already at version 1 is
    // not touched.
    if (version != 0) return {};
    try {
        db.exec(kSchemaBatch);
        // user_version is written only after the whole batch succeeded. If any statement throws,
        // the version stays 0 and the next open retries.
        db.exec("PRAGMA user_version = 1");
    } catch (const SQLite::Exception& e) {
        return std::unexpected(LedgerError::sqlite(e.what()));
    }
    return {};
}

// ledger.db is private like every other file of the folder. SQLite would create it 0644, and it
// gives the -wal and -shm files the database file's mode, so the file is made (or, from an
// earlier version, narrowed to) 0600 first; its companions are narrowed too. Best effort: when
// this fails, opening the database reports the reason as before.
void make_private(const fs::path& db_file) {
    // The empty suffix is the database file itself, and it is handled first, before its
    // companions.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path p = db_file;
        p += suffix;
        // Only the main file is created here. The -wal and -shm files are narrowed only if they
        // already exist. O_NOFOLLOW makes the open fail on a symlink instead of changing the mode
        // of whatever the link points to.
        const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (*suffix ? 0 : O_CREAT);
        auto fd = util::posix::open(p.c_str(), flags, 0600);
        // A missing companion or any other open failure just skips that file.
        if (!fd) continue;
        (void)::fchmod(*fd, 0600);
        (void)util::posix::close(*fd);
    }
}

LedgerResult<std::shared_ptr<LedgerDb>> open_in_memory() {
    // A new random key is made for each in-memory database. It lives only as long as that handle,
    // as does the data.
    crypto::SecretBytes key(crypto::kKeyLen);
    if (auto r = crypto::random_bytes({key.data(), key.size()}); !r)
        return std::unexpected(LedgerError::crypto(r.error()));
    return open_ledger_db(std::string(kMemoryPath), key);
}

}  // namespace

// Each kind prefixes the detail with its label, e.g. Kind::Io with detail "denied" gives "io:
// denied".
std::string LedgerError::display() const {
    switch (kind) {
        case Kind::Sqlite:
            return fmt::format("sqlite: {}", detail);
        case Kind::Io:
            return fmt::format("io: {}", detail);
        case Kind::Crypto:
            return fmt::format("crypto: {}", detail);
        case Kind::InvalidEntry:
            return fmt::format("invalid entry: {}", detail);
    }
    // Reached only for a kind value outside the enumerators; the detail is then returned bare.
    return detail;
}

LedgerDb::LedgerDb(std::string path, SQLite::Database connection, crypto::SecretBytes key)
    : path_(std::move(path)), connection_(std::move(connection)), key_(std::move(key)) {}

// NUVAK_DATA_DIR wins when it is valid UTF-8 and non-empty after util::trim. For example, "
// /data/x " becomes "/data/x" joined with kLedgerFileName. Otherwise a failed home lookup yields
// nullopt.
std::optional<fs::path> ledger_db_path(const platform::HomeLookup& account_home) {
    if (const char* env = std::getenv("NUVAK_DATA_DIR"); env && util::is_valid_utf8(env)) {
        auto trimmed = util::trim(env);
        if (!trimmed.empty()) return fs::path(std::string(trimmed)) / kLedgerFileName;
    }
    if (!platform::home_dir(account_home)) return std::nullopt;
    return platform::app_data_dir(account_home) / kLedgerFileName;
}

LedgerResult<std::shared_ptr<LedgerDb>> open_ledger_db(const std::string& path,
                                                       const crypto::SecretBytes& key) {
    fs::path p(path);
    // The in-memory path and a bare file name need no folder.
    if (path != kMemoryPath && p.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(p.parent_path(), ec);  // 0777 before the umask
        if (ec) return std::unexpected(LedgerError::io(util::os_error_text(ec)));
    }
    // Runs before SQLite opens the file, so SQLite finds it already at 0600 and gives that mode to
    // its -wal and -shm files.
    if (path != kMemoryPath) make_private(p);
    try {
        // NOMUTEX: the handle's own mutex serialises every use of the connection.
        SQLite::Database db(
            path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX, 5000);
        // Extended result codes make the messages carried by SQLite::Exception more specific.
        sqlite3_extended_result_codes(db.getHandle(), 1);
        // An in-memory database answers "memory" here: that is not a failure, so the answer is
        // not compared with "wal".
        db.exec("PRAGMA journal_mode=WAL");
        // NORMAL is the usual pairing with WAL: fewer syncs per commit than FULL.
        db.exec("PRAGMA synchronous=NORMAL");
        auto handle = std::make_shared<LedgerDb>(path, std::move(db), key);
        {
            // The lock is scoped so that it is released before the handle is returned.
            auto conn = handle->lock();
            // If migration fails, the handle is dropped and its error returned; no half-migrated
            // handle escapes.
            if (auto m = migrate(*conn); !m) return std::unexpected(m.error());
        }
        return handle;
    } catch (const SQLite::Exception& e) {
        return std::unexpected(LedgerError::sqlite(e.what()));
    }
}

LedgerResult<std::shared_ptr<LedgerDb>> open_ledger_or_memory(
    const std::optional<fs::path>& path,
    const std::expected<crypto::SecretBytes, crypto::CryptoError>& key) {
    // A missing path, a failed key lookup or a key of the wrong length all lead to the in-memory
    // fallback, and each is logged with the same text.
    if (!path || !key || key->size() != crypto::kKeyLen) {
        log::error(kLog, "{}", ledger_text::kUnavailable);
        return open_in_memory();
    }
    auto db = open_ledger_db(path->string(), *key);
    if (db) return db;
    // The failure reason is logged with its kind prefix from display().
    log::error(kLog, "[ledger] open failed: {}; in-memory fallback", db.error().display());
    return open_in_memory();
}

LedgerResult<std::shared_ptr<LedgerDb>> open_ledger_in_memory() {
    return open_in_memory();
}

// The file is opened before any lock is taken. If that fails, this handle keeps its current
// connection, path and key.
LedgerResult<void> LedgerDb::move_to_file(const std::string& path, const crypto::SecretBytes& key) {
    auto file = open_ledger_db(path, key);
    if (!file) return std::unexpected(file.error());
    LedgerDb& other = **file;
    // Holding operation_mutex_ exclusively keeps other operations from running during the swap.
    // scoped_lock takes both connection mutexes without a lock-order deadlock.
    std::unique_lock op(operation_mutex_);
    std::scoped_lock both(mutex_, other.mutex_);
    // Swapping hands the previous connection, path and key to the temporary handle, which releases
    // them when `file` goes out of scope. Rows are exchanged along with the connection, not
    // copied.
    std::swap(connection_, other.connection_);
    std::swap(path_, other.path_);
    std::swap(key_, other.key_);
    return {};
}

// Uses the default path lookup and the default master key, so any failure there also ends in the
// in-memory fallback.
LedgerResult<std::shared_ptr<LedgerDb>> open_ledger_or_memory() {
    auto path = ledger_db_path();
    return open_ledger_or_memory(path, crypto::default_master_key());
}

// nullopt maps to nullopt without calling the sealer. A sealer error is wrapped as a crypto-kind
// LedgerError.
LedgerResult<std::optional<crypto::Bytes>> encrypt_optional_text(
    const LedgerDb& db, const std::optional<std::string>& text, const TextSealer& seal) {
    if (!text) return std::optional<crypto::Bytes>{};
    auto sealed = seal(db.key().span(), *text);
    if (!sealed) return std::unexpected(LedgerError::crypto(sealed.error()));
    return std::optional<crypto::Bytes>(std::move(*sealed));
}

LedgerResult<std::optional<crypto::Bytes>> encrypt_optional_text(
    const LedgerDb& db, const std::optional<std::string>& text) {
    // The default sealer is crypto::encrypt_app_blob, used with the handle's key.
    return encrypt_optional_text(db, text, crypto::encrypt_app_blob);
}

LedgerResult<std::optional<std::string>> read_encrypted_text_column(
    const LedgerDb& db, const std::optional<crypto::Bytes>& blob) {
    if (!blob) return std::optional<std::string>{};
    // The key must be the one the blob was sealed with. A handle moved by move_to_file carries the
    // new file's key.
    auto text = crypto::decrypt_app_blob(db.key().span(), *blob);
    if (!text) return std::unexpected(LedgerError::crypto(text.error()));
    return std::optional<std::string>(std::move(*text));
}

LedgerResult<std::optional<std::string>> read_encrypted_text_column(
    crypto::AppBlobOpener& opener, const std::optional<crypto::Bytes>& blob) {
    if (!blob) return std::optional<std::string>{};
    // Reuses a caller-supplied opener across rows instead of passing the handle's key on each
    // call.
    auto text = opener.open(*blob);
    if (!text) return std::unexpected(LedgerError::crypto(text.error()));
    return std::optional<std::string>(std::move(*text));
}

std::string write_attachment_ids(const std::vector<std::string>& ids) {
    return util::dump_safe(json(ids));
}

// A parse failure and a value that is not a list of strings both yield nullopt, so callers cannot
// tell the two apart.
std::optional<std::vector<std::string>> read_attachment_ids(std::string_view text) {
    auto parsed = util::parse_strict(text);
    if (!parsed) return std::nullopt;
    auto ids = util::read_string_list(*parsed);
    if (!ids) return std::nullopt;
    return std::move(*ids);
}

}  // namespace nuvak

namespace nuvak::ledger_column {

namespace {

// Gives the names used in error text. Any code not listed, SQLITE_NULL included, reads "Null".
std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

// For example, an integer found in column 3 named kind gives "invalid column type Integer at
// index: 3, name: kind".
LedgerError wrong_type(std::string_view column, int index, int type) {
    return LedgerError::sqlite(fmt::format("invalid column type {} at index: {}, name: {}",
                                           type_name(type), index, column));
}

LedgerError not_utf8(std::string_view column, int index) {
    return LedgerError::sqlite(
        fmt::format("invalid UTF-8 text at index: {}, name: {}", index, column));
}

// sqlite3_column_name can return null; the message then shows an empty name.
std::string_view name_of(sqlite3_stmt* row, int index) {
    const char* name = sqlite3_column_name(row, index);
    return name ? name : "";
}

}  // namespace

// Only a TEXT value is accepted; INTEGER, REAL and BLOB are errors, not converted. NULL is an
// empty optional.
LedgerResult<std::optional<std::string>> optional_text(const SQLite::Statement& row, int index) {
    auto col = row.getColumn(index);
    int type = col.getType();
    if (type == SQLITE_NULL) return std::optional<std::string>{};
    if (type != SQLITE_TEXT)
        return std::unexpected(wrong_type(row.getColumnName(index), index, type));
    std::string value = col.getString();
    if (!util::is_valid_utf8(value))
        return std::unexpected(not_utf8(row.getColumnName(index), index));
    return std::optional<std::string>(std::move(value));
}

// A NULL in a required column is reported as the wrong type "Null".
LedgerResult<std::string> text(const SQLite::Statement& row, int index) {
    auto value = optional_text(row, index);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(wrong_type(row.getColumnName(index), index, SQLITE_NULL));
    return std::move(**value);
}

LedgerResult<std::optional<std::int64_t>> optional_integer(const SQLite::Statement& row,
                                                           int index) {
    auto col = row.getColumn(index);
    int type = col.getType();
    if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
    if (type != SQLITE_INTEGER)
        return std::unexpected(wrong_type(row.getColumnName(index), index, type));
    return std::optional<std::int64_t>(col.getInt64());
}

LedgerResult<std::int64_t> integer(const SQLite::Statement& row, int index) {
    auto value = optional_integer(row, index);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(wrong_type(row.getColumnName(index), index, SQLITE_NULL));
    return **value;
}

LedgerResult<std::optional<crypto::Bytes>> optional_blob(const SQLite::Statement& row, int index) {
    auto col = row.getColumn(index);
    int type = col.getType();
    if (type == SQLITE_NULL) return std::optional<crypto::Bytes>{};
    if (type != SQLITE_BLOB)
        return std::unexpected(wrong_type(row.getColumnName(index), index, type));
    // The bytes are copied into an owned vector, so the result outlives the statement's current
    // row.
    auto* p = static_cast<const std::uint8_t*>(col.getBlob());
    return std::optional<crypto::Bytes>(crypto::Bytes(p, p + col.getBytes()));
}

// Returns a view into SQLite's own buffer, which stays valid only until the statement steps,
// resets or is finalized.
LedgerResult<std::optional<std::string_view>> optional_text(sqlite3_stmt* row, int index) {
    const int type = sqlite3_column_type(row, index);
    if (type == SQLITE_NULL) return std::optional<std::string_view>{};
    if (type != SQLITE_TEXT) return std::unexpected(wrong_type(name_of(row, index), index, type));
    // Text before its length: the length is then the text's own.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row, index));
    // A null text pointer becomes an empty view rather than a view over null.
    std::string_view value(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(row, index)));
    if (!util::is_valid_utf8(value)) return std::unexpected(not_utf8(name_of(row, index), index));
    return std::optional<std::string_view>(value);
}

LedgerResult<std::string_view> text(sqlite3_stmt* row, int index) {
    auto value = optional_text(row, index);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(wrong_type(name_of(row, index), index, SQLITE_NULL));
    return **value;
}

LedgerResult<std::optional<std::int64_t>> optional_integer(sqlite3_stmt* row, int index) {
    const int type = sqlite3_column_type(row, index);
    if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
    if (type != SQLITE_INTEGER)
        return std::unexpected(wrong_type(name_of(row, index), index, type));
    return std::optional<std::int64_t>(sqlite3_column_int64(row, index));
}

LedgerResult<std::int64_t> integer(sqlite3_stmt* row, int index) {
    auto value = optional_integer(row, index);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(wrong_type(name_of(row, index), index, SQLITE_NULL));
    return **value;
}

LedgerResult<std::optional<std::span<const std::uint8_t>>> optional_blob(sqlite3_stmt* row,
                                                                         int index) {
    using Blob = std::span<const std::uint8_t>;
    const int type = sqlite3_column_type(row, index);
    if (type == SQLITE_NULL) return std::optional<Blob>{};
    if (type != SQLITE_BLOB) return std::unexpected(wrong_type(name_of(row, index), index, type));
    // SQLite returns a null pointer for a zero-length blob, which with length 0 gives an empty
    // span.
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, index));
    return std::optional<Blob>(Blob(p, static_cast<std::size_t>(sqlite3_column_bytes(row, index))));
}

}  // namespace nuvak::ledger_column
