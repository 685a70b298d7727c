#include "app/redaction.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "util/utf8.hpp"

namespace nuvak {

namespace {

struct RuleText {
    std::string_view pattern;
    std::string_view replacement;
};

// Order matters: an 11-digit number must be named TC before the phone and ID rules see it, and an
// e-mail marker after a secret key is turned into a secret marker by the key=value rule.
//
// The key=value rule also lists the dotted capital forms of "şifre": U+0130 (İ) does not
// case-fold to "i", so "ŞİFRE=" would otherwise pass in the clear.
constexpr std::array<RuleText, 8> kRules = {{
    {R"(\b\d{11}\b)", "[REDACTED-TC]"},
    {R"(\b\d{3}[\s.\-]\d{3}[\s.\-]\d{3}[\s.\-]\d{2}\b)", "[REDACTED-TC]"},
    {R"(\b\d{4}[\s.\-]\d{4}[\s.\-]\d{3}\b)", "[REDACTED-TC]"},
    {R"((?i)\b(?:\+90|0)?\s?5\d{2}[\s.-]?\d{3}[\s.-]?\d{2}[\s.-]?\d{2}\b)", "[REDACTED-PHONE]"},
    {R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)", "[REDACTED-EMAIL]"},
    {"(?i)(JSESSIONID|hazelcast\\.?sessionId|sessionId|sifre|şifre|şi\u0307fre|ŞİFRE|SİFRE|"
     "password|passwd|pwd|secret|token|apikey|api[_-]?key)"
     R"((["']?\s*[:=]\s*["']?)[^\s",;}']+)",
     "${1}${2}[REDACTED-SECRET]"},
    {R"((?i)\b(bearer|basic)\s+[A-Za-z0-9._\-+/=]{8,})", "$1 [REDACTED-SECRET]"},
    {R"(\b\d{5,}\b)", "[REDACTED-ID]"},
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
const std::array<Rule, 8>& rules() {
    static const std::array<Rule, 8> compiled = [] {
        std::array<Rule, 8> out;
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
            out[i] = Rule{std::unique_ptr<pcre2_code, CodeDeleter>(code), kRules[i].replacement};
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

// Replaces every match of `rule` in `text`; false when PCRE2 reports an error.
bool apply(const Rule& rule, std::string& text, pcre2_match_data* md) {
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
        rc = pcre2_substitute(rule.code.get(), subject, text.size(), 0, kOptions, md, nullptr,
                              replacement, rule.replacement.size(),
                              reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
        if (rc == PCRE2_ERROR_NOMEMORY) {
            out.resize(length);  // the length the whole result needs
            continue;
        }
        if (rc < 0) return false;
        out.resize(length);
        text = std::move(out);
        return true;
    }
    return false;
}

}  // namespace

std::string redact(std::string_view text) {
    const auto& list = rules();
    std::string current = util::to_utf8_lossy(text);
    pcre2_match_data* md = thread_match_data();
    if (!md) return std::string(kRedactedUnparseable);
    for (const auto& rule : list) {
        if (!apply(rule, current, md)) return std::string(kRedactedUnparseable);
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

}  // namespace nuvak
