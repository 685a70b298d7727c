// Wallet entries as the cloud issues them, and the ledger's operations on the database: append,
// status update, listing, reset with an archive, balance and the newest mirrored entry.
//
// The native side judges nothing here: it stores what the cloud issued and answers from it. The
// chain is judged only by the verification (ledger_chain.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ledger/ledger_db.hpp"
#include "util/json.hpp"

namespace nuvak {

struct LedgerEntry {
    static constexpr std::string_view kRecordName = "LedgerEntry";  // in the command table

    std::string id;
    std::string user_id;
    std::string kind;
    std::int64_t amount_minor = 0;
    std::int64_t balance_after_minor = 0;
    std::string status;
    std::string source;
    std::string prev_hash;
    std::string hash;
    std::string signature;
    std::optional<std::string> note;
    std::optional<std::string> admin_user_id;
    std::optional<std::string> iban_reference;
    std::optional<std::vector<std::string>> attachment_ids;
    std::optional<std::string> app_id;
    std::optional<std::string> action_id;
    std::optional<std::int64_t> pricing_version;
    std::optional<std::string> reverses_entry_id;
    std::optional<std::string> refund_of_entry_id;
    std::optional<std::string> confirmed_by;
    std::optional<std::string> confirmed_at;
    std::optional<std::string> expires_at;
    std::optional<std::string> idempotency_key;
    std::string created_at;

    // `amountTry` and `balanceAfterTry` must be present and integral, and are then dropped: the
    // output always derives them from the minor amounts.
    static std::expected<LedgerEntry, std::string> from_json(const json& value);
    // Keys in the record's order; absent optional members are left out, never null.
    ordered_json to_json() const;

    bool operator==(const LedgerEntry&) const = default;
};

// Whole currency units, truncated toward zero (-150 → -1, 199 → 1).
inline std::int64_t minor_to_try(std::int64_t minor) {
    return minor / 100;
}

// Every entry (or one user's; an empty id filters like any other) in `seq` order. One bad row
// fails the whole listing.
LedgerResult<std::vector<LedgerEntry>> list_ledger_entries(
    LedgerDb& db, const std::optional<std::string>& user_id);

// Stores the entries not stored yet, in one transaction: all or nothing. Answers how many were
// inserted. `seq` is the base (highest stored + 1) plus the position in the call, skipped ones
// counted.
LedgerResult<std::uint64_t> append_ledger_entries(LedgerDb& db,
                                                  const std::vector<LedgerEntry>& entries,
                                                  const TextSealer& seal);
LedgerResult<std::uint64_t> append_ledger_entries(LedgerDb& db,
                                                  const std::vector<LedgerEntry>& entries);

// Sets status, balance after, confirmed by and confirmed at of the entry with this id (absent
// values clear their column). An unknown id changes nothing and is not an error.
LedgerResult<void> update_ledger_status(LedgerDb& db, const LedgerEntry& entry);

// Archives every entry, or only the given user's (clear text, mode 0600, never replacing an
// earlier archive), and then deletes those entries. Answers the archive's path, or none when there
// was nothing to delete. The archive lies beside the database file, or in `memory_archive_dir`
// when the ledger is in memory.
LedgerResult<std::optional<std::filesystem::path>> reset_ledger(
    LedgerDb& db, std::chrono::system_clock::time_point now,
    const std::filesystem::path& memory_archive_dir,
    const std::optional<std::string>& user_id = std::nullopt);
LedgerResult<std::optional<std::filesystem::path>> reset_ledger(
    LedgerDb& db, const std::optional<std::string>& user_id = std::nullopt);

// "cuzdan-arsiv-%Y-%m-%d-%H%M%S.json" in local time.
std::string ledger_archive_name(std::chrono::system_clock::time_point now);

// Sum of the user's confirmed amounts, in minor units.
LedgerResult<std::int64_t> ledger_balance(LedgerDb& db, const std::string& user_id);

// `created_at` of the newest mirrored entry (highest `seq`), of one user or of all users.
LedgerResult<std::optional<std::string>> ledger_last_synced_at(
    LedgerDb& db, const std::optional<std::string>& user_id);

}  // namespace nuvak
