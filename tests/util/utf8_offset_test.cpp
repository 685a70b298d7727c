#include <gtest/gtest.h>

#include "util/utf8.hpp"

namespace nuvak::util {
namespace {

TEST(Utf8, FirstBadSequenceOffset) {
    struct Case {
        std::string text;
        std::optional<std::size_t> offset;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"ascii only, longer than eight bytes", std::nullopt},
        {"Çağrı — 𝄞 hekim", std::nullopt},
        {"\xff", 0},
        {"0123456789abcdef\xc3", 16},           // truncated after an ASCII run
        {"0123456789\xc3(", 10},                // bad continuation
        {"ok\xc0\xaf", 2},                      // overlong
        {"ok\xe0\x80\xaf", 2},                  // overlong, three bytes
        {"ok\xed\xa0\x80", 2},                  // surrogate
        {"ok\xf4\x90\x80\x80", 2},              // above U+10FFFF
        {"abcdefgh\xf0\x9f\x98\x80z\x80", 13},  // stray continuation after a valid emoji
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_error_offset(c.text), c.offset) << c.text;
}

// Long texts are checked many bytes at a time: every kind of bad sequence, at every character
// boundary around the block edges of a text of one- to four-byte characters, is found at its
// first byte, and the same texts without it are valid.
TEST(Utf8, FirstBadSequenceOffsetInLongText) {
    const std::vector<std::string> characters = {"a", "ş", "İ", "€", "𝄞", "ğ", " ", "Ç"};
    std::string text;
    std::vector<std::size_t> boundaries;
    for (std::size_t k = 0; text.size() < 300; ++k) {
        boundaries.push_back(text.size());
        text += characters[(k * 7 + k / 3) % characters.size()];
    }
    boundaries.push_back(text.size());
    ASSERT_EQ(utf8_error_offset(text), std::nullopt);

    const std::vector<std::string> bad = {"\xff",
                                          "\x80",
                                          "\xc3(",
                                          "\xc0\xaf",
                                          "\xe0\x80\xaf",
                                          "\xed\xa0\x80",
                                          "\xf4\x90\x80\x80",
                                          "\xf5\x80\x80\x80",
                                          "\xf0\x8f\xbf\xbf",
                                          "\xe2\x82",
                                          "\xf0\x9f\x98"};
    for (const auto& b : bad) {
        for (std::size_t at : boundaries) {
            std::string broken = text.substr(0, at) + b + text.substr(at);
            ASSERT_EQ(utf8_error_offset(broken), at) << testing::PrintToString(b) << " at " << at;
            // Cut off right after the bad bytes too: the end of the text is a block edge.
            std::string cut = text.substr(0, at) + b;
            ASSERT_EQ(utf8_error_offset(cut), at) << testing::PrintToString(b) << " at " << at;
        }
    }
    // An unfinished sequence at the very end of a long text.
    for (std::string tail : {"\xc3", "\xe2\x82", "\xf0\x9f\x98"})
        for (std::size_t n : {63u, 64u, 127u, 128u, 200u})
            EXPECT_EQ(utf8_error_offset(std::string(n, 'x') + tail), n) << n;
}

}  // namespace
}  // namespace nuvak::util
