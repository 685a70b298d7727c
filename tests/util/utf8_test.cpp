/*
 * Checks UTF-8 validation, lossy repair, whitespace trimming, code-point truncation and
 * control-character detection through tables of inputs with their expected results, each input run
 * through every function its table names.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvak::util {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr const char* kFFFD = "\xEF\xBF\xBD";

TEST(Utf8, ValidationAndLossyRepair) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    std::string r = kFFFD;
    // Repair works by maximal subparts: a byte that can never start or continue a valid sequence,
    // such as C0 or the bytes of a surrogate, becomes one replacement each, while a well-begun but
    // cut-off prefix like E2 82 becomes a single one, and the valid sequence after it is kept.
    std::vector<Case> cases = {
        {"", true, ""},
        {"ascii", true, "ascii"},
        {"şİğ € 𝄞", true, "şİğ € 𝄞"},
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"\x80", false, r},
        {"a\xFF"
         "b",
         false, "a" + r + "b"},
        {"\xC0\xAF", false, r + r},                  // overlong lead bytes are never valid
        {"\xE0\x80\xAF", false, r + r + r},          // overlong 3-byte form
        {"\xED\xA0\x80", false, r + r + r},          // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
        {"\xE2\x82", false, r},                      // truncated: one maximal subpart
        {"\xE2\x82"
         "A",
         false, r + "A"},
        {"\xF0\x9F\x98", false, r},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", false, r + "\xF0\x9F\x98\x80"},
        {"\xC3", false, r},
        {"ok\xC3\xA7\xC3", false, "ok\xC3\xA7" + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
        EXPECT_EQ(to_utf8_lossy(c.in), c.lossy) << testing::PrintToString(c.in);
        // Whatever the input, the repaired text must itself be valid.
        EXPECT_TRUE(is_valid_utf8(to_utf8_lossy(c.in)));
    }
}

TEST(Utf8, Trim) {
    struct Case {
        std::string in, both, start, end;
    };
    // Unicode white space is trimmed too, including no-break space, em space, ideographic space,
    // line separator and NEL; zero-width space is not, and an invalid byte stays as it is.
    std::vector<Case> cases = {
        {"", "", "", ""},
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"\t\n\r\v\fx\n", "x", "x\n", "\t\n\r\v\fx"},
        {"\u00A0\u2003ş\u3000\u2028", "ş", "ş\u3000\u2028", "\u00A0\u2003ş"},
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // ZWSP is no space
        {" \u0085 ", "", "", ""},
        {" \xFF ", "\xFF", "\xFF ", " \xFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.both) << testing::PrintToString(c.in);
        EXPECT_EQ(trim_start(c.in), c.start) << testing::PrintToString(c.in);
        EXPECT_EQ(trim_end(c.in), c.end) << testing::PrintToString(c.in);
    }
}

TEST(Utf8, Truncate) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string cut;
    };
    // max counts code points: three four-byte emoji cut to one leave four bytes, and a combining
    // accent counts as a code point of its own.
    std::vector<Case> cases = {
        {"", 3, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"şğü€", 2, "şğ"},
        {"😀😀😀", 1, "😀"},
        {"e\u0301e\u0301", 3, "e\u0301e"},  // code points, not user-perceived characters
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.in, c.max), c.cut) << c.in;
}

TEST(Utf8, ControlCharacters) {
    struct Case {
        const char* what;
        std::string text;
        bool control;
    };
    // C0 controls, DEL and the C1 range U+0080 to U+009F count as controls; no-break space, line
    // separator and a lone lead byte do not.
    const Case cases[] = {
        {"letters, a dot, a blank", "dr.ayşe-1 İ", false},
        {"empty", "", false},
        {"NUL", std::string("a\0b", 3), true},
        {"line feed", "a\nb", true},
        {"carriage return", "a\r", true},
        {"tab", "\t", true},
        {"escape", "\x1b[31m", true},
        {"DEL", "a\x7f", true},
        {"NEL, a C1 control", "a\u0085", true},
        {"the last C1 control", "a\u009f", true},
        {"no-break space", "a\u00a0", false},
        {"line separator (no control character)", "a\u2028", false},
        {"a lone lead byte", "\xc2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_control_char(c.text), c.control) << c.what;
}

}  // namespace
}  // namespace nuvak::util
