#include "services/ledger/ledger_chain.hpp"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <tuple>

#include "util/utf8.hpp"

namespace nuvak {

namespace {

namespace col = ledger_column;

constexpr const char* kWalkColumns =
    "SELECT id, user_id, kind, amount_minor, status, source, prev_hash, hash, signature, "
    "admin_user_id, attachment_ids, app_id, action_id, pricing_version, reverses_entry_id, "
    "refund_of_entry_id, expires_at, idempotency_key, created_at, note_enc, iban_reference_enc ";

// An entry's chain content as views: into a ChainContent, or, in the walk, into the statement's
// current row and the walk's buffers (valid until the next step).
struct ContentView {
    std::string_view id, user_id, kind, source, prev_hash, created_at;
    std::int64_t amount_minor = 0;
    std::optional<std::string_view> action_id, admin_user_id, app_id, expires_at, iban_reference,
        idempotency_key, note, refund_of_entry_id, reverses_entry_id;
    const std::vector<std::string>* attachment_ids = nullptr;  // none: absent
    std::optional<std::int64_t> pricing_version;
};

std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

// The chain content's members, each beside its view: both copies below come from this table.
template <class Owned, class Viewed>
struct Twin {
    Owned ChainContent::*owned;
    Viewed ContentView::*viewed;
};

template <class Owned, class Viewed>
constexpr Twin<Owned, Viewed> twin(Owned ChainContent::*owned, Viewed ContentView::*viewed) {
    return {owned, viewed};
}

constexpr auto kContentFields = std::tuple{
    twin(&ChainContent::id, &ContentView::id),
    twin(&ChainContent::user_id, &ContentView::user_id),
    twin(&ChainContent::kind, &ContentView::kind),
    twin(&ChainContent::source, &ContentView::source),
    twin(&ChainContent::prev_hash, &ContentView::prev_hash),
    twin(&ChainContent::created_at, &ContentView::created_at),
    twin(&ChainContent::amount_minor, &ContentView::amount_minor),
    twin(&ChainContent::action_id, &ContentView::action_id),
    twin(&ChainContent::admin_user_id, &ContentView::admin_user_id),
    twin(&ChainContent::app_id, &ContentView::app_id),
    twin(&ChainContent::expires_at, &ContentView::expires_at),
    twin(&ChainContent::iban_reference, &ContentView::iban_reference),
    twin(&ChainContent::idempotency_key, &ContentView::idempotency_key),
    twin(&ChainContent::note, &ContentView::note),
    twin(&ChainContent::refund_of_entry_id, &ContentView::refund_of_entry_id),
    twin(&ChainContent::reverses_entry_id, &ContentView::reverses_entry_id),
    twin(&ChainContent::attachment_ids, &ContentView::attachment_ids),
    twin(&ChainContent::pricing_version, &ContentView::pricing_version),
};

// One member's copy each way: texts as views and back, a list by its address, numbers as they are.
void copy(const std::string& from, std::string_view& to) {
    to = from;
}
void copy(std::string_view from, std::string& to) {
    to = from;
}
void copy(const std::optional<std::string>& from, std::optional<std::string_view>& to) {
    to = view(from);
}
void copy(const std::optional<std::string_view>& from, std::optional<std::string>& to) {
    if (from) to = std::string(*from);
}
void copy(const std::optional<std::vector<std::string>>& from,
          const std::vector<std::string>*& to) {
    to = from ? &*from : nullptr;
}
void copy(const std::vector<std::string>* from, std::optional<std::vector<std::string>>& to) {
    if (from) to = *from;
}
template <class T>
void copy(const T& from, T& to) {
    to = from;
}

ContentView view_of(const ChainContent& c) {
    ContentView v;
    std::apply([&](const auto&... f) { (copy(c.*f.owned, v.*f.viewed), ...); }, kContentFields);
    return v;
}

ChainContent content_of(const ContentView& v) {
    ChainContent c;
    std::apply([&](const auto&... f) { (copy(v.*f.viewed, c.*f.owned), ...); }, kContentFields);
    return c;
}

// Writes the canonical text straight into one buffer; building a `json` object per entry first
// cost several times the hashing itself. Escapes as the library's compact dump does: the quote,
// the backslash and the control characters (\b \f \n \r \t by name, the rest as \u00xx in
// lower-case hex); every other byte, DEL and non-ASCII included, is copied as it is.
class CanonicalWriter {
  public:
    // Writes from `out` on, which must hold bound() bytes. With `checked`, every text is known to
    // be UTF-8 already (the walk has checked each one as it read it).
    CanonicalWriter(char* out, bool checked) : p_(out), begin_(out), checked_(checked) {}

