// What a text holds that some redaction rule needs, found in one pass before any pattern runs
// (and again after a rule has rewritten the text): the rules skip what cannot match.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace nuvak::redaction {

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
    bool auth_word = false;       // "authorization", any case
    bool cookie_word = false;     // "cookie", any case
    bool jwt_word = false;        // "eyj", any case: a signed token's start
    bool begin_word = false;      // "begin", any case: a private key's first line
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
    kAuth = 1u << 8,       // "authorization" and a separator
    kCookie = 1u << 9,     // "cookie" and a separator
    kJwt = 1u << 10,
    kPem = 1u << 11,
};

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
    met |= f.auth_word && f.separator ? kAuth : 0u;
    met |= f.cookie_word && f.separator ? kCookie : 0u;
    met |= f.jwt_word ? kJwt : 0u;
    met |= f.begin_word ? kPem : 0u;
    return met;
}

inline bool may_match(unsigned needs, const Features& f) {
    return (needs & ~met_needs(f)) == 0;
}

// The features of a valid UTF-8 text, code point by code point: what the patterns see.
Features features_of(std::string_view text);

inline char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// What words_at finds.
inline constexpr unsigned kSecretWordFound = 1u << 0;
inline constexpr unsigned kSchemeWordFound = 1u << 1;
inline constexpr unsigned kAuthWordFound = 1u << 2;
inline constexpr unsigned kCookieWordFound = 1u << 3;
inline constexpr unsigned kJwtWordFound = 1u << 4;
inline constexpr unsigned kBeginWordFound = 1u << 5;

inline bool starts_caseless(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != word[i]) return false;
    return true;
}

// Whether the letters of `tail` (small, any case in the text) stand at `at`.
inline bool words_tail(std::string_view text, std::size_t at, std::string_view tail) {
    return at <= text.size() && starts_caseless(text, at, tail);
}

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
// "fre" (every "şifre" form), "pass", "pw", "secret", "token", "api", "parola"; for the scheme
// words; for "authorization" and "cookie"; for a signed token's "eyj" and a private key's "begin".
// Where nine bytes are left, the first eight are compared at once: with 0x20 set in each, a byte
// equals a small letter exactly when it is that letter in either case.
inline unsigned words_at(std::string_view text, std::size_t i) {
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
                    return is(letters_of("pass")) || is(letters_of("pw")) ||
                                   is(letters_of("parola"))
                               ? kSecretWordFound
                               : 0u;
                case 't':
                    return is(letters_of("token")) ? kSecretWordFound : 0u;
                case 'a':
                    if (is(letters_of("authoriz")) && words_tail(text, i + 8, "ation"))
                        return kAuthWordFound;
                    return is(letters_of("api")) ? kSecretWordFound : 0u;
                case 'b':
                    if (is(letters_of("begin"))) return kBeginWordFound;
                    return is(letters_of("bearer")) || is(letters_of("basic")) ? kSchemeWordFound
                                                                               : 0u;
                case 'c':
                    return is(letters_of("cookie")) ? kCookieWordFound : 0u;
                case 'e':
                    return is(letters_of("eyj")) ? kJwtWordFound : 0u;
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
            return is("pass") || is("pw") || is("parola") ? kSecretWordFound : 0u;
        case 't':
            return is("token") ? kSecretWordFound : 0u;
        case 'a':
            if (is("authorization")) return kAuthWordFound;
            return is("api") ? kSecretWordFound : 0u;
        case 'b':
            if (is("begin")) return kBeginWordFound;
            return is("bearer") || is("basic") ? kSchemeWordFound : 0u;
        case 'c':
            return is("cookie") ? kCookieWordFound : 0u;
        case 'e':
            return is("eyj") ? kJwtWordFound : 0u;
        default:
            return 0;
    }
}

// Notes in `f` what words_at found.
inline void note_words(unsigned found, Features& f) {
    f.auth_word = f.auth_word || (found & kAuthWordFound) != 0;
    f.secret_word = f.secret_word || (found & kSecretWordFound) != 0;
    f.scheme_word = f.scheme_word || (found & kSchemeWordFound) != 0;
    f.cookie_word = f.cookie_word || (found & kCookieWordFound) != 0;
    f.jwt_word = f.jwt_word || (found & kJwtWordFound) != 0;
    f.begin_word = f.begin_word || (found & kBeginWordFound) != 0;
}

// Whether every word words_at looks for was found: the scan then looks for none.
inline bool all_words(const Features& f) {
    return f.secret_word && f.scheme_word && f.auth_word && f.cookie_word && f.jwt_word &&
           f.begin_word;
}

}  // namespace nuvak::redaction
