#include "core/redaction.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "util/utf8.hpp"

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
// A password word followed only by white space ("password Gizli123") hides a value too; as words
// like these also start ordinary sentences ("şifre anahtarı alınamadı"), that form takes only a
// value holding a digit.
// "pass" counts as a key word only before a separator ("pass=…"): before white space it is as
// often an ordinary word.
#define NUVAK_PASSWORD_WORDS "sifre|şifre|şi\u0307fre|ŞİFRE|SİFRE|password|passwd|pwd|parola"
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
    {"(?i)\\b(" NUVAK_PASSWORD_WORDS ")"
     R"((\s+)(?=[^\s",;}']*\d)[^\s",;}']+)",
     "${1}${2}[REDACTED-SECRET]", kWordDigit},
    {R"((?i)\b(bearer|basic)\s+[A-Za-z0-9._\-+/=]{8,})", "$1 [REDACTED-SECRET]", kScheme},
    {R"(\b\d{5,}\b)", "[REDACTED-ID]", kFiveRun},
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

// Looks for the key words' distinctive parts at a letter: "sessionid" (every session form),
// "fre" (every "şifre" form), "pass", "pwd", "secret", "token", "api", "parola"; and for the
// scheme words.
void words_at(std::string_view text, std::size_t i, Features& f) {
    switch (lower(text[i])) {
        case 's':
            f.secret_word = f.secret_word || starts_caseless(text, i, "sessionid") ||
                            starts_caseless(text, i, "secret");
            break;
        case 'f':
            f.secret_word = f.secret_word || starts_caseless(text, i, "fre");
            break;
        case 'p':
            f.secret_word = f.secret_word || starts_caseless(text, i, "pass") ||
                            starts_caseless(text, i, "pwd") || starts_caseless(text, i, "parola");
            break;
        case 't':
            f.secret_word = f.secret_word || starts_caseless(text, i, "token");
            break;
        case 'a':
            f.secret_word = f.secret_word || starts_caseless(text, i, "api");
            break;
        case 'b':
            f.scheme_word = f.scheme_word || starts_caseless(text, i, "bearer") ||
                            starts_caseless(text, i, "basic");
            break;
        default:
            break;
    }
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
                words_at(text, static_cast<std::size_t>(i), f);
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

bool may_match(unsigned needs, const Features& f) {
    if ((needs & kElevenRun) && f.longest_run < 11) return false;
    if ((needs & kElevenDigits) && f.digits < 11) return false;
    if ((needs & kPhone) && (!f.five || f.digits < 10)) return false;
    if ((needs & kAt) && !f.at) return false;
    if ((needs & kSecret) && !(f.secret_word && f.separator)) return false;
    if ((needs & kScheme) && !f.scheme_word) return false;
    if ((needs & kFiveRun) && f.longest_run < 5) return false;
    if ((needs & kWordDigit) && !(f.secret_word && f.digits > 0)) return false;
    return true;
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

// Whether an object key names a secret: a key word anywhere in it, any case.
bool is_secret_key(const std::string& key) {
    static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
        constexpr std::string_view pattern = "(?i)(?:" NUVAK_SECRET_WORDS "|authorization|cookie)";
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

}  // namespace

std::string redact(std::string_view text) {
    const auto& list = rules();
    std::string current = util::to_utf8_lossy(text);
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
            for (auto it = v->begin(); it != v->end(); ++it)
                pending.emplace_back(&it.value(), secret || is_secret_key(it.key()));
        }
    }
}

}  // namespace nuvak