    // The most bytes the text of `c` can take: every text byte escaped as \u00xx.
    static std::size_t bound(const ContentView& c) {
        std::size_t text = c.id.size() + c.user_id.size() + c.kind.size() + c.source.size() +
                           c.prev_hash.size() + c.created_at.size();
        for (const auto* s :
             {&c.action_id, &c.admin_user_id, &c.app_id, &c.expires_at, &c.iban_reference,
              &c.idempotency_key, &c.note, &c.refund_of_entry_id, &c.reverses_entry_id})
            if (*s) text += (*s)->size();
        std::size_t ids = 0;
        if (c.attachment_ids)
            for (const auto& id : *c.attachment_ids) text += id.size(), ++ids;
        // Keys, quotes, separators and numbers of all eighteen members stay under 400 bytes; the
        // rest leaves room for the word string() writes past the end of each text.
        return 512 + 6 * text + 3 * ids;
    }

    // Each key is a literal: its length is known here, so writing it is a few moves.
    template <std::size_t N>
    [[gnu::always_inline]] void member(const char (&key)[N], std::string_view value) {
        open(key);
        string(value);
    }
    template <std::size_t N>
    [[gnu::always_inline]] void member(const char (&key)[N], std::int64_t value) {
        open(key);
        p_ = std::to_chars(p_, p_ + 24, value).ptr;
    }
    template <std::size_t N>
    [[gnu::always_inline]] void member(const char (&key)[N],
                                       const std::vector<std::string>* values_of) {
        const auto& values = *values_of;
        open(key);
        *p_++ = '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) *p_++ = ',';
            string(values[i]);
        }
        *p_++ = ']';
    }
    template <std::size_t N, class T>
    [[gnu::always_inline]] void optional(const char (&key)[N], const std::optional<T>& value) {
        if (value) member(key, *value);
    }
    template <std::size_t N>
    [[gnu::always_inline]] void optional(const char (&key)[N],
                                         const std::vector<std::string>* values) {
        if (values) member(key, values);
    }

    bool valid() const { return valid_; }
    // Every member was opened with a comma; the first one's is the object's brace.
    std::size_t finish() {
        *begin_ = '{';
        *p_++ = '}';
        return static_cast<std::size_t>(p_ - begin_);
    }

  private:
    // Bytes the copy loop stops at: those escaped, and (unless the text is known to be UTF-8)
    // the first byte of non-ASCII text.
    static constexpr auto kEscaped = [] {
        std::array<bool, 256> t{};
        for (int b = 0; b < 0x20; ++b) t[b] = true;
        t['"'] = t['\\'] = true;
        return t;
    }();
    static constexpr auto kLooked = [] {
        auto t = kEscaped;
        for (int b = 0x80; b < 0x100; ++b) t[b] = true;
        return t;
    }();

    void copy(const char* from, std::size_t n) {
        std::memcpy(p_, from, n);
        p_ += n;
    }

    // `,"key":` (the keys need no escaping).
    template <std::size_t N>
    [[gnu::always_inline]] void open(const char (&key)[N]) {
        constexpr std::size_t n = N - 1;
        *p_++ = ',';
        *p_++ = '"';
        std::memcpy(p_, key, n);
        p_ += n;
        *p_++ = '"';
        *p_++ = ':';
    }

    // Whether any of eight bytes stops the copy loop: below 0x20, the quote, the backslash and,
    // with `high`, 0x80 and above. Exact for the eight together (which one is left to the tables
    // above); most texts pass eight bytes a step this way.
    static bool any_stop(std::uint64_t w, bool high) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
        const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
        std::uint64_t hit = ((w - kOnes * 0x20) & ~w & kHighs) | zero_byte(w ^ (kOnes * '"')) |
                            zero_byte(w ^ (kOnes * '\\'));
        if (high) hit |= w & kHighs;
        return hit != 0;
    }

