/*
 * Checks the per-user hash chain kept in the ledger_entries table. verify_ledger_chain walks the
 * rows in seq order, and read_walk_row turns each row into ChainContent, opening the encrypted
 * note and IBAN reference. canonical_text renders that content as compact JSON with sorted keys,
 * and entry_hash takes its SHA-256 as lower-case hex. Each row's prev_hash must equal the hash of
 * the same user's previous row, or kChainStart for that user's first row, and each stored hash
 * must equal the recomputed one. CanonicalWriter builds the text by hand and hands any text that
 * is not valid UTF-8 to the json library path.
 */
#include "services/cloud/ledger_chain.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <iterator>
#include <map>
#include <stdexcept>

#include "util/utf8.hpp"

namespace nuvak {

namespace {

namespace col = ledger_column;

// read_walk_row reads columns by position, so this order fixes its indexes 0 to 20. The trailing
// space lets the FROM clause be appended directly.
constexpr const char* kWalkColumns =
    "SELECT id, user_id, kind, amount_minor, status, source, prev_hash, hash, signature, "
    "admin_user_id, attachment_ids, app_id, action_id, pricing_version, reverses_entry_id, "
    "refund_of_entry_id, expires_at, idempotency_key, created_at, note_enc, iban_reference_enc ";

// The stored hash is kept beside the content rather than inside it, because an entry's hash is not
// part of its own hashed input.
struct WalkRow {
    ChainContent content;
    std::string hash;
};

LedgerResult<WalkRow> read_walk_row(crypto::AppBlobOpener& opener, const SQLite::Statement& row) {
    WalkRow w;
    ChainContent& c = w.content;
    std::optional<LedgerError> failed;
    // Only the first failure is kept. Later columns are still read, since each argument is
    // evaluated before take runs, but their results are ignored and the row returns that first
    // error.
    auto take = [&failed](auto result, auto& out) {
        if (failed) return;
        if (!result)
            failed = result.error();
        else
            out = std::move(*result);
    };
    // A wrong type in these columns still fails the row.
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
    // Decryption runs only after both blob columns were taken. If an earlier column failed, its
    // result is ignored.
    take(read_encrypted_text_column(opener, note_enc), c.note);
    take(read_encrypted_text_column(opener, iban_enc), c.iban_reference);
    if (failed) return std::unexpected(*failed);
    if (attachments) c.attachment_ids = read_attachment_ids(*attachments);
    return w;
}

// Writes the canonical text straight into one string; building a `json` object per entry first
// cost several times the hashing itself. Escapes as the library's compact dump does: the quote,
// the backslash and the control characters (\b \f \n \r \t by name, the rest as \u00xx in
// lower-case hex); every other byte, DEL and non-ASCII included, is copied as it is.
class CanonicalWriter {
  public:
    // This is only an estimate: 256 bytes for the fixed keys and punctuation, 24 per present
    // optional for its key and quotes, and 3 per attachment id for quotes and comma. Escapes
    // beyond it just grow the string.
    void reserve(const ChainContent& c) {
        std::size_t n = 256 + c.id.size() + c.user_id.size() + c.kind.size() + c.source.size() +
                        c.prev_hash.size() + c.created_at.size();
        for (const auto* s :
             {&c.action_id, &c.admin_user_id, &c.app_id, &c.expires_at, &c.iban_reference,
              &c.idempotency_key, &c.note, &c.refund_of_entry_id, &c.reverses_entry_id})
            if (*s) n += (*s)->size() + 24;
        if (c.attachment_ids)
            for (const auto& id : *c.attachment_ids) n += id.size() + 3;
        out_.reserve(n);
    }

