// The wallet ledger's hash chain: the canonical content of an entry, its digest, and the walk that
// proves the local mirror still forms unbroken chains.
//
// The cloud chains each user's entries separately: each user's first entry links to 64 "0", each
// later one to the hash of that user's previous entry. The native side never makes or repairs a
// hash; it only checks them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/ledger/ledger_db.hpp"
#include "util/json.hpp"

namespace nuvak {

inline constexpr std::string_view kChainStart =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The members of an entry that its hash covers (status, balance, confirmation, signature and the
// local order never do, so confirming an entry keeps its hash valid).
struct ChainContent {
    std::string id;
    std::string user_id;
    std::string kind;
    std::int64_t amount_minor = 0;
    std::string source;
    std::string prev_hash;
    std::string created_at;
    std::optional<std::string> action_id;
    std::optional<std::string> admin_user_id;
    std::optional<std::string> app_id;
    std::optional<std::vector<std::string>> attachment_ids;
    std::optional<std::string> expires_at;
    std::optional<std::string> iban_reference;
    std::optional<std::string> idempotency_key;
    std::optional<std::string> note;
    std::optional<std::int64_t> pricing_version;
    std::optional<std::string> refund_of_entry_id;
    std::optional<std::string> reverses_entry_id;
};

// Compact JSON with the keys in ascending byte order, exactly as the cloud hashes it. Throws
// json::exception on text that is not UTF-8.
std::string canonical_text(const ChainContent& content);

// The same text built through the JSON library, a sorted object dumped compactly: the reference
// the direct writer is held to, and the form used for text that is not UTF-8, so that the
// library's own error is what callers see.
std::string canonical_text_through_library(const ChainContent& content);

// SHA-256 of the canonical text as 64 lower-case hexadecimal digits.
std::string entry_hash(const ChainContent& content);
std::string sha256_hex(std::string_view bytes);

struct LedgerVerification {
    bool valid = true;
    std::uint32_t total_entries =
        0;  // the count on success; the breaking row's position on a break
    std::optional<std::string> broken_at_entry_id;
    std::optional<std::string> reason;  // "prev_hash_mismatch" | "hash_mismatch"

    ordered_json to_json() const;
    bool operator==(const LedgerVerification&) const = default;
};

inline constexpr std::string_view kPrevHashMismatch = "prev_hash_mismatch";
inline constexpr std::string_view kHashMismatch = "hash_mismatch";

// Walks the stored entries in `seq` order (only this user's when given) and stops at the first
// break. Failing to read a row or to open a sealed column is an error, not a break.
LedgerResult<LedgerVerification> verify_ledger_chain(
    LedgerDb& db, const std::optional<std::string>& user_id = std::nullopt);

}  // namespace nuvak
