#include "core/redaction.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "util/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#define NUVAK_SCAN_AVX2
#include <immintrin.h>
#endif

namespace nuvak {

namespace {

// What a text holds that some rule needs, found in one pass before any pattern runs (and again
// after a rule has rewritten the text). Each rule names the features it cannot match without; a
// rule whose features are absent is skipped, which changes no output: it could not have matched.
struct Features {
    std::size_t digits = 0;       // \d code points (any script)
    std::size_t longest_run = 0;  // the longest run of consecutive \d code points
    bool five = false;            // an ASCII '5' (the phone rule's leading digit)
    bool at = false;              // '@'
    bool separator = false;       // ':' or '='
    bool secret_word = false;     // a part of a key word of the key=value rule, any case
    bool scheme_word = false;     // "bearer" or "basic", any case
    std::uint32_t lengths = 0;    // bit n: a run of n digits (of 31 or more for bit 31); bytes only
};

enum Need : unsigned {
    kElevenRun = 1u << 0,     // eleven digits in a row
    kElevenDigits = 1u << 1,  // eleven digits, grouped
    kPhone = 1u << 2,         // a '5' and ten digits
    kAt = 1u << 3,
    kSecret = 1u << 4,  // a key word and a separator
    kScheme = 1u << 5,
    kFiveRun = 1u << 6,    // five digits in a row
    kWordDigit = 1u << 7,  // a key word and a digit
};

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
#define NUVAK_PASSWORD_WORDS \
    "(?:sifre|şifre|şi\u0307fre|ŞİFRE|SİFRE|parola)m?|password|passwd|passphrase|pwd"
#define NUVAK_SPOKEN_WORDS NUVAK_PASSWORD_WORDS "|token|secret"
#define NUVAK_SECRET_WORDS                                              \
    "JSESSIONID|hazelcast\\.?sessionId|sessionId|" NUVAK_PASSWORD_WORDS \
    "|secret|token|apikey|api[_-]?key|pass"
constexpr std::array<RuleText, 10> kRules = {{
    {R"(\b\d{11}\b)", "[REDACTED-TC]", kElevenRun},
    // The same number glued to letters or other word characters ("TC12345678901").
    {R"((?<!\d)\d{11}(?!\d))", "[REDACTED-TC]", kElevenRun},
    {R"(\b\d{3}[\s.\-]\d{3}[\s.\-]\d{3}[\s.\-]\d{2}\b)", "[REDACTED-TC]", kElevenDigits},
    {R"(\b\d{4}[\s.\-]\d{4}[\s.\-]\d{3}\b)", "[REDACTED-TC]", kElevenDigits},
    {R"((?i)\b(?:\+90|0)?\s?5\d{2}[\s.-]?\d{3}[\s.-]?\d{2}[\s.-]?\d{2}\b)", "[REDACTED-PHONE]",
     kPhone},
    {R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)", "[REDACTED-EMAIL]", kAt},
    {"(?i)(" NUVAK_SECRET_WORDS ")"
     R"((["']?\s*[:=]\s*["']?)[^\s",;}']+)",
     "${1}${2}[REDACTED-SECRET]", kSecret},
    {"(?i)\\b(" NUVAK_SPOKEN_WORDS ")"
     R"((\s+)(?=[^\s",;}']*\d)[^\s",;}']+)",
     "${1}${2}[REDACTED-SECRET]", kWordDigit},
    {R"((?i)\b(bearer|basic)\s+[A-Za-z0-9._\-+/=]{8,})", "$1 [REDACTED-SECRET]", kScheme},
    // A number of bytes is a size, not a person's id ("en fazla 2147483648 bayt").
    {R"(\b\d{5,}\b(?! (?:bayt|bytes?)\b))", "[REDACTED-ID]", kFiveRun},
}};

// ASCII letters fold only to themselves under the rules' caseless matching, except "s" (U+017F)
// and "k" (U+212A): a text holding either runs the word rules whatever it spells.
bool has_foreign_fold(std::string_view text) {
    return text.find("\xC5\xBF") != std::string_view::npos ||
           text.find("\xE2\x84\xAA") != std::string_view::npos;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool starts_caseless(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != word[i]) return false;
    return true;
}

// What one ASCII byte can start or be, for the single pass below.
enum ByteClass : std::uint8_t { kPlain, kDigit, kFive, kAtSign, kSeparator, kLetter };

constexpr std::array<ByteClass, 128> kByteClass = [] {
    std::array<ByteClass, 128> t{};
    for (char c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = kDigit;
    t['5'] = kFive;
    t['@'] = kAtSign;
    t[':'] = t['='] = kSeparator;
    for (char c : std::string_view("sfptabSFPTAB")) t[static_cast<std::size_t>(c)] = kLetter;
    return t;
}();

// What words_at finds.
constexpr unsigned kSecretWordFound = 1u << 0;
constexpr unsigned kSchemeWordFound = 1u << 1;

// The first eight bytes (or fewer) of a word as a little-endian number, and the mask of them;
// made when the program is compiled.
struct Letters {
    std::uint64_t bits;
    std::uint64_t mask;
};
consteval Letters letters_of(std::string_view word) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < std::min<std::size_t>(word.size(), 8); ++k)
        bits |= std::uint64_t{static_cast<unsigned char>(word[k])} << (8 * k);
    return {bits,
            word.size() >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * word.size())) - 1};
}

// Looks for the key words' distinctive parts at a letter: "sessionid" (every session form),
// "fre" (every "şifre" form), "pass", "pwd", "secret", "token", "api", "parola"; and for the
// scheme words. Where nine bytes are left, the first eight are compared at once: with 0x20 set in
// each, a byte equals a small letter exactly when it is that letter in either case.
unsigned words_at(std::string_view text, std::size_t i) {
    if constexpr (std::endian::native == std::endian::little) {
        if (text.size() - i >= 9) {
            std::uint64_t w;
            std::memcpy(&w, text.data() + i, sizeof w);
            w |= 0x2020202020202020u;
            const auto is = [w](Letters word) __attribute__((always_inline)) {
                return (w & word.mask) == word.bits;
            };
            switch (static_cast<char>(w)) {
                case 's':
                    return (is(letters_of("sessioni")) && lower(text[i + 8]) == 'd') ||
                                   is(letters_of("secret"))
                               ? kSecretWordFound
                               : 0u;
                case 'f':
                    return is(letters_of("fre")) ? kSecretWordFound : 0u;
                case 'p':
                    return is(letters_of("pass")) || is(letters_of("pwd")) ||
                                   is(letters_of("parola"))
                               ? kSecretWordFound
                               : 0u;
                case 't':
                    return is(letters_of("token")) ? kSecretWordFound : 0u;
                case 'a':
                    return is(letters_of("api")) ? kSecretWordFound : 0u;
                case 'b':
                    return is(letters_of("bearer")) || is(letters_of("basic")) ? kSchemeWordFound
                                                                               : 0u;
                default:
                    return 0;
            }
        }
    }
    const auto is = [&](std::string_view word) { return starts_caseless(text, i, word); };
    switch (lower(text[i])) {
        case 's':
            return is("sessionid") || is("secret") ? kSecretWordFound : 0u;
        case 'f':
            return is("fre") ? kSecretWordFound : 0u;
        case 'p':
            return is("pass") || is("pwd") || is("parola") ? kSecretWordFound : 0u;
        case 't':
            return is("token") ? kSecretWordFound : 0u;
        case 'a':
            return is("api") ? kSecretWordFound : 0u;
        case 'b':
            return is("bearer") || is("basic") ? kSchemeWordFound : 0u;
        default:
            return 0;
    }
}