    // The `n` (below eight) bytes at `p` in the low bytes of a word, the rest 'a'.
    static std::uint64_t tail_word(const char* p, std::size_t n) {
        std::uint64_t w = 0;
        std::size_t at = 0;
        if (n & 4) {
            std::uint32_t x;
            std::memcpy(&x, p, 4);
            w = x;
            at = 4;
        }
        if (n & 2) {
            std::uint16_t x;
            std::memcpy(&x, p + at, 2);
            w |= static_cast<std::uint64_t>(x) << (8 * at);
            at += 2;
        }
        if (n & 1) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[at])) << (8 * at);
        const std::uint64_t filler = 0x6161616161616161ULL;
        return w | (filler & (~0ULL << (8 * n)));
    }

    // Copies `s` quoted and escaped. Eight bytes without a stop are copied as one word: the
    // output always has room for them (bound() allows six bytes for each byte of text).
    void string(std::string_view s) {
        *p_++ = '"';
        bool checked = checked_;  // the rest of `s` is known to be UTF-8
        const char* i = s.data();
        const char* const end = i + s.size();
        for (;;) {
            while (end - i >= 8) {
                std::uint64_t w;
                std::memcpy(&w, i, 8);
                if (any_stop(w, !checked)) break;
                std::memcpy(p_, &w, 8);
                p_ += 8;
                i += 8;
            }
            if (std::endian::native == std::endian::little && end - i < 8 && i != end) {
                // The last few bytes as one word, padded with a byte that stops nothing, copied
                // whole when clean (the room after them is overwritten by what follows).
                const auto rest = static_cast<std::size_t>(end - i);
                const std::uint64_t w = tail_word(i, rest);
                if (!any_stop(w, !checked)) {
                    std::memcpy(p_, &w, 8);
                    p_ += rest;
                    break;
                }
            }
            // The stop within these eight bytes (or the last few), byte by byte.
            const char* const limit = end - i >= 8 ? i + 8 : end;
            const auto& stops = checked ? kEscaped : kLooked;
            while (i < limit && !stops[static_cast<unsigned char>(*i)]) *p_++ = *i++;
            if (i == end) break;
            if (i == limit) continue;
            const auto b = static_cast<unsigned char>(*i++);
            if (b >= 0x80) {
                // Most texts are ASCII and need no check at all; the first other byte checks the
                // remainder once.
                if (util::utf8_error_offset(
                        std::string_view(i - 1, static_cast<std::size_t>(end - i + 1))))
                    valid_ = false;
                checked = true;
                *p_++ = static_cast<char>(b);
                continue;
            }
            *p_++ = '\\';
            switch (b) {
                case '"':
                    *p_++ = '"';
                    break;
                case '\\':
                    *p_++ = '\\';
                    break;
                case '\b':
                    *p_++ = 'b';
                    break;
                case '\f':
                    *p_++ = 'f';
                    break;
                case '\n':
                    *p_++ = 'n';
                    break;
                case '\r':
                    *p_++ = 'r';
                    break;
                case '\t':
                    *p_++ = 't';
                    break;
                default: {
                    static constexpr char kHex[] = "0123456789abcdef";
                    const char code[] = {'u', '0', '0', kHex[b >> 4], kHex[b & 0x0f]};
                    copy(code, sizeof code);
                }
            }
        }
        *p_++ = '"';
    }

    char* p_;
    char* const begin_;
    const bool checked_;
    bool valid_ = true;
};

// The canonical text of `c` into `out` (its capacity is kept: the walk reuses one buffer); false,
// and `out` unusable, when a text is not UTF-8. `checked` as for CanonicalWriter.
bool write_canonical(const ContentView& c, std::string& out, bool checked) {
    bool valid = true;
    out.resize_and_overwrite(CanonicalWriter::bound(c), [&](char* data, std::size_t) {
        CanonicalWriter w(data, checked);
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
        const std::size_t size = w.finish();
        valid = w.valid();
        return size;
    });
    return valid;
}

