// The redaction rules: one ordered table of patterns, each applied to what the one before wrote.
//
// The patterns are the reference. Most texts take the same rules over bytes instead
// (redaction_scan.cpp finds a text's runs of digits and features in one pass,
// redaction_bytes.cpp writes each rule's output from them); a text holding a code point they do
// not decide exactly as the patterns do goes through the patterns. Tests hold both to the same
// output.
#include "core/redaction.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "core/redaction_bytes.hpp"
#include "core/redaction_features.hpp"
#include "core/redaction_scan.hpp"
#include "util/utf8.hpp"

namespace nuvak {

namespace {

using namespace redaction;

struct RuleText {
    std::string_view pattern;
    std::string_view replacement;
    unsigned needs;
};

// Order matters: an 11-digit number must be named TC before the phone and ID rules see it, and an
// e-mail marker after a secret key is turned into a secret marker by the key=value rule.
//
// The key=value rule also lists the dotted capital forms of "şifre": U+0130 (İ) does not
// case-fold to "i", so "ŞİFRE=" would otherwise pass in the clear.
//
// The Turkish words take the first person's "m" too ("şifrem", "parolam": my password).
//
// A password word, "token" or "secret" followed only by white space ("password Gizli123") hides a
// value too; as words like these also start ordinary sentences ("şifre anahtarı alınamadı"), that
// form takes only a value holding a digit.
// "pass" counts as a key word only before a separator ("pass=…"): before white space it is as
// often an ordinary word.
//
// A key word's value that is a credential scheme ("token: Bearer eyJ…") or another key word
// ("password: token abc123def") is that word and the secret after it: the later rules would find
// only the marker.
//
// A password by its short name is a key word as the problem report's keys know it: "pw" standing
// alone or after a separator ("pw=", "user_pw:"), or "Pw" ending a name ("hbysPw:").
//
// An HTTP credential header ("Authorization: Token …", "authorization=Digest username=\"…\",
// response=\"…\"") keeps its scheme word and hides the rest of its value: the credential, or a
// digest's every parameter. It comes after the key=value rule, whose secrets it may hold.
// The Turkish words' possessive forms, front or back vowel alike: "şifrem", "şifresi",
// "şifreniz", "parolası", "şifreleri", "parolalarımız"...
#define NUVAK_TR_VOWEL "[i\\x{131}\\x{130}]"
#define NUVAK_TR_SUFFIX                                                                          \
    "(?:m|n|s" NUVAK_TR_VOWEL "|m" NUVAK_TR_VOWEL "z|n" NUVAK_TR_VOWEL "z|l[ea]r" NUVAK_TR_VOWEL \
    "(?:m|n|m" NUVAK_TR_VOWEL "z|n" NUVAK_TR_VOWEL "z)?)?"
#define NUVAK_PASSWORD_WORDS                                         \
    "(?:sifre|şifre|şi\u0307fre|ŞİFRE|SİFRE|parola)" NUVAK_TR_SUFFIX \
    "|password|passwd|passphrase|pwd"
#define NUVAK_SPOKEN_WORDS NUVAK_PASSWORD_WORDS "|token|secret"
#define NUVAK_SECRET_WORDS                                              \
    "JSESSIONID|hazelcast\\.?sessionId|sessionId|" NUVAK_PASSWORD_WORDS \
    "|secret|token|apikey|api[_-]?key|pass"
// A key's separator, the full-width forms too.
#define NUVAK_SEPARATOR "[:=\\x{FF1A}\\x{FF1D}]"
// A quoted value, its escaped quotes and backslashes included, up to its closing quote.
#define NUVAK_QUOTED(q) "(" q ")(?:[^" q "\\\\\\n]|\\\\[^\\n])+(?=" q ")"
#define NUVAK_HEX4 "[0-9a-fA-F]{4}"
#define NUVAK_UUID_HEAD R"(\d{8}-)" NUVAK_HEX4 "-" NUVAK_HEX4 "-" NUVAK_HEX4 R"(-[0-9a-fA-F]{12}\b)"
#define NUVAK_UUID_BEFORE_TAIL R"(\b[0-9a-fA-F]{8}-)" NUVAK_HEX4 "-" NUVAK_HEX4 "-" NUVAK_HEX4 "-"
// An error code the doctor reads out to support ("CORE-00012"): a code word of capitals, and five
// digits with the leading zero of a padded number.
#define NUVAK_ERROR_CODE_HEAD \
    R"((?<=\b[A-Z]{2}-|\b[A-Z]{3}-|\b[A-Z]{4}-|\b[A-Z]{5}-|\b[A-Z]{6}-)0\d{4}\b)"
// A digest's parameter; its quotes may be escaped (the header inside a JSON text).
#define NUVAK_DIGEST_PARAMETER R"([\w-]+=(?:\\?"[^"\\]*\\?"|[^\s",;}'\\]*))"
// A part of a signed request's credential: "Credential=…/aws4_request", "SignedHeaders=a;b".
#define NUVAK_SIGNED_PART R"([^\s",'\\]+)"
#define NUVAK_BASE64URL "[A-Za-z0-9_-]"
constexpr std::array<RuleText, 14> kRules = {{
    {R"(\b\d{11}\b)", "[REDACTED-TC]", kElevenRun},
    // The same number glued to letters or other word characters ("TC12345678901").
    {R"((?<!\d)\d{11}(?!\d))", "[REDACTED-TC]", kElevenRun},
    {R"(\b\d{3}[\s.\-]\d{3}[\s.\-]\d{3}[\s.\-]\d{2}\b)", "[REDACTED-TC]", kElevenDigits},
    {R"(\b\d{4}[\s.\-]\d{4}[\s.\-]\d{3}\b)", "[REDACTED-TC]", kElevenDigits},
    {R"((?i)\b(?:\+90|0)?\s?5\d{2}[\s.-]?\d{3}[\s.-]?\d{2}[\s.-]?\d{2}\b)", "[REDACTED-PHONE]",
     kPhone},
    {R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)", "[REDACTED-EMAIL]", kAt},
    {"(?i)(" NUVAK_SECRET_WORDS R"(|(?<![A-Za-z0-9])pw|(?-i:(?<=[a-z])Pw)))"
     "([\"']?\\s*" NUVAK_SEPARATOR R"(\s*)(?|)" NUVAK_QUOTED("\"") "|" NUVAK_QUOTED(
         "'") R"(|(["']?)(?:(?:bearer|basic|)" NUVAK_SPOKEN_WORDS R"()\s+)?[^\s",;}']+))",
     "${1}${2}${3}[REDACTED-SECRET]", kSecret},
    {"(?i)(authorization)"
     "([\"']?\\s*" NUVAK_SEPARATOR R"(\s*["']?)(?|(digest\s+))" NUVAK_DIGEST_PARAMETER
     R"((?:\s*,\s*)" NUVAK_DIGEST_PARAMETER R"()*|(aws4-hmac-sha256\s+))" NUVAK_SIGNED_PART
     R"((?:\s*,\s*)" NUVAK_SIGNED_PART R"()*|([a-z]+\s+)?[^\s",;}']+))",
     "${1}${2}${3}[REDACTED-SECRET]", kAuth},
    {"(?i)\\b(" NUVAK_SPOKEN_WORDS ")"
     R"((\s+)(?=[^\s",;}']*\d)[^\s",;}']+)",
     "${1}${2}[REDACTED-SECRET]", kWordDigit},
    {R"((?i)\b(bearer|basic)\s+[A-Za-z0-9._\-+/=]{8,})", "$1 [REDACTED-SECRET]", kScheme},
    // A cookie header holds every cookie of the session, ";" between them: all of its value goes.
    {"(?i)\\b(cookie)([\"']?\\s*" NUVAK_SEPARATOR R"(\s*["']?)[^\s"'\\}][^\r\n"'\\}]*)",
     "${1}${2}[REDACTED-SECRET]", kCookie},
    // A token standing alone: a signed JSON token's header always starts '{"' ("eyJ").
    {R"(\beyJ)" NUVAK_BASE64URL "*\\." NUVAK_BASE64URL "+\\." NUVAK_BASE64URL "*",
     "[REDACTED-SECRET]", kJwt},
    // A private key's body, to its end line or, cut short, to the end of the text.
    {R"((-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----)(?:(?!-----END )[\s\S])*+)"
     R"((-----END (?:[A-Z0-9]+ )*PRIVATE KEY-----)?)",
     "${1}[REDACTED-SECRET]${2}", kPem},
    // A number of bytes is a size, not a person's id ("en fazla 2147483648 bayt"); nor is a
    // process id ("pid 48213": one has at most seven digits), nor a group of a request's UUID, nor
    // an error code's number.
    {R"(\b(?!)" NUVAK_UUID_HEAD R"()(?!(?<=)" NUVAK_UUID_BEFORE_TAIL R"()\d{12}\b))"
     R"((?!)" NUVAK_ERROR_CODE_HEAD R"())"
     R"((?:(?<!\bpid[ =:])\d{5,}|\d{8,})\b(?! (?:bayt|bytes?)\b))",
     "[REDACTED-ID]", kFiveRun},
}};

struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

struct Rule {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    std::string_view replacement;
    unsigned needs = 0;
};

[[noreturn]] void die(std::string_view what, std::string_view pattern, int code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    std::fprintf(stderr, "redaction rule %.*s `%.*s`: %s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(pattern.size()), pattern.data(),
                 reinterpret_cast<const char*>(message));
    std::abort();
}

// Compiled once, shared read-only by every thread (JIT code is thread-safe). Only a pattern that
// does not compile stops the program.
const std::array<Rule, kRules.size()>& rules() {
    static const std::array<Rule, kRules.size()> compiled = [] {
        std::array<Rule, kRules.size()> out;
        bool jit_refused = false;
        for (std::size_t i = 0; i < kRules.size(); ++i) {
            int error = 0;
            PCRE2_SIZE offset = 0;
            auto pattern = kRules[i].pattern;
            pcre2_code* code =
                pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
            if (!code) die("does not compile", pattern, error);
            // Without executable memory (hardened kernels, sandboxed services) the JIT cannot
            // run; the interpreter gives the same matches, only slower. pcre2_match picks
            // whichever the code has.
            if (int rc = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); rc != 0 && !jit_refused) {
                jit_refused = true;
                PCRE2_UCHAR message[256];
                pcre2_get_error_message(rc, message, sizeof message);
                std::fprintf(stderr, "redaction rules run without JIT: %s\n",
                             reinterpret_cast<const char*>(message));
            }
            out[i] = Rule{std::unique_ptr<pcre2_code, CodeDeleter>(code), kRules[i].replacement,
                          kRules[i].needs};
        }
        return out;
    }();
    return compiled;
}