// Notes in `f` what words_at found.
void note_words(unsigned found, Features& f) {
    f.secret_word = f.secret_word || (found & kSecretWordFound) != 0;
    f.scheme_word = f.scheme_word || (found & kSchemeWordFound) != 0;
}

// A digit for the rules is a code point of category Nd (none lies below U+0660 outside ASCII).
// Code points this ICU does not know are counted too, in case the pattern library's tables are
// newer.
bool is_other_digit(UChar32 c) {
    if (c < 0x660) return false;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_UNASSIGNED;
}

Features features_of(std::string_view text) {
    Features f;
    std::size_t run = 0;
    auto digit = [&] {
        ++f.digits;
        f.longest_run = std::max(f.longest_run, ++run);
    };
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        if (s[i] >= 0x80) {
            UChar32 cp;
            U8_NEXT(s, i, length, cp);  // the text is valid UTF-8 here
            if (is_other_digit(cp))
                digit();
            else
                run = 0;
            continue;
        }
        switch (kByteClass[s[i]]) {
            case kFive:
                f.five = true;
                [[fallthrough]];
            case kDigit:
                digit();
                ++i;
                continue;
            case kAtSign:
                f.at = true;
                break;
            case kSeparator:
                f.separator = true;
                break;
            case kLetter:
                note_words(words_at(text, static_cast<std::size_t>(i)), f);
                break;
            case kPlain:
                break;
        }
        run = 0;
        ++i;
    }
    if (has_foreign_fold(text)) f.secret_word = f.scheme_word = true;
    return f;
}

// The needs (see Need) that `f` meets, computed once for every rule to be checked against.
inline unsigned met_needs(const Features& f) {
    unsigned met = 0;
    met |= f.longest_run >= 11 ? kElevenRun : 0u;
    met |= f.digits >= 11 ? kElevenDigits : 0u;
    met |= f.five && f.digits >= 10 ? kPhone : 0u;
    met |= f.at ? kAt : 0u;
    met |= f.secret_word && f.separator ? kSecret : 0u;
    met |= f.scheme_word ? kScheme : 0u;
    met |= f.longest_run >= 5 ? kFiveRun : 0u;
    met |= f.secret_word && f.digits > 0 ? kWordDigit : 0u;
    return met;
}

inline bool may_match(unsigned needs, const Features& f) {
    return (needs & ~met_needs(f)) == 0;
}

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
    // Three pairs: the whole match and the two groups of the key=value rule.
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create(3, nullptr));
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

// Whether an object key names a secret: a key word anywhere in it, any case; or a key of its own
// ("key", "masterKey", "privateKey", "signing_key", "KEYS").
bool is_secret_key(const std::string& key) {
    static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
        constexpr std::string_view pattern =
            "(?i:" NUVAK_SECRET_WORDS
            "|authorization|cookie|(?:private|master)[_\\-]?key|^keys?$|[_.\\-]keys?$)|Keys?$";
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

constexpr std::string_view kSecretMarker = "[REDACTED-SECRET]";

// ---------------------------------------------------------------------------------------------
// The same rules over bytes, for texts whose every code point the byte-level code decides exactly
// as the patterns do: ASCII, and non-ASCII letters, punctuation and symbols up to U+07FF and in
// U+2000..U+207F that are neither white space nor digits nor a case variant of a key word's
// letter. Everything else (other scripts' digits, no-break spaces, "ſ", combining marks, CJK, the
// repair character...) goes through the patterns. Each rule below keeps its pattern's semantics:
// leftmost match first, the same backtracking order, the search going on after each match.

enum : std::uint8_t { kCpWord = 1, kCpUnsure = 2 };

struct CodePointTable {
    std::array<std::uint8_t, 0x800> low{};   // U+0000..U+07FF
    std::array<std::uint8_t, 0x80> punct{};  // U+2000..U+207F
};

std::size_t encode_utf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
}

// Read from the pattern library itself, so both paths agree on what a word character is.
const CodePointTable& code_points() {
    static const CodePointTable table = [] {
        // The patterns are compiled with the table, so a refused JIT is still reported at the
        // first text, whichever path takes it.
        rules();
        CodePointTable t;
        t.low.fill(kCpUnsure);
        t.punct.fill(kCpUnsure);
        auto compile = [](std::string_view pattern) {
            int error = 0;
            PCRE2_SIZE offset = 0;
            return std::unique_ptr<pcre2_code, CodeDeleter>(
                pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr));
        };
        // Unsure: white space, a digit, or caselessly equal to a letter of a rule's words.
        const auto word = compile(R"(^\w$)");
        const auto unsure = compile("^(?:\\s|\\d|(?i)[a-z\u015f\u0130\u0307])$");
        std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(pcre2_match_data_create(1, nullptr));
        if (!word || !unsure || !md) return t;  // every non-ASCII text takes the patterns
        auto probe = [&](char32_t cp) -> std::uint8_t {
            char bytes[4];
            const auto n = encode_utf8(cp, bytes);
            auto matches = [&](const pcre2_code* code) {
                return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(bytes), n, 0, 0, md.get(),
                                   nullptr) > 0;
            };
            if (matches(unsure.get())) return kCpUnsure;
            return matches(word.get()) ? kCpWord : 0;
        };
        for (char32_t cp = 0x80; cp < 0x800; ++cp) t.low[cp] = probe(cp);
        for (char32_t cp = 0; cp < 0x80; ++cp) t.punct[cp] = probe(0x2000 + cp);
        // The key words' own non-ASCII letters are matched byte for byte below.
        t.low[0x15E] = t.low[0x15F] = t.low[0x130] = kCpWord;
        return t;
    }();
    return table;
}

bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// \s for ASCII (the pattern library's set, vertical tab included).
bool ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ascii_word(char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '_';
}

// The flags of the (two- or three-byte) code point whose first byte is at `i`.
std::uint8_t flags_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 < 0xE0) return code_points().low[((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu)];
    if (b0 == 0xE2 && (b1 == 0x80 || b1 == 0x81))
        return code_points()
            .punct[((b1 & 0x01u) << 6) | (static_cast<unsigned char>(s[i + 2]) & 0x3Fu)];
    return kCpUnsure;
}

[[gnu::noinline]] bool wide_word_before(std::string_view s, std::size_t j) {
    while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    return flags_at(s, j) & kCpWord;
}

[[gnu::always_inline]] inline bool word_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return false;
    if (static_cast<unsigned char>(s[i]) < 0x80) return ascii_word(s[i]);
    return flags_at(s, i) & kCpWord;
}

[[gnu::always_inline]] inline bool word_before(std::string_view s, std::size_t i) {
    if (i == 0) return false;
    if (static_cast<unsigned char>(s[i - 1]) < 0x80) return ascii_word(s[i - 1]);
    return wide_word_before(s, i - 1);
}

bool boundary(std::string_view s, std::size_t i) {
    return word_before(s, i) != word_at(s, i);
}

// Byte classes of the single pass below.
enum ScanClass : std::uint8_t {
    kScanPlain,
    kScanDigit,
    kScanAt,
    kScanSeparator,
    kScanLetter,
    kScanWide,
    kScanTrail
};

constexpr std::array<ScanClass, 256> kScanClass = [] {
    std::array<ScanClass, 256> t{};
    for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = kScanDigit;
    t['@'] = kScanAt;
    t[':'] = t['='] = kScanSeparator;
    for (char c : std::string_view("sfptabSFPTAB")) t[static_cast<unsigned char>(c)] = kScanLetter;
    for (unsigned c = 0x80; c < 0xC0; ++c) t[c] = kScanTrail;
    for (unsigned c = 0xC0; c < 0x100; ++c) t[c] = kScanWide;
    return t;
}();

// The second letters a key or scheme word may have after one of the letters above (bit n for the
// letter 'a' + n): a cheap look before the words themselves are compared.
constexpr std::array<std::uint32_t, 26> kSecondLetters = [] {
    std::array<std::uint32_t, 26> t{};
    auto allow = [&](char first, std::string_view seconds) {
        for (char c : seconds) t[first - 'a'] |= 1u << (c - 'a');
    };
    allow('s', "e");   // sessionid, secret
    allow('f', "r");   // the şifre forms
    allow('p', "aw");  // pass, parola, pwd
    allow('t', "o");   // token
    allow('a', "p");   // api
    allow('b', "ea");  // bearer, basic
    return t;
}();

// The markers of the rules over digits.
enum Marker : std::uint8_t { kTcMarker, kPhoneMarker, kIdMarker };
constexpr std::array<std::string_view, 3> kDigitMarkers = {"[REDACTED-TC]", "[REDACTED-PHONE]",
                                                           "[REDACTED-ID]"};
// The same in sixteen bytes each, to be copied in one piece.
constexpr auto kPaddedMarkers = [] {
    std::array<std::array<char, 16>, 3> t{};
    for (std::size_t m = 0; m < t.size(); ++m)
        std::copy(kDigitMarkers[m].begin(), kDigitMarkers[m].end(), t[m].begin());
    return t;
}();

// A run of ASCII digits. The rules over digits replace whole runs (with what lies between them);
// a run they took is marked, and the first run of each replaced span carries the span.
struct Run {
    enum State : std::uint8_t { kKept, kTaken, kFirstTaken };

    std::size_t start;
    std::size_t end;
    std::size_t span_end;  // for kFirstTaken: where the replaced span ends
    State state;
    bool span_before;  // for kFirstTaken: the span starts at the byte before the run
    Marker marker;     // for a taken run: its span's marker
};

// The runs of a text, in order. Kept between texts and filled without initialising the room
// first: the scan adds a run every few bytes of a text dense with numbers.
class Runs {
  public:
    bool any_taken = false;     // whether a rule over digits took a run since the last clear()
    std::ptrdiff_t growth = 0;  // how much longer the text is once the taken spans are replaced

    std::size_t size() const { return size_; }
    Run& operator[](std::size_t i) { return data_[i]; }
    const Run& operator[](std::size_t i) const { return data_[i]; }
    Run* begin() { return data_.get(); }
    Run* end() { return data_.get() + size_; }
    const Run* begin() const { return data_.get(); }
    const Run* end() const { return data_.get() + size_; }
    void clear() {
        size_ = 0;
        any_taken = false;
        growth = 0;
    }
    void resize(std::size_t size) { size_ = size; }  // shrinks only
    void push_back(std::size_t start, std::size_t end) {
        if (size_ == capacity_) grow();
        data_[size_++] = {start, end, 0, Run::kKept, false, kTcMarker};
    }

  private:
    [[gnu::noinline]] void grow() {
        const std::size_t capacity = std::max<std::size_t>(64, capacity_ * 2);
        auto data = std::make_unique_for_overwrite<Run[]>(capacity);
        std::copy(begin(), end(), data.get());
        data_ = std::move(data);
        capacity_ = capacity;
    }