// Attachment ids as the cloud and write_attachment_ids store them, a compact array of strings
// without escapes, read in place into `out`; false for any other text (the JSON reader decides
// then). Most entries have none, and the rest one or two.
bool read_plain_ids(std::string_view text, std::vector<std::string>& out) {
    out.clear();
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    std::string_view rest = text.substr(1, text.size() - 2);
    while (!rest.empty()) {
        if (rest.front() != '"') return false;
        std::size_t end = 1;
        for (; end < rest.size(); ++end) {
            const auto b = static_cast<unsigned char>(rest[end]);
            if (b == '"') break;
            if (b == '\\' || b < 0x20) return false;
        }
        if (end == rest.size()) return false;
        out.emplace_back(rest.substr(1, end - 1));
        rest.remove_prefix(end + 1);
        if (rest.empty()) break;
        if (rest.front() != ',' || rest.size() == 1) return false;
        rest.remove_prefix(1);
    }
    return true;
}

using MdPtr = std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)>;

// SHA-256 as fetched from the provider once: fetching it again for every digest (what passing
// EVP_sha256() to a one-shot digest does) cost about a tenth of a chain walk.
const EVP_MD* sha256_md() {
    static const MdPtr md(EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free);
    if (!md) throw std::runtime_error("SHA-256 unavailable");
    return md.get();
}

constexpr char kHexDigits[] = "0123456789abcdef";

using HexDigest = std::array<char, 64>;

void to_hex(const unsigned char* digest, HexDigest& out) {
    for (std::size_t i = 0; i < 32; ++i) {
        out[2 * i] = kHexDigits[digest[i] >> 4];
        out[2 * i + 1] = kHexDigits[digest[i] & 0x0f];
    }
}

// One digest context reused for every entry of a walk.
class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        if (!ctx_) throw std::runtime_error("SHA-256 failed");
    }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    const HexDigest& hex(std::string_view bytes) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1 ||
            EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1 ||
            EVP_DigestFinal_ex(ctx_, digest, &len) != 1 || len != 32)
            throw std::runtime_error("SHA-256 failed");
        to_hex(digest, hex_);
        return hex_;
    }

  private:
    EVP_MD_CTX* ctx_;
    HexDigest hex_{};
};

struct StatementFree {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFree>;

// Reads one row of the walk into `c`, in column order (the first failure is the answer), then
// opens the sealed columns into `note` and `iban`, whose room the walk keeps from row to row.
// Views in `c` point into the row and into `note`, `iban` and `ids`.
std::optional<LedgerError> read_walk_row(sqlite3_stmt* row, crypto::AppBlobOpener& opener,
                                         ContentView& c, std::string_view& hash, std::string& note,
                                         std::string& iban, std::vector<std::string>& ids) {
    std::optional<LedgerError> failed;
    auto take = [&failed](auto result, auto& out) {
        if (failed) return;
        if (!result)
            failed = std::move(result.error());
        else
            out = *result;
    };
    std::string_view status, signature;  // read like the rest, but no part of the chain
    std::optional<std::string_view> attachments;
    std::optional<std::span<const std::uint8_t>> note_enc, iban_enc;
    take(col::text(row, 0), c.id);
    take(col::text(row, 1), c.user_id);
    take(col::text(row, 2), c.kind);
    take(col::integer(row, 3), c.amount_minor);
    take(col::text(row, 4), status);
    take(col::text(row, 5), c.source);
    take(col::text(row, 6), c.prev_hash);
    take(col::text(row, 7), hash);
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
    if (failed) return failed;
    for (auto [blob, text, viewed] :
         {std::tuple{&note_enc, &note, &c.note}, std::tuple{&iban_enc, &iban, &c.iban_reference}}) {
        *viewed = std::nullopt;
        if (!*blob) continue;
        if (auto opened = opener.open_into(**blob, *text); !opened)
            return LedgerError::crypto(opened.error());
        *viewed = std::string_view(*text);
    }
    c.attachment_ids = nullptr;
    if (attachments) {
        if (read_plain_ids(*attachments, ids)) {
            c.attachment_ids = &ids;
        } else if (auto read = read_attachment_ids(*attachments)) {
            ids = std::move(*read);
            c.attachment_ids = &ids;
        }
    }
    return std::nullopt;
}

// Whether `s` is ASCII, eight bytes a step: such text is UTF-8 without a closer look.
bool is_ascii(std::string_view s) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        high |= w;
    }
    for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