pcre2_match_data* thread_match_data() {
    // Four pairs: the whole match and the three groups of the credential header rule.
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create(4, nullptr));
    return data.get();
}

// Replaces every match of `rule` in `text`; false when PCRE2 reports an error. `changed` is set
// when the text was rewritten.
bool apply(const Rule& rule, std::string& text, pcre2_match_data* md, bool& changed) {
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    // Most texts match no rule: look first, so they are not copied eight times.
    int rc = pcre2_match(rule.code.get(), subject, text.size(), 0, PCRE2_NO_UTF_CHECK, md, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return true;
    if (rc < 0) return false;

    constexpr std::uint32_t kOptions = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY |
                                       PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_NO_UTF_CHECK;
    std::string out(text.size() + 64, '\0');
    auto replacement = reinterpret_cast<PCRE2_SPTR>(rule.replacement.data());
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE length = out.size();
        // The first pass starts from the match found above instead of searching again; a
        // second pass (after a too-small buffer) has lost that match and searches afresh.
        const std::uint32_t options = kOptions | (attempt == 0 ? PCRE2_SUBSTITUTE_MATCHED : 0u);
        rc = pcre2_substitute(rule.code.get(), subject, text.size(), 0, options, md, nullptr,
                              replacement, rule.replacement.size(),
                              reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
        if (rc == PCRE2_ERROR_NOMEMORY) {
            out.resize(length);  // the length the whole result needs
            continue;
        }
        if (rc < 0) return false;
        out.resize(length);
        text = std::move(out);
        changed = true;
        return true;
    }
    return false;
}

// Whether an object key names a secret: a key word, "credential", "authorization" or "cookie"
// anywhere in it, any case; a key of its own ("key", "masterKey", "privateKey", "signing_key",
// "KEYS"); or a password by its short name ("pw", "user_pw", "hbysPw").
bool is_secret_key(const std::string& key) {
    static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
        constexpr std::string_view pattern =
            "(?i:" NUVAK_SECRET_WORDS
            "|authorization|cookie|credential|(?:private|master)[_\\-]?key|^keys?$|[_.\\-]keys?$"
            "|^pw$|[_.\\-]pw$)|Keys?$|Pw$";
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                      PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
        if (!c) die("does not compile", pattern, error);
        return std::unique_ptr<pcre2_code, CodeDeleter>(c);
    }();
    const std::string text = util::to_utf8_lossy(key);
    pcre2_match_data* md = thread_match_data();
    if (!md) return true;  // unsure: hide the value
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                               0, PCRE2_NO_UTF_CHECK, md, nullptr);
    return rc != PCRE2_ERROR_NOMATCH;
}
std::optional<char32_t> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// What a JSON escape may stand for once written out: the letters and digits of words, and the
// marks that join a key's parts or a key to its value. Nothing that ends a value (white space,
// quotes, ",", ";", "}", a backslash) is written out: the value would end early, its rest shown.
bool spelled_out(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.' || c == ':' || c == '=';
    return u_isalpha(static_cast<UChar32>(c));
}