    std::unique_ptr<Run[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A span a rule replaced: [from, to) of its input became `size` bytes.
struct Edit {
    std::size_t from;
    std::size_t to;
    std::size_t size;
};

// What one pass over a text finds: its features (as features_of finds them) and its runs of
// digits, in order.
struct Scan {
    Features f;
    Runs runs;

    // The spans the last rule replaced, for follow_edits.
    std::vector<Edit> edits;

    // After the rules over digits were written out into `text`: the runs left, moved to their
    // place there, and the digit features again. The other features stay as they were; a marker
    // adds none and what a rule removed only makes them less likely, so they still never skip a
    // rule that could match.
    void keep_untaken(std::string_view text) {
        std::size_t kept = 0;
        std::ptrdiff_t shift = 0;
        for (const auto& run : runs) {
            if (run.state == Run::kFirstTaken) {
                const std::size_t from = run.start - (run.span_before ? 1 : 0);
                shift += static_cast<std::ptrdiff_t>(kDigitMarkers[run.marker].size()) -
                         static_cast<std::ptrdiff_t>(run.span_end - from);
            }
            if (run.state != Run::kKept) continue;
            runs[kept++] = {run.start + shift, run.end + shift, 0, Run::kKept, false, kTcMarker};
        }
        runs.resize(kept);
        count_digits(text);
    }

    // The same after another rule replaced the spans in `edits`. Its spans never cut a run of
    // digits (each starts and ends next to a byte that is none), so the runs are those it left,
    // moved. The markers those rules write add no feature a later rule needs ("SECRET" spells a
    // key word, but the key word rules that write it need one already, and after the scheme rule
    // no rule looks for one). False, and nothing is known, when a span did cut a run: the text
    // must then be scanned again.
    bool follow_edits(std::string_view text) {
        std::size_t e = 0;
        std::size_t kept = 0;
        std::ptrdiff_t shift = 0;
        for (const auto& run : runs) {
            for (; e < edits.size() && edits[e].to <= run.start; ++e)
                shift += static_cast<std::ptrdiff_t>(edits[e].size) -
                         static_cast<std::ptrdiff_t>(edits[e].to - edits[e].from);
            if (e < edits.size() && edits[e].from < run.end) {
                if (edits[e].from <= run.start && run.end <= edits[e].to) continue;
                return false;
            }
            runs[kept++] = {run.start + shift, run.end + shift, 0, Run::kKept, false, kTcMarker};
        }
        runs.resize(kept);
        count_digits(text);
        return true;
    }

    void count_digits(std::string_view text) {
        f.digits = f.longest_run = 0;
        f.five = false;
        f.lengths = 0;
        for (const auto& run : runs) {
            const std::size_t length = run.end - run.start;
            f.digits += length;
            f.longest_run = std::max(f.longest_run, length);
            f.lengths |= 1u << std::min<std::size_t>(length, 31);
            f.five = f.five || text.substr(run.start, length).find('5') != std::string_view::npos;
        }
    }
};

bool trail_byte(std::uint8_t c) {
    return (c & 0xC0u) == 0x80u;
}

// The bytes of the code point whose lead byte (0xC0 or above) is at `i`, when it is well formed
// and one the byte-level rules decide; 0 otherwise. A text whose every lead byte passes, and whose
// every trail byte belongs to one of them, is valid UTF-8.
[[gnu::always_inline]] inline std::size_t decided(const CodePointTable& table,
                                                  const std::uint8_t* s, std::size_t i,
                                                  std::size_t n) {
    const auto c = s[i];
    if (c < 0xE0) {
        if (i + 1 >= n || !trail_byte(s[i + 1])) return 0;
        return table.low[((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu)] & kCpUnsure ? 0 : 2;
    }
    if (c != 0xE2 || i + 2 >= n || (s[i + 1] != 0x80 && s[i + 1] != 0x81) || !trail_byte(s[i + 2]))
        return 0;
    return table.punct[((s[i + 1] & 0x01u) << 6) | (s[i + 2] & 0x3Fu)] & kCpUnsure ? 0 : 3;
}

bool may_start_word(const std::uint8_t* s, std::size_t i) {
    const unsigned second = (s[i + 1] | 0x20u) - 'a';
    return second < 26 && (kSecondLetters[(s[i] | 0x20u) - 'a'] >> second & 1u);
}

// The scan, one byte at a time: what every machine can run.
namespace scan_bytes {
#include "core/redaction_scan.inc"
}  // namespace scan_bytes

#if defined(__SSE2__)
// Sixteen bytes a step, on every x86-64 processor.
namespace scan_sse2 {
constexpr std::size_t kWidth = 16;
using Lanes = __m128i;

inline Lanes load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline Lanes splat(char c) {
    return _mm_set1_epi8(c);
}
// The bytes of `v` one place on, a zero after the last.
inline Lanes shift_one(Lanes v) {
    return _mm_srli_si128(v, 1);
}
inline std::uint32_t bits(Lanes m) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(m));
}
inline std::uint32_t byte_bits(Lanes v, char c) {
    return bits(_mm_cmpeq_epi8(v, splat(c)));
}
inline std::uint32_t either_bits(Lanes v, char a, char b) {
    return bits(_mm_or_si128(_mm_cmpeq_epi8(v, splat(a)), _mm_cmpeq_epi8(v, splat(b))));
}
inline std::uint32_t digit_bits(Lanes v) {
    const Lanes d = _mm_sub_epi8(v, splat('0'));
    return bits(_mm_cmpeq_epi8(_mm_min_epu8(d, splat(9)), d));
}
inline std::uint32_t high_bits(Lanes v) {
    return bits(v);
}
// 0xC0 and up (signed: from -64 to -1).
inline std::uint32_t lead_bits(Lanes v) {
    return bits(_mm_cmpgt_epi8(v, splat(static_cast<char>(0xBF))));
}
// The bytes of `v` that, with the byte after them (`next`), may start a key or scheme word.
inline std::uint32_t word_bits(Lanes v, Lanes next) {
    const Lanes lv = _mm_or_si128(v, splat(0x20));
    const Lanes ln = _mm_or_si128(next, splat(0x20));
    const auto pair = [&](char a, char b) {
        return _mm_and_si128(_mm_cmpeq_epi8(lv, splat(a)), _mm_cmpeq_epi8(ln, splat(b)));
    };
    return bits(_mm_or_si128(_mm_or_si128(_mm_or_si128(pair('s', 'e'), pair('f', 'r')),
                                          _mm_or_si128(pair('p', 'a'), pair('p', 'w'))),
                             _mm_or_si128(_mm_or_si128(pair('t', 'o'), pair('a', 'p')),
                                          _mm_or_si128(pair('b', 'e'), pair('b', 'a')))));
}
// The set bits of a 16-bit mask; this build has no population count instruction.
inline std::uint32_t count_bits(std::uint32_t x) {
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return (x + (x >> 8)) & 0x1Fu;
}

#define NUVAK_SCAN_BLOCKS
#include "core/redaction_scan.inc"
#undef NUVAK_SCAN_BLOCKS
}  // namespace scan_sse2
#endif

#if defined(NUVAK_SCAN_AVX2)
// Thirty-two bytes a step, where the processor has AVX2 (chosen when the program starts).
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
namespace scan_avx2 {
constexpr std::size_t kWidth = 32;
using Lanes = __m256i;

inline Lanes load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline Lanes splat(char c) {
    return _mm256_set1_epi8(c);
}
// The bytes of `v` one place on, a zero after the last (the shift works within halves, so the
// high half's first byte is brought down to end the low half).
inline Lanes shift_one(Lanes v) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 1);
}
inline std::uint32_t bits(Lanes m) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}
inline std::uint32_t byte_bits(Lanes v, char c) {
    return bits(_mm256_cmpeq_epi8(v, splat(c)));
}
inline std::uint32_t either_bits(Lanes v, char a, char b) {
    return bits(_mm256_or_si256(_mm256_cmpeq_epi8(v, splat(a)), _mm256_cmpeq_epi8(v, splat(b))));
}
inline std::uint32_t digit_bits(Lanes v) {
    const Lanes d = _mm256_sub_epi8(v, splat('0'));
    return bits(_mm256_cmpeq_epi8(_mm256_min_epu8(d, splat(9)), d));
}
inline std::uint32_t high_bits(Lanes v) {
    return bits(v);
}
inline std::uint32_t lead_bits(Lanes v) {
    return bits(_mm256_cmpgt_epi8(v, splat(static_cast<char>(0xBF))));
}
// A table of sixteen bytes, looked up by each lane's low four bits (the same in both halves: the
// shuffle looks within each half).
inline Lanes table(std::array<std::uint8_t, 16> t) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}
// The bytes of `v` that, with the byte after them (`next`), may start a key or scheme word: the
// same pairs as kSecondLetters, one bit each (se fr pa pw to ap be ba). Each letter's pairs are
// found by its low four bits AND its high four bits; among the letters of one kind no two share
// low bits within a row, and a capital (rows 4 and 5) reads as its small letter (rows 6 and 7).
inline std::uint32_t word_bits(Lanes v, Lanes next) {
    // First letters: s 0x73, f 0x66, p 0x70, t 0x74, a 0x61, b 0x62.
    static constexpr std::array<std::uint8_t, 16> kFirstLow = {
        0x0C, 0x20, 0xC0, 0x01, 0x10, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static constexpr std::array<std::uint8_t, 16> kFirstHigh = {0, 0, 0, 0, 0xE2, 0x1D, 0xE2, 0x1D,
                                                                0, 0, 0, 0, 0,    0,    0,    0};
    // Second letters: e 0x65, r 0x72, a 0x61, w 0x77, o 0x6F, p 0x70.
    static constexpr std::array<std::uint8_t, 16> kSecondLow = {
        0x20, 0x84, 0x02, 0, 0, 0x41, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x10};
    static constexpr std::array<std::uint8_t, 16> kSecondHigh = {0, 0, 0, 0, 0xD5, 0x2A, 0xD5, 0x2A,
                                                                 0, 0, 0, 0, 0,    0,    0,    0};
    const Lanes nibble = splat(0x0F);
    const auto look = [&](Lanes x, Lanes low, Lanes high) {
        const Lanes lo = _mm256_and_si256(x, nibble);
        const Lanes hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
        return _mm256_and_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
    };
    const Lanes both = _mm256_and_si256(look(v, table(kFirstLow), table(kFirstHigh)),
                                        look(next, table(kSecondLow), table(kSecondHigh)));
    return ~bits(_mm256_cmpeq_epi8(both, _mm256_setzero_si256()));
}
inline std::uint32_t count_bits(std::uint32_t x) {
    return static_cast<std::uint32_t>(__builtin_popcount(x));
}

#define NUVAK_SCAN_BLOCKS
#include "core/redaction_scan.inc"
#undef NUVAK_SCAN_BLOCKS
}  // namespace scan_avx2
#pragma GCC pop_options
#endif

