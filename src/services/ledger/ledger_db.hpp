// The wallet ledger's database: where ledger.db lies, how it is opened and migrated, the one
// shared handle, the start-up choice between the file and an in-memory fallback, the sealing of
// the two private columns, and the one error type of every ledger operation.
//
// Lock rule: the handle's mutex is held for the whole database work of one operation (a
// transaction, a full listing with its decryptions, a chain walk). Nothing else is locked while it
// is held. SQLite's own connection mutex is switched off because of this.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.hpp"
#include "services/keys/crypto.hpp"

struct sqlite3_stmt;

namespace nuvak {

struct LedgerError {
    enum class Kind { Sqlite, Io, Crypto, InvalidEntry };
    Kind kind;
    std::string detail;

    static LedgerError sqlite(std::string d) { return {Kind::Sqlite, std::move(d)}; }
    static LedgerError io(std::string d) { return {Kind::Io, std::move(d)}; }
    static LedgerError crypto(const crypto::CryptoError& e) { return {Kind::Crypto, e.display()}; }
    static LedgerError invalid_entry(std::string d) { return {Kind::InvalidEntry, std::move(d)}; }

    // "sqlite: {}", "io: {}", "crypto: {}", "invalid entry: {}"; the only form commands answer.
    std::string display() const;
    bool operator==(const LedgerError&) const = default;
};

template <class T>
using LedgerResult = std::expected<T, LedgerError>;

inline constexpr std::string_view kMemoryPath = ":memory:";
inline constexpr std::string_view kLedgerFileName = "ledger.db";

class LedgerDb {
  public:
    LedgerDb(std::string path, SQLite::Database connection, crypto::SecretBytes key);
    LedgerDb(const LedgerDb&) = delete;
    LedgerDb& operator=(const LedgerDb&) = delete;

    // The connection, held for as long as the guard lives.
    class Guard {
      public:
        explicit Guard(LedgerDb& db) : lock_(db.mutex_), db_(db.connection_) {}
        SQLite::Database& operator*() const { return db_; }
        SQLite::Database* operator->() const { return &db_; }

      private:
        std::unique_lock<std::mutex> lock_;
        SQLite::Database& db_;
    };
    Guard lock() { return Guard(*this); }

    const std::string& path() const { return path_; }
    bool in_memory() const { return path_ == kMemoryPath; }
    const crypto::SecretBytes& key() const { return key_; }

    // Held shared by one operation for its whole use of the handle (key, path and connection),
    // and exclusively by move_to_file: an operation never sees the handle change under it.
    std::shared_lock<std::shared_mutex> operation() { return std::shared_lock(operation_mutex_); }

    // An in-memory ledger (a start whose keychain had not answered) takes over the database file
    // under its key once that is there. What the memory held stays behind: the wallet's entries
    // come from the cloud again.
    LedgerResult<void> move_to_file(const std::string& path, const crypto::SecretBytes& key);