    void member(std::string_view key, std::string_view value) {
        open(key);
        string(value);
    }
    // An int64 needs at most 20 characters, for example -9223372036854775808, so 24 is enough and
    // to_chars cannot fail here.
    void member(std::string_view key, std::int64_t value) {
        open(key);
        char digits[24];
        auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), value);
        out_.append(digits, end);
    }
    void member(std::string_view key, const std::vector<std::string>& values) {
        open(key);
        out_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) out_ += ',';
            string(values[i]);
        }
        out_ += ']';
    }
    // An empty optional writes nothing at all, not null, matching the library path, which also
    // skips it.
    template <class T>
    void optional(std::string_view key, const std::optional<T>& value) {
        if (value) member(key, *value);
    }

    bool valid() const { return valid_; }
    // Adds the closing brace and moves the text out, so the writer must not be used afterwards.
    std::string finish() {
        out_ += '}';
        return std::move(out_);
    }

  private:
    // Bytes the copy loop stops at: those escaped, and the first byte of non-ASCII text.
    static constexpr auto kLooked = [] {
        // Marks the control bytes 0x00 to 0x1F, every byte from 0x80 up, the quote and the
        // backslash. DEL (0x7F) passes straight through.
        std::array<bool, 256> t{};
        for (int b = 0; b < 0x20; ++b) t[b] = true;
        for (int b = 0x80; b < 0x100; ++b) t[b] = true;
        t['"'] = t['\\'] = true;
        return t;
    }();

    void open(std::string_view key) {
        // The first member opens the object and every later one is preceded by a comma. This works
        // because out_ is empty only before the first member.
        out_ += out_.empty() ? '{' : ',';
        out_ += '"';
        out_ += key;  // the keys need no escaping
        out_ += "\":";
    }

    // Unmarked bytes are copied in runs with one append each. Example: a"b copies a, writes \" and
    // moves run past the quote, then the final append copies b, giving "a\"b".
    void string(std::string_view s) {
        out_ += '"';
        std::size_t run = 0;   // start of the bytes not yet copied
        bool checked = false;  // the rest of `s` is known to be UTF-8
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto b = static_cast<unsigned char>(s[i]);
            if (!kLooked[b]) continue;
            if (b >= 0x80) {
                // Most texts are ASCII and need no check at all; the first other byte checks the
                // remainder once.
                if (!checked && util::utf8_error_offset(s.substr(i))) valid_ = false;
                checked = true;
                continue;
            }
            out_.append(s.data() + run, i - run);
            run = i + 1;
            out_ += '\\';
            switch (b) {
                case '"':
                    out_ += '"';
                    break;
                case '\\':
                    out_ += '\\';
                    break;
                case '\b':
                    out_ += 'b';
                    break;
                case '\f':
                    out_ += 'f';
                    break;
                case '\n':
                    out_ += 'n';
                    break;
                case '\r':
                    out_ += 'r';
                    break;
                case '\t':
                    out_ += 't';
                    break;
                default: {
                    static constexpr char kHex[] = "0123456789abcdef";
                    const char code[] = {'u', '0', '0', kHex[b >> 4], kHex[b & 0x0f]};
                    out_.append(code, sizeof code);
                }
            }
        }
        // Copies whatever follows the last escaped byte, or the whole text if nothing was escaped.
        out_.append(s.data() + run, s.size() - run);
        out_ += '"';
    }

    std::string out_;
    bool valid_ = true;
};

}  // namespace

// Builds the same members in a json object, whose dump puts the keys in sorted order.
// canonical_text uses it only for text that is not valid UTF-8; a json::exception raised here is
// caught in verify_ledger_chain.
std::string canonical_text_through_library(const ChainContent& c) {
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

std::string canonical_text(const ChainContent& c) {
    CanonicalWriter w;
    w.reserve(c);
    // Members in ascending byte order of their keys, as a sorted object would dump them.
    w.optional("actionId", c.action_id);
    w.optional("adminUserId", c.admin_user_id);
    w.member("amountMinor", c.amount_minor);
    w.optional("appId", c.app_id);
    w.optional("attachmentIds", c.attachment_ids);
    w.member("createdAt", c.created_at);
    w.optional("expiresAt", c.expires_at);
    w.optional("ibanReference", c.iban_reference);
    w.member("id", c.id);
    w.optional("idempotencyKey", c.idempotency_key);
    w.member("kind", c.kind);
    w.optional("note", c.note);
    w.member("prevHash", c.prev_hash);
    w.optional("pricingVersion", c.pricing_version);
    w.optional("refundOfEntryId", c.refund_of_entry_id);
    w.optional("reversesEntryId", c.reverses_entry_id);
    w.member("source", c.source);
    w.member("userId", c.user_id);
    // Both paths give the same bytes for valid UTF-8, so the choice of path does not change a
    // hash.
    if (!w.valid()) return canonical_text_through_library(c);
    return w.finish();
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static constexpr char kHex[] = "0123456789abcdef";
    // SHA-256 yields 32 bytes, so the result is 64 lower-case hex characters.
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
    // Absent members are left out, so a valid result carries only valid and totalEntries.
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
        crypto::AppBlobOpener opener(db.key().span());
        while (st.executeStep()) {
            auto row = read_walk_row(opener, st);
            // A row that cannot be read or decrypted ends the walk with an error, not with a
            // broken-chain result.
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
            // The stored hash becomes the next link only after it matched the recomputed one.
            expected_by_user[c.user_id] = std::move(row->hash);
        }
        // An empty table, or a user with no entries, is reported as valid with 0 entries.
        return LedgerVerification{true, count, std::nullopt, std::nullopt};
    } catch (const SQLite::Exception& e) {
        return std::unexpected(LedgerError::sqlite(e.what()));
    }
}

}  // namespace nuvak