// The common row's reading, with no answer of its own: every column of the type it should have,
// both sealed columns opened, the attachment ids in their stored form. The texts are not checked
// for UTF-8 here: those of the chain content are checked as the canonical text is written (which
// reads every byte anyway), the stored hash by matching the digest, so only the two other texts
// are looked at. False for any other row, which read_walk_row then reads with every check, in
// column order, to give the answer the walk has always given.
bool read_quick_row(sqlite3_stmt* row, crypto::AppBlobOpener& opener, ContentView& c,
                    std::string_view& hash, std::string& note, std::string& iban,
                    std::vector<std::string>& ids) {
    // Each column's type is asked once.
    auto text_of = [row](int i, int type, std::string_view& out) {
        if (type != SQLITE_TEXT) return false;
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(row, i));
        out = std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(row, i)));
        return true;
    };
    auto text = [&text_of, row](int i, std::string_view& out) {
        return text_of(i, sqlite3_column_type(row, i), out);
    };
    auto optional_text = [&text_of, row](int i, std::optional<std::string_view>& out) {
        const int type = sqlite3_column_type(row, i);
        if (type == SQLITE_NULL) {
            out = std::nullopt;
            return true;
        }
        return text_of(i, type, out.emplace());
    };
    auto integer_of = [row](int i, int type, std::int64_t& out) {
        if (type != SQLITE_INTEGER) return false;
        out = sqlite3_column_int64(row, i);
        return true;
    };
    auto integer = [&integer_of, row](int i, std::int64_t& out) {
        return integer_of(i, sqlite3_column_type(row, i), out);
    };
    auto optional_integer = [&integer_of, row](int i, std::optional<std::int64_t>& out) {
        const int type = sqlite3_column_type(row, i);
        if (type == SQLITE_NULL) {
            out = std::nullopt;
            return true;
        }
        return integer_of(i, type, out.emplace());
    };
    // Opened as bytes: the canonical writer checks them as text.
    auto sealed = [row, &opener](int i, std::string& buffer, std::optional<std::string_view>& out) {
        const int type = sqlite3_column_type(row, i);
        out = std::nullopt;
        if (type == SQLITE_NULL) return true;
        if (type != SQLITE_BLOB) return false;
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, i));
        const std::span<const std::uint8_t> blob(
            p, static_cast<std::size_t>(sqlite3_column_bytes(row, i)));
        if (!opener.open_bytes_into(blob, buffer)) return false;
        out = std::string_view(buffer);
        return true;
    };
    std::string_view status, signature;
    std::optional<std::string_view> attachments;
    if (!(text(0, c.id) && text(1, c.user_id) && text(2, c.kind) && integer(3, c.amount_minor) &&
          text(4, status) && text(5, c.source) && text(6, c.prev_hash) && text(7, hash) &&
          text(8, signature) && optional_text(9, c.admin_user_id) &&
          optional_text(10, attachments) && optional_text(11, c.app_id) &&
          optional_text(12, c.action_id) && optional_integer(13, c.pricing_version) &&
          optional_text(14, c.reverses_entry_id) && optional_text(15, c.refund_of_entry_id) &&
          optional_text(16, c.expires_at) && optional_text(17, c.idempotency_key) &&
          text(18, c.created_at) && sealed(19, note, c.note) && sealed(20, iban, c.iban_reference)))
        return false;
    for (auto t : {status, signature})
        if (!is_ascii(t) && !util::is_valid_utf8(t)) return false;
    c.attachment_ids = nullptr;
    if (attachments) {
        // Ids read in place are the text's own bytes between ASCII quotes and commas: they are
        // UTF-8 exactly when the whole text is, which the canonical writer then sees.
        if (!read_plain_ids(*attachments, ids)) return false;
        c.attachment_ids = &ids;
    }
    return true;
}

}  // namespace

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
    std::string out;
    if (!write_canonical(view_of(c), out, /*checked=*/false))
        return canonical_text_through_library(c);
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, sha256_md(), nullptr) != 1 ||
        len != 32)
        throw std::runtime_error("SHA-256 failed");
    HexDigest hex;
    to_hex(digest, hex);
    return std::string(hex.data(), hex.size());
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
    sqlite3* handle = conn->getHandle();
    auto sqlite_error = [handle] {
        return std::unexpected(LedgerError::sqlite(sqlite3_errmsg(handle)));
    };
    std::string sql = kWalkColumns;
    sql += user_id ? "FROM ledger_entries WHERE user_id = ?1 ORDER BY seq ASC"
                   : "FROM ledger_entries ORDER BY seq ASC";
    // The bare statement: the walk reads every column of every row, as views.
    sqlite3_stmt* prepared = nullptr;
    const int prepare_rc = sqlite3_prepare_v2(handle, sql.c_str(), -1, &prepared, nullptr);
    StatementPtr st(prepared);
    if (prepare_rc != SQLITE_OK) return sqlite_error();
    if (user_id && sqlite3_bind_text(st.get(), 1, user_id->data(),
                                     static_cast<int>(user_id->size()), SQLITE_STATIC) != SQLITE_OK)
        return sqlite_error();

    // One walk in `seq` order, but each user's entries link only to that user's previous
    // entry: a second cloud user on the device starts a chain of their own.
    std::map<std::string, std::string, std::less<>> expected_by_user;
    std::uint32_t count = 0;
    crypto::AppBlobOpener opener(db.key().span());
    Sha256 sha;
    std::string text;  // the canonical text, one buffer for every entry
    // The opened note and IBAN of the current row; wiped, whole, when the walk ends.
    std::string note, iban;
    struct WipeWhole {
        std::string& s;
        ~WipeWhole() {
            s.resize(s.capacity());
            crypto::wipe_string(s);
        }
    } wipe_note{note}, wipe_iban{iban};
    std::vector<std::string> ids;
    try {
        for (;;) {
            const int rc = sqlite3_step(st.get());
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return sqlite_error();
            ContentView c;
            std::string_view hash;
            // Most rows: read as they are, their texts checked as the canonical text is written,
            // and linked. Any other row is read again below with every check, in the order that
            // decides its answer.
            if (read_quick_row(st.get(), opener, c, hash, note, iban, ids)) {
                auto it = expected_by_user.find(c.user_id);
                const std::string_view expected =
                    it == expected_by_user.end() ? kChainStart : std::string_view(it->second);
                if (c.prev_hash == expected && write_canonical(c, text, /*checked=*/false)) {
                    const auto& hex = sha.hex(text);
                    if (std::string_view(hex.data(), hex.size()) == hash) {
                        ++count;
                        if (it == expected_by_user.end())
                            expected_by_user.emplace(std::string(c.user_id), std::string(hash));
                        else
                            it->second.assign(hash);
                        continue;
                    }
                }
                c = ContentView{};
            }
            if (auto failed = read_walk_row(st.get(), opener, c, hash, note, iban, ids))
                return std::unexpected(std::move(*failed));
            auto it = expected_by_user.find(c.user_id);
            std::string_view expected = it == expected_by_user.end() ? kChainStart : it->second;
            if (c.prev_hash != expected)
                return LedgerVerification{false, count + 1, std::string(c.id),
                                          std::string(kPrevHashMismatch)};
            ++count;
            std::string_view digest;
            // Every text of the row was checked for UTF-8 as it was read.
            if (write_canonical(c, text, /*checked=*/true)) {
                const auto& hex = sha.hex(text);
                digest = std::string_view(hex.data(), hex.size());
            } else {
                // Not UTF-8: the library's writer, and its error, decide.
                text = sha256_hex(canonical_text_through_library(content_of(c)));
                digest = text;
            }
            if (digest != hash)
                return LedgerVerification{false, count, std::string(c.id),
                                          std::string(kHashMismatch)};
            if (it == expected_by_user.end())
                expected_by_user.emplace(std::string(c.user_id), std::string(hash));
            else
                it->second.assign(hash);
        }
    } catch (const json::exception& e) {
        return std::unexpected(LedgerError::sqlite(e.what()));
    }
    return LedgerVerification{true, count, std::nullopt, std::nullopt};
}

}  // namespace nuvak