  private:
    std::shared_mutex operation_mutex_;
    std::string path_;
    std::mutex mutex_;
    SQLite::Database connection_;  // dropping the handle closes it
    crypto::SecretBytes key_;
};

// ledger.db in NUVAK_DATA_DIR (trimmed, when valid UTF-8 and not empty), else in the application
// folder; none when no home folder is known (there is deliberately no relative fallback here).
std::optional<std::filesystem::path> ledger_db_path(
    const platform::HomeLookup& account_home = platform::account_home_dir);

// Opens (creating when missing) and migrates the database at `path` or ":memory:".
LedgerResult<std::shared_ptr<LedgerDb>> open_ledger_db(const std::string& path,
                                                       const crypto::SecretBytes& key);

// The start-up choice: the file under `key`, or, when the path or key is missing or the file
// cannot be opened, an in-memory ledger under a random key (each case logged at Error). Fails only
// when the in-memory ledger cannot be opened either.
LedgerResult<std::shared_ptr<LedgerDb>> open_ledger_or_memory(
    const std::optional<std::filesystem::path>& path,
    const std::expected<crypto::SecretBytes, crypto::CryptoError>& key);

// The same with the real path and the device's no-user key.
LedgerResult<std::shared_ptr<LedgerDb>> open_ledger_or_memory();

// An in-memory ledger under a random key, for a start whose device key is still in the keychain
// alone (it takes over its file with move_to_file once the keychain answers).
LedgerResult<std::shared_ptr<LedgerDb>> open_ledger_in_memory();

// Fixed texts of this module.
namespace ledger_text {
inline constexpr std::string_view kUnavailable =
    "[ledger] keychain or path unavailable; in-memory fallback";
inline constexpr std::string_view kOpenFailed = "[ledger] open failed: {}; in-memory fallback";
inline constexpr std::string_view kStartFailed = "in-memory ledger";
inline constexpr std::string_view kWaitingForKey =
    "[ledger] cihaz anahtarı keychain'den bekleniyor; defter o gelene kadar bellekte";
inline constexpr std::string_view kMovedToFile =
    "[ledger] keychain yanıt verdi; defter dosyası açıldı";
// A wallet command with no doctor signed in: the mirror holds only doctors' entries.
inline constexpr std::string_view kNoDoctor =
    "Oturum açmış hekim yok: cüzdan kayıtlarına dokunulmadı.";
}  // namespace ledger_text

// Seals one optional text for a BLOB column under the handle's key.
using TextSealer = std::function<std::expected<crypto::Bytes, crypto::CryptoError>(
    std::span<const std::uint8_t> key, std::string_view text)>;
LedgerResult<std::optional<crypto::Bytes>> encrypt_optional_text(
    const LedgerDb& db, const std::optional<std::string>& text, const TextSealer& seal);
LedgerResult<std::optional<crypto::Bytes>> encrypt_optional_text(
    const LedgerDb& db, const std::optional<std::string>& text);

// Opens a sealed column value: NULL gives no text; any failure is Crypto.
LedgerResult<std::optional<std::string>> read_encrypted_text_column(
    const LedgerDb& db, const std::optional<crypto::Bytes>& blob);
// The same for many columns in a row, with an opener made from the handle's key.
LedgerResult<std::optional<std::string>> read_encrypted_text_column(
    crypto::AppBlobOpener& opener, const std::optional<crypto::Bytes>& blob);

// Attachment ids as stored: a compact JSON array of strings. Anything else reads as absent.
std::string write_attachment_ids(const std::vector<std::string>& ids);
std::optional<std::vector<std::string>> read_attachment_ids(std::string_view text);

// Typed reading of one result column for the listing and the chain walk. SQLite stores any value
// in any column, so each read checks the stored type; a wrong type, or text that is not UTF-8,
// is a Sqlite error naming the column.
namespace ledger_column {
LedgerResult<std::string> text(const SQLite::Statement& row, int index);
LedgerResult<std::optional<std::string>> optional_text(const SQLite::Statement& row, int index);
LedgerResult<std::int64_t> integer(const SQLite::Statement& row, int index);
LedgerResult<std::optional<std::int64_t>> optional_integer(const SQLite::Statement& row, int index);
LedgerResult<std::optional<crypto::Bytes>> optional_blob(const SQLite::Statement& row, int index);

// The same reads on a bare statement handle for the chain walk, which reads every row of the
// table: texts and blobs as views into the current row (valid until the next step), no copies.
LedgerResult<std::string_view> text(sqlite3_stmt* row, int index);
LedgerResult<std::optional<std::string_view>> optional_text(sqlite3_stmt* row, int index);
LedgerResult<std::int64_t> integer(sqlite3_stmt* row, int index);
LedgerResult<std::optional<std::int64_t>> optional_integer(sqlite3_stmt* row, int index);
LedgerResult<std::optional<std::span<const std::uint8_t>>> optional_blob(sqlite3_stmt* row,
                                                                         int index);
}  // namespace ledger_column

}  // namespace nuvak