using ScanText = bool (*)(std::string_view, Scan&);

struct ScanVariant {
    std::string_view name;
    ScanText scan;
};

// The ways this machine can scan, the fastest first.
const std::vector<ScanVariant>& scans() {
    static const std::vector<ScanVariant> variants = [] {
        std::vector<ScanVariant> v;
#if defined(NUVAK_SCAN_AVX2)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
            v.push_back({"avx2", scan_avx2::scan_text});
#endif
#if defined(__SSE2__)
        v.push_back({"sse2", scan_sse2::scan_text});
#endif
        v.push_back({"bytes", scan_bytes::scan_text});
        return v;
    }();
    return variants;
}

std::atomic<ScanText>& chosen_scan() {
    static std::atomic<ScanText> chosen{scans().front().scan};
    return chosen;
}

bool scan_text(std::string_view text, Scan& scan) {
    return chosen_scan().load(std::memory_order_relaxed)(text, scan);
}

// Builds a rule's output: the text between matches copied, each match replaced (and noted in
// `edits` when given).
class Rewrite {
  public:
    Rewrite(std::string_view text, std::string& out, std::vector<Edit>* edits = nullptr)
        : text_(text), out_(out), edits_(edits) {
        if (edits_) edits_->clear();
    }

    // Keeps text up to `from`, then writes `replacement` in place of text up to `to`.
    void replace(std::size_t from, std::size_t to, std::string_view replacement) {
        if (!started_) {
            out_.clear();
            out_.reserve(text_.size() + 64);
            started_ = true;
        }
        out_.append(text_.substr(done_, from - done_));
        out_.append(replacement);
        done_ = to;
        if (edits_) edits_->push_back({from, to, replacement.size()});
    }

    // Whether anything was replaced; the output is then complete.
    bool finish() {
        if (started_) out_.append(text_.substr(done_));
        return started_;
    }

  private:
    std::string_view text_;
    std::string& out_;
    std::vector<Edit>* edits_;
    std::size_t done_ = 0;
    bool started_ = false;
};

// \b\d{5,}\b(?! (?:bayt|bytes?)\b): a whole run of five digits or more between non-word
// characters, unless it counts bytes.
bool long_id(std::string_view s, const Run& run) {
    if (run.end - run.start < 5 || word_before(s, run.start) || word_at(s, run.end)) return false;
    if (run.end >= s.size() || s[run.end] != ' ') return true;
    const std::string_view after = s.substr(run.end + 1);
    for (std::string_view unit : {"bayt", "bytes", "byte"})
        if (after.starts_with(unit) && !word_at(s, run.end + 1 + unit.size())) return false;
    return true;
}

bool long_ids(std::string_view s, const Scan& scan, std::string& out) {
    Rewrite r(s, out);
    for (const auto& run : scan.runs) {
        if (long_id(s, run)) r.replace(run.start, run.end, kDigitMarkers[kIdMarker]);
    }
    return r.finish();
}

bool grouping_mark(std::string_view s, std::size_t i) {
    return i < s.size() && (ascii_space(s[i]) || s[i] == '.' || s[i] == '-');
}

// ---------------------------------------------------------------------------------------------
// The rules over digits (the identity numbers, grouped or not, the mobile numbers, and the long
// ids when no rule between them can match) in one pass over the runs of the text they are given.
// Each rule takes whole runs (and the bytes between them, and at most a "+" or a white space just
// before the first), never a byte next to a digit; so a later rule sees the text an earlier one
// wrote exactly where it finds its runs untaken, and the bytes around them as they were. One
// exception is handled where it arises: a "+" or white space right after a span an earlier rule
// replaced follows the marker's "]", not a digit.