// The text with its JSON escapes of letters, digits and joining marks written out, so that a key
// or a value spelled with them ("p\u0061ssword", "\u015fifre") meets the rules as it reads;
// false, and `out` unused, when it has none. A surrogate pair stands for one letter; an escaped
// backslash keeps what follows it.
bool write_out_escapes(std::string_view text, std::string& out) {
    bool any = false;
    std::size_t done = 0;
    for (std::size_t i = text.find('\\'); i != std::string_view::npos && i + 1 < text.size();
         i = text.find('\\', i)) {
        if (text[i + 1] != 'u') {
            i += 2;
            continue;
        }
        const auto unit = hex4(text, i + 2);
        std::size_t end = i + 6;
        if (!unit) {
            i += 2;
            continue;
        }
        char32_t c = *unit;
        if (c >= 0xD800 && c <= 0xDBFF && text.substr(end, 2) == "\\u") {
            if (const auto low = hex4(text, end + 2); low && *low >= 0xDC00 && *low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
                end += 6;
            }
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || !spelled_out(c)) {
            i = end;
            continue;
        }
        if (!any) {
            out.clear();
            any = true;
        }
        out.append(text, done, i - done);
        append_utf8(out, c);
        done = i = end;
    }
    if (any) out.append(text, done);
    return any;
}

std::string redact_with_patterns(std::string current) {
    const auto& list = rules();
    pcre2_match_data* md = thread_match_data();
    if (!md) return std::string(kRedactedUnparseable);
    Features features = features_of(current);
    for (const auto& rule : list) {
        if (!may_match(rule.needs, features)) continue;
        bool changed = false;
        if (!apply(rule, current, md, changed)) return std::string(kRedactedUnparseable);
        if (changed) features = features_of(current);  // fewer rules may apply now
    }
    return current;
}

}  // namespace

namespace detail {

std::string redact_by_patterns(std::string_view text) {
    std::string spelled;
    if (write_out_escapes(text, spelled)) text = spelled;
    return redact_with_patterns(util::to_utf8_lossy(text));
}

std::vector<std::string_view> scan_variants() {
    return redaction::scan_names();
}

bool use_scan(std::string_view name) {
    return redaction::use_scan(name);
}

}  // namespace detail

