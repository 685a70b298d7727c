// The feature pre-scan of the patterns' path: code point by code point, as the patterns see a
// text. The one-pass scan (redaction_scan.cpp) finds the same features over bytes.
#include "core/redaction_features.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

namespace nuvak::redaction {

namespace {

// ASCII letters fold only to themselves under the rules' caseless matching, except "s" (U+017F)
// and "k" (U+212A): a text holding either runs the word rules whatever it spells.
bool has_foreign_fold(std::string_view text) {
    return text.find("\xC5\xBF") != std::string_view::npos ||
           text.find("\xE2\x84\xAA") != std::string_view::npos;
}

// What one ASCII byte can start or be, for the pass below.
enum ByteClass : std::uint8_t { kPlain, kDigit, kFive, kAtSign, kSeparator, kLetter };

constexpr std::array<ByteClass, 128> kByteClass = [] {
    std::array<ByteClass, 128> t{};
    for (char c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = kDigit;
    t['5'] = kFive;
    t['@'] = kAtSign;
    t[':'] = t['='] = kSeparator;
    for (char c : std::string_view("sfptabceSFPTABCE")) t[static_cast<std::size_t>(c)] = kLetter;
    return t;
}();

// A digit for the rules is a code point of category Nd (none lies below U+0660 outside ASCII).
// Code points this ICU does not know are counted too, in case the pattern library's tables are
// newer.
bool is_other_digit(UChar32 c) {
    if (c < 0x660) return false;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_UNASSIGNED;
}

}  // namespace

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
            // The full-width colon and equals sign separate a key from its value too.
            if (cp == 0xFF1A || cp == 0xFF1D) f.separator = true;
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
    if (has_foreign_fold(text))
        f.secret_word = f.scheme_word = f.cookie_word = f.jwt_word = f.begin_word = true;
    return f;
}

}  // namespace nuvak::redaction