std::size_t length(const Run& run) {
    return run.end - run.start;
}

// Runs `first` to `last` (and, when `before`, the byte before the first) become one span,
// replaced by `marker`.
void take(Runs& runs, std::size_t first, std::size_t last, bool before, Marker marker) {
    runs.any_taken = true;
    const std::size_t from = runs[first].start - (before ? 1 : 0);
    runs.growth += static_cast<std::ptrdiff_t>(kDigitMarkers[marker].size()) -
                   static_cast<std::ptrdiff_t>(runs[last].end - from);
    runs[first].state = Run::kFirstTaken;
    runs[first].span_end = runs[last].end;
    runs[first].span_before = before;
    for (std::size_t k = first; k <= last; ++k) {
        if (k > first) runs[k].state = Run::kTaken;
        runs[k].marker = marker;
    }
}

// \b\d{g0}[\s.\-]\d{g1}...[\s.\-]\d{gn}\b: untaken runs of these lengths, each one mark apart.
template <std::size_t N>
void grouped_digits(std::string_view s, Runs& runs, const std::array<std::size_t, N>& groups) {
    for (std::size_t k = 0; k + N <= runs.size(); ++k) {
        if (runs[k].state != Run::kKept || length(runs[k]) != groups[0] ||
            word_before(s, runs[k].start))
            continue;
        bool ok = true;
        for (std::size_t g = 1; ok && g < N; ++g) {
            const Run& previous = runs[k + g - 1];
            const Run& run = runs[k + g];
            ok = run.state == Run::kKept && run.start == previous.end + 1 &&
                 grouping_mark(s, previous.end) && length(run) == groups[g];
        }
        if (!ok || word_at(s, runs[k + N - 1].end)) continue;
        take(runs, k, k + N - 1, false, kTcMarker);
        k += N - 1;
    }
}

constexpr std::size_t kNoMatch = std::string_view::npos;

// (?:\+90|0)?\s?5\d{2}[\s.-]?\d{3}[\s.-]?\d{2}[\s.-]?\d{2}\b: where the "5" of a match from `p`
// must be. A "+90" or "0" there is taken (without it the pattern cannot go on past a "+" or
// "0"), and then one white space if there is one (without it the pattern cannot go on past the
// space either).
std::size_t phone_five(std::string_view s, std::size_t p) {
    if (s.substr(p).starts_with("+90"))
        p += 3;
    else if (p < s.size() && s[p] == '0')
        ++p;
    if (p < s.size() && ascii_space(s[p])) ++p;
    return p;
}

// The end of a match from its "5" at `five` (in run `k` or the next), or kNoMatch. With the
// "5" placed, the pattern can take one way only: ten digits in groups of three, three, two and
// two, a group joined to the next or one grouping mark apart, and no word character after the
// last. So the runs end only where groups do, each starts one byte after the one before, and
// the tenth digit ends its run.
std::size_t phone_end(std::string_view s, const Runs& runs, std::size_t k, std::size_t five) {
    if (five >= s.size() || s[five] != '5') return kNoMatch;
    while (k < runs.size() && runs[k].end <= five) ++k;
    if (k == runs.size() || runs[k].start > five) return kNoMatch;
    std::size_t digits = runs[k].end - five;
    while (digits != 10) {
        if (digits != 3 && digits != 6 && digits != 8) return kNoMatch;
        if (++k == runs.size() || runs[k].start != runs[k - 1].end + 1 ||
            !grouping_mark(s, runs[k - 1].end))
            return kNoMatch;
        digits += length(runs[k]);
    }
    return word_at(s, runs[k].end) ? kNoMatch : runs[k].end;
}

// A match begins at a run of digits ("0…", "5…") or just before it (white space before "5…",
// "+" before "90…"), and from there it can take one way only; its runs must all be untaken.
void phones(std::string_view s, Runs& runs) {
    std::size_t searched = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        if (runs[k].state != Run::kKept) continue;
        const auto try_at = [&](std::size_t p) {
            if (p < searched) return false;
            const auto e = phone_end(s, runs, k, phone_five(s, p));
            if (e == kNoMatch) return false;
            // \b before a "+" or white space that follows an identity number's marker: the
            // marker ends in "]". (Before this rule's own matches the digits are still there.)
            const bool after_marker = p < runs[k].start && k > 0 && runs[k - 1].end == p &&
                                      runs[k - 1].state != Run::kKept &&
                                      runs[k - 1].marker == kTcMarker;
            if ((!after_marker && word_before(s, p)) == word_at(s, p)) return false;
            std::size_t last = k;
            while (runs[last].end < e) ++last;
            for (std::size_t j = k; j <= last; ++j)
                if (runs[j].state != Run::kKept) return false;
            take(runs, k, last, p < runs[k].start, kPhoneMarker);
            searched = e;
            return true;
        };
        // A match's "5" comes first, after "0", or after "90" when a "+" is before (after those
        // two, white space may come before it).
        const std::size_t start = runs[k].start;
        const char first = s[start];
        const char before = start > 0 ? s[start - 1] : '\0';
        const auto five_at = [&](std::size_t at) {
            return at < s.size() &&
                   (s[at] == '5' || (ascii_space(s[at]) && at + 1 < s.size() && s[at + 1] == '5'));
        };
        const bool from_before =
            (before == '+' && s.substr(start, 2) == "90" && five_at(start + 2)) ||
            (first == '5' && ascii_space(before));
        const bool here = first == '5' || (first == '0' && five_at(start + 1));
        if (!from_before && !here) continue;
        if (from_before && try_at(start - 1)) continue;
        if (here) try_at(start);
    }
}

// Applies the rules over digits before the long ids to `s` as `scan` found it; false when none
// matched. The runs are left marked for write_out.
bool digit_rules(std::string_view s, Scan& scan) {
    auto& runs = scan.runs;
    const Features& f = scan.f;
    if (f.longest_run >= 11) {
        // \b\d{11}\b, then (?<!\d)\d{11}(?!\d) over what is left: every run of eleven.
        for (std::size_t k = 0; k < runs.size(); ++k)
            if (length(runs[k]) == 11) take(runs, k, k, false, kTcMarker);
    }
    const auto has = [&](std::size_t length) { return (f.lengths >> length & 1u) != 0; };
    if (has(3) && has(2)) grouped_digits(s, runs, std::array<std::size_t, 4>{3, 3, 3, 2});
    if (has(4) && has(3)) grouped_digits(s, runs, std::array<std::size_t, 3>{4, 4, 3});
    if (f.five && f.digits >= 10) phones(s, runs);
    return runs.any_taken;
}