std::string redact(std::string_view text) {
    // Compiled at the first text whichever path takes it, so that a refused JIT is reported then.
    rules();
    thread_local Scan scan;
    thread_local std::string scratch;
    thread_local std::string spelled;
    if (text.find('\\') != std::string_view::npos && write_out_escapes(text, spelled))
        text = spelled;
    // The scan checks the UTF-8 as it goes; a text it refuses is repaired and left to the patterns
    // (a repaired text holds U+FFFD, which the byte-level rules leave to them anyway).
    if (!scan_text(text, scan)) return redact_with_patterns(util::to_utf8_lossy(text));
    constexpr std::size_t kFirstOther = 5;
    constexpr std::size_t kLongIds = kRules.size() - 1;
    // Taken again whenever the features change.
    unsigned met = met_needs(scan.f);
    // A private key in a log is rare enough to be left to the patterns.
    if ((met & kPem) != 0) return redact_with_patterns(std::string(text));
    const auto may_apply = [&](std::size_t from) {
        while (from < kLongIds && (kRules[from].needs & ~met) != 0) ++from;
        return from;
    };
    // Most texts need none of the rules between those over digits and the long ids: one pass
    // over the runs then does every rule.
    const std::size_t other = may_apply(kFirstOther);
    std::string current;
    const bool taken = digit_rules(text, scan);
    if (other == kLongIds) {
        const bool ids = (kRules[kLongIds].needs & ~met) == 0;
        if (!taken && !ids) return std::string(text);
        write_out(text, scan.runs, scan.f, ids, current);
        return current;
    }
    if (!taken) {
        current.assign(text);
    } else {
        write_out(text, scan.runs, scan.f, false, current);
        scan.keep_untaken(current);
        met = met_needs(scan.f);
    }
    for (std::size_t i = other; i < kLongIds; i = may_apply(i + 1)) {
        if (!apply_bytes(i, current, scratch, scan.edits)) continue;
        current.swap(scratch);
        if (!scan.follow_edits(current)) scan_text(current, scan);
        met = met_needs(scan.f);
    }
    if ((kRules[kLongIds].needs & ~met) == 0 && long_ids(current, scan, scratch))
        current.swap(scratch);
    return current;
}

namespace {

// Queues the members of `object` with whether their value is hidden (below a secret-looking key,
// or `above` one), after passing its keys through the rules: a sender may key a map by identity
// number. A key that would then name a member already there gets " (2)", " (3)"… so that no
// member is lost.
void redact_members(json& object, bool above, std::vector<std::pair<json*, bool>>& pending) {
    std::vector<std::tuple<std::string, std::string, bool>> renamed;  // key, new key, secret
    for (auto it = object.begin(); it != object.end(); ++it) {
        const bool secret = above || is_secret_key(it.key());
        std::string redacted = redact(it.key());
        if (redacted == it.key())
            pending.emplace_back(&it.value(), secret);
        else
            renamed.emplace_back(it.key(), std::move(redacted), secret);
    }
    for (auto& [key, base, secret] : renamed) {
        json value = std::move(object[key]);
        object.erase(key);
        std::string name = base;
        for (int n = 2; object.contains(name); ++n) name = base + " (" + std::to_string(n) + ")";
        json& slot = object[name];
        slot = std::move(value);
        pending.emplace_back(&slot, secret);
    }
}

}  // namespace

void redact_json_with_keys(json& value) {
    // Each value with whether a secret-looking key lies above it; an explicit stack, as client
    // documents may nest deeper than the thread's stack allows.
    std::vector<std::pair<json*, bool>> pending{{&value, false}};
    while (!pending.empty()) {
        auto [v, secret] = pending.back();
        pending.pop_back();
        if (secret &&
            (v->is_number() || (v->is_string() && !v->get_ref<const std::string&>().empty()))) {
            *v = std::string(kSecretMarker);
        } else if (v->is_string()) {
            const auto& s = v->get_ref<const std::string&>();
            std::string r = redact(s);
            if (r != s) *v = std::move(r);
        } else if (v->is_array()) {
            for (auto& element : *v) pending.emplace_back(&element, secret);
        } else if (v->is_object()) {
            redact_members(*v, secret, pending);
        }
    }
}

}  // namespace nuvak
