#include "services/cloud/ledger_chain.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <openssl/evp.h>

#include <map>
#include <stdexcept>

namespace nuvak {

namespace {

namespace col = ledger_column;

constexpr const char* kWalkColumns =
    "SELECT id, user_id, kind, amount_minor, status, source, prev_hash, hash, signature, "
    "admin_user_id, attachment_ids, app_id, action_id, pricing_version, reverses_entry_id, "
    "refund_of_entry_id, expires_at, idempotency_key, created_at, note_enc, iban_reference_enc ";

struct WalkRow {
    ChainContent content;
    std::string hash;
};

LedgerResult<WalkRow> read_walk_row(const LedgerDb& db, const SQLite::Statement& row) {
    WalkRow w;
    ChainContent& c = w.content;
    std::optional<LedgerError> failed;
    auto take = [&failed](auto result, auto& out) {
        if (failed) return;
        if (!result)
            failed = result.error();
        else
            out = std::move(*result);
    };
    std::string status, signature;  // read like the rest, but no part of the chain
    std::optional<std::string> attachments;
    std::optional<crypto::Bytes> note_enc, iban_enc;
    take(col::text(row, 0), c.id);
    take(col::text(row, 1), c.user_id);
    take(col::text(row, 2), c.kind);
    take(col::integer(row, 3), c.amount_minor);
    take(col::text(row, 4), status);
    take(col::text(row, 5), c.source);
    take(col::text(row, 6), c.prev_hash);
    take(col::text(row, 7), w.hash);
    take(col::text(row, 8), signature);
    take(col::optional_text(row, 9), c.admin_user_id);
    take(col::optional_text(row, 10), attachments);
    take(col::optional_text(row, 11), c.app_id);
    take(col::optional_text(row, 12), c.action_id);
    take(col::optional_integer(row, 13), c.pricing_version);
    take(col::optional_text(row, 14), c.reverses_entry_id);
    take(col::optional_text(row, 15), c.refund_of_entry_id);
    take(col::optional_text(row, 16), c.expires_at);
    take(col::optional_text(row, 17), c.idempotency_key);
    take(col::text(row, 18), c.created_at);
    take(col::optional_blob(row, 19), note_enc);
    take(col::optional_blob(row, 20), iban_enc);
    take(read_encrypted_text_column(db, note_enc), c.note);
    take(read_encrypted_text_column(db, iban_enc), c.iban_reference);
    if (failed) return std::unexpected(*failed);
    if (attachments) c.attachment_ids = read_attachment_ids(*attachments);
    return w;
}

}  // namespace

std::string canonical_text(const ChainContent& c) {
    // `json` keeps its object keys sorted by byte, and its compact dump escapes exactly as the
    // cloud's serialiser does; never `ordered_json` here.
    json j = json::object();
    j["amountMinor"] = c.amount_minor;
    j["createdAt"] = c.created_at;
    j["id"] = c.id;
    j["kind"] = c.kind;
    j["prevHash"] = c.prev_hash;
    j["source"] = c.source;
    j["userId"] = c.user_id;
    auto opt = [&j](const char* key, const auto& v) {
        if (v) j[key] = *v;
    };
    opt("actionId", c.action_id);
    opt("adminUserId", c.admin_user_id);
    opt("appId", c.app_id);
    opt("attachmentIds", c.attachment_ids);
    opt("expiresAt", c.expires_at);
    opt("ibanReference", c.iban_reference);
    opt("idempotencyKey", c.idempotency_key);
    opt("note", c.note);
    opt("pricingVersion", c.pricing_version);
    opt("refundOfEntryId", c.refund_of_entry_id);
    opt("reversesEntryId", c.reverses_entry_id);
    return j.dump();
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(len * 2, '0');
    for (unsigned int i = 0; i < len; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return out;
}

std::string entry_hash(const ChainContent& content) {
    return sha256_hex(canonical_text(content));
}

ordered_json LedgerVerification::to_json() const {
    ordered_json j = ordered_json::object();
    j["valid"] = valid;
    j["totalEntries"] = total_entries;
    if (broken_at_entry_id) j["brokenAtEntryId"] = *broken_at_entry_id;
    if (reason) j["reason"] = *reason;
    return j;
}

LedgerResult<LedgerVerification> verify_ledger_chain(LedgerDb& db,
                                                     const std::optional<std::string>& user_id) {
    // Held for the whole walk, so the answer describes one state of the table.
    auto conn = db.lock();
    try {
        std::string sql = kWalkColumns;
        sql += user_id ? "FROM ledger_entries WHERE user_id = ?1 ORDER BY seq ASC"
                       : "FROM ledger_entries ORDER BY seq ASC";
        SQLite::Statement st(*conn, sql);
        if (user_id) st.bind(1, *user_id);

        // One walk in `seq` order, but each user's entries link only to that user's previous
        // entry: a second cloud user on the device starts a chain of their own.
        std::map<std::string, std::string, std::less<>> expected_by_user;
        std::uint32_t count = 0;
        while (st.executeStep()) {
            auto row = read_walk_row(db, st);
            if (!row) return std::unexpected(row.error());
            const ChainContent& c = row->content;
            auto it = expected_by_user.find(c.user_id);
            std::string_view expected = it == expected_by_user.end() ? kChainStart : it->second;
            if (c.prev_hash != expected)
                return LedgerVerification{false, count + 1, c.id, std::string(kPrevHashMismatch)};
            ++count;
            std::string digest;
            try {
                digest = entry_hash(c);
            } catch (const json::exception& e) {
                return std::unexpected(LedgerError::sqlite(e.what()));
            }
            if (digest != row->hash)
                return LedgerVerification{false, count, c.id, std::string(kHashMismatch)};
            expected_by_user[c.user_id] = std::move(row->hash);
        }
        return LedgerVerification{true, count, std::nullopt, std::nullopt};
    } catch (const SQLite::Exception& e) {
        return std::unexpected(LedgerError::sqlite(e.what()));
    }
}

}  // namespace nuvak