// The text with every span the rules over digits took replaced by its marker; with `with_ids`,
// the long ids (\b\d{5,}\b) too, found in the same pass among the runs left. The runs stay as
// they are.
void write_out(std::string_view s, const Runs& runs, const Features& f, bool with_ids,
               std::string& out) {
    // A long id's marker is at most eight bytes longer than its digits, and there are at most
    // digits / 5 of them; and short copies write sixteen bytes, whatever they need.
    constexpr std::size_t kChunk = 16;
    const std::size_t most =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(s.size()) + runs.growth) +
        (with_ids ? f.digits / 5 * 8 : 0) + kChunk;
    out.resize_and_overwrite(most, [&](char* const begin, std::size_t) {
        char* to = begin;
        std::size_t done = 0;
        const auto put = [&](std::size_t from, std::size_t end, const char* marker,
                             std::size_t size) __attribute__((always_inline)) {
            // The text before the span, in one copy of a fixed size where it fits and the text
            // has the bytes (the bytes written past it are written over next).
            if (from - done <= kChunk && done + kChunk <= s.size())
                std::memcpy(to, s.data() + done, kChunk);
            else
                std::memcpy(to, s.data() + done, from - done);
            to += from - done;
            std::memcpy(to, marker, kChunk);
            to += size;
            done = end;
        };
        for (const auto& run : runs) {
            if (run.state == Run::kFirstTaken)
                put(run.start - (run.span_before ? 1 : 0), run.span_end,
                    kPaddedMarkers[run.marker].data(), kDigitMarkers[run.marker].size());
            else if (with_ids && run.state == Run::kKept && long_id(s, run))
                put(run.start, run.end, kPaddedMarkers[kIdMarker].data(),
                    kDigitMarkers[kIdMarker].size());
        }
        std::memcpy(to, s.data() + done, s.size() - done);
        return static_cast<std::size_t>(to + (s.size() - done) - begin);
    });
}

bool local_part_char(char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '.' || c == '_' || c == '%' || c == '+' ||
           c == '-';
}

bool domain_char(char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '.' || c == '-';
}

// \b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b
bool emails(std::string_view s, std::string& out, std::vector<Edit>& edits) {
    Rewrite r(s, out, &edits);
    std::size_t searched = 0;  // where the search goes on after a match
    for (std::size_t at = s.find('@'); at != std::string_view::npos; at = s.find('@', at + 1)) {
        std::size_t local = at;
        while (local > searched && local_part_char(s[local - 1])) --local;
        if (local == at) continue;
        // The domain gives back characters until a dot is followed by two or more letters and
        // no word character.
        std::size_t domain_end = at + 1;
        while (domain_end < s.size() && domain_char(s[domain_end])) ++domain_end;
        std::size_t end = kNoMatch;
        for (std::size_t dot = domain_end; end == kNoMatch && dot-- > at + 2;) {
            if (s[dot] != '.') continue;
            std::size_t letters = dot + 1;
            while (letters < s.size() && ascii_letter(s[letters])) ++letters;
            if (letters - (dot + 1) >= 2 && !word_at(s, letters)) end = letters;
        }
        if (end == kNoMatch) continue;
        for (std::size_t start = local; start < at; ++start) {
            if (boundary(s, start)) {
                r.replace(start, end, "[REDACTED-EMAIL]");
                searched = end;
                break;
            }
        }
    }
    return r.finish();
}

// A key word written for caseless comparison: lower-case ASCII letters match either case, other
// ASCII bytes themselves, '\1' stands for "ş" or "Ş" and '\2' for "İ".
std::size_t word_end(std::string_view s, std::size_t q, std::string_view word) {
    for (char w : word) {
        if (q >= s.size()) return kNoMatch;
        if (w == '\1') {
            if (s.substr(q, 2) != "\u015f" && s.substr(q, 2) != "\u015e") return kNoMatch;
            q += 2;
        } else if (w == '\2') {
            if (s.substr(q, 2) != "\u0130") return kNoMatch;
            q += 2;
        } else {
            if (lower(s[q]) != w) return kNoMatch;
            ++q;
        }
    }
    return q;
}

// The words of the white-space form in the patterns' order; the Turkish ones (the first five)
// may take an "m". The form with a combining dot never reaches this path (the mark is left to
// the patterns).
constexpr std::array<std::string_view, 11> kSpokenWords = {
    "sifre",  "\1ifre",     "\1\2fre", "s\2fre", "parola", "password",
    "passwd", "passphrase", "pwd",     "token",  "secret"};
constexpr std::size_t kTurkishWords = 5;

bool value_char(char c) {
    return !ascii_space(c) && c != '"' && c != ',' && c != ';' && c != '}' && c != '\'';
}

bool quote(std::string_view s, std::size_t i) {
    return i < s.size() && (s[i] == '"' || s[i] == '\'');
}

std::size_t spaces_from(std::string_view s, std::size_t i) {
    while (i < s.size() && ascii_space(s[i])) ++i;
    return i;
}

std::size_t values_from(std::string_view s, std::size_t i) {
    while (i < s.size() && value_char(s[i])) ++i;
    return i;
}

// The key words of the key=value rule with their length in bytes, longest first.
constexpr auto kKeyWordsByLength = [] {
    constexpr std::string_view kWords[] = {"hazelcast.sessionid",
                                           "hazelcastsessionid",
                                           "jsessionid",
                                           "passphrase",
                                           "sessionid",
                                           "password",
                                           "\1\2frem",
                                           "\1\2fre",
                                           "\1ifrem",
                                           "s\2frem",
                                           "parolam",
                                           "api_key",
                                           "api-key",
                                           "\1ifre",
                                           "s\2fre",
                                           "sifrem",
                                           "passwd",
                                           "parola",
                                           "secret",
                                           "apikey",
                                           "sifre",
                                           "token",
                                           "pass",
                                           "pwd"};
    std::array<std::pair<std::string_view, std::size_t>, std::size(kWords)> out{};
    for (std::size_t i = 0; i < std::size(kWords); ++i) {
        std::size_t bytes = 0;
        for (char c : kWords[i]) bytes += c == '\1' || c == '\2' ? 2 : 1;
        out[i] = {kWords[i], bytes};
    }
    return out;
}();
static_assert(std::ranges::is_sorted(kKeyWordsByLength, std::greater{},
                                     [](const auto& word) { return word.second; }));

// Whether `c` may be the last letter of a key word (any case): a cheap look before the words.
bool may_end_key_word(char c) {
    switch (lower(c)) {
        case 'a':
        case 'd':
        case 'e':
        case 'm':
        case 'n':
        case 's':
        case 't':
        case 'y':
            return true;
        default:
            return false;
    }
}

// (?i)(words)(["']?\s*[:=]\s*["']?)[^\s",;}']+  →  ${1}${2}[REDACTED-SECRET]
// Every match has a separator after its key word, its optional quote and white space; so each
// separator names the one place a key word must end, and the leftmost word ending there starts
// the match (key words hold no quote, space or separator, so no two separators share a start).
bool key_values(std::string_view s, std::string& out, std::vector<Edit>& edits) {
    Rewrite r(s, out, &edits);
    std::size_t searched = 0;
    const auto next_separator = [&](std::size_t from) {
        while (from < s.size() && s[from] != ':' && s[from] != '=') ++from;
        return from;
    };
    for (std::size_t sep = next_separator(0); sep < s.size(); sep = next_separator(sep + 1)) {
        std::size_t word_stop = sep;
        while (word_stop > 0 && ascii_space(s[word_stop - 1])) --word_stop;
        if (word_stop > 0 && quote(s, word_stop - 1)) --word_stop;
        if (word_stop == 0 || !may_end_key_word(s[word_stop - 1])) continue;
        std::size_t start = kNoMatch;
        for (const auto& [word, bytes] : kKeyWordsByLength) {
            if (bytes > word_stop || word_stop - bytes < searched) continue;
            if (word_end(s, word_stop - bytes, word) == word_stop) {
                start = word_stop - bytes;
                break;
            }
        }
        if (start == kNoMatch) continue;
        std::size_t value = spaces_from(s, sep + 1);
        if (quote(s, value)) ++value;
        const std::size_t value_end = values_from(s, value);
        if (value_end == value) continue;
        r.replace(value, value_end, kSecretMarker);
        searched = value_end;
        sep = value_end - 1;
    }
    return r.finish();
}

// (?i)\b(spoken words)(\s+)(?=[^\s",;}']*\d)[^\s",;}']+  →  ${1}${2}[REDACTED-SECRET]
bool password_values(std::string_view s, std::string& out, std::vector<Edit>& edits) {
    Rewrite r(s, out, &edits);
    for (std::size_t i = 0; i < s.size();) {
        std::size_t value = kNoMatch;
        std::size_t value_end = kNoMatch;
        const char c = lower(s[i]);
        if ((c == 's' || c == 'p' || c == 't' || c == '\xC5') && boundary(s, i)) {
            for (std::size_t w = 0; w < kSpokenWords.size(); ++w) {
                const auto word = kSpokenWords[w];
                // Only the words that start with this letter ("\1" stands for "ş" or "Ş").
                if (word[0] != (c == '\xC5' ? '\1' : c)) continue;
                std::size_t q = word_end(s, i, word);
                if (q != kNoMatch && w < kTurkishWords && q < s.size() && lower(s[q]) == 'm') ++q;
                if (q == kNoMatch || q >= s.size() || !ascii_space(s[q])) continue;
                const std::size_t v = spaces_from(s, q);
                const std::size_t e = values_from(s, v);
                if (std::find_if(s.begin() + v, s.begin() + e, ascii_digit) == s.begin() + e)
                    continue;
                value = v;
                value_end = e;
                break;
            }
        }
        if (value == kNoMatch) {
            ++i;
            continue;
        }
        r.replace(value, value_end, kSecretMarker);
        i = value_end;
    }
    return r.finish();
}

bool token_char(char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '.' || c == '_' || c == '-' || c == '+' ||
           c == '/' || c == '=';
}

// (?i)\b(bearer|basic)\s+[A-Za-z0-9._\-+/=]{8,}  →  $1 [REDACTED-SECRET]
bool schemes(std::string_view s, std::string& out, std::vector<Edit>& edits) {
    Rewrite r(s, out, &edits);
    for (std::size_t i = 0; i < s.size();) {
        if (lower(s[i]) == 'b' && boundary(s, i)) {
            std::size_t q = word_end(s, i, "bearer");
            if (q == kNoMatch) q = word_end(s, i, "basic");
            if (q != kNoMatch && q < s.size() && ascii_space(s[q])) {
                const std::size_t t = spaces_from(s, q);
                std::size_t e = t;
                while (e < s.size() && token_char(s[e])) ++e;
                if (e - t >= 8) {
                    r.replace(q, e, " [REDACTED-SECRET]");
                    i = e;
                    continue;
                }
            }
        }
        ++i;
    }
    return r.finish();
}

// The rules of kRules between those over digits and the long ids, over bytes.
bool apply_bytes(std::size_t rule, std::string_view s, std::string& out, std::vector<Edit>& edits) {
    switch (rule) {
        case 5:
            return emails(s, out, edits);
        case 6:
            return key_values(s, out, edits);
        case 7:
            return password_values(s, out, edits);
        default:
            return schemes(s, out, edits);
    }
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
    return redact_with_patterns(util::to_utf8_lossy(text));
}

std::vector<std::string_view> scan_variants() {
    std::vector<std::string_view> names;
    for (const auto& variant : scans()) names.push_back(variant.name);
    return names;
}

bool use_scan(std::string_view name) {
    for (const auto& variant : scans()) {
        if (variant.name != name) continue;
        chosen_scan().store(variant.scan, std::memory_order_relaxed);
        return true;
    }
    return false;
}

}  // namespace detail

std::string redact(std::string_view text) {
    thread_local Scan scan;
    thread_local std::string scratch;
    // The scan checks the UTF-8 as it goes; a text it refuses is repaired and left to the patterns
    // (a repaired text holds U+FFFD, which the byte-level rules leave to them anyway).
    if (!scan_text(text, scan)) return redact_with_patterns(util::to_utf8_lossy(text));
    constexpr std::size_t kFirstOther = 5;
    constexpr std::size_t kLongIds = kRules.size() - 1;
    // Taken again whenever the features change.
    unsigned met = met_needs(scan.f);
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

void redact_json_value(json& value) {
    // An explicit stack: client documents may nest deeper than the thread's stack allows.
    std::vector<json*> pending{&value};
    while (!pending.empty()) {
        json* v = pending.back();
        pending.pop_back();
        if (v->is_string()) {
            const auto& s = v->get_ref<const std::string&>();
            std::string r = redact(s);
            if (r != s) *v = std::move(r);
        } else if (v->is_array() || v->is_object()) {
            for (auto& element : *v) pending.push_back(&element);
        }
    }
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
    // Each value with whether a secret-looking key lies above it.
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
