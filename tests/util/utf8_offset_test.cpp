#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// Every sequence of the table, at every offset near a block edge through the first two rounds of
// the widest check (256 bytes each) and the tail after them, after ASCII, two- and three-byte
// characters, with text after it or at the very end: each check this processor can run finds a bad
// sequence at its first byte (or where the table says) and lets a good one pass.
TEST(Utf8, EveryCheckAtEveryBlockPosition) {
    struct Case {
        std::string bytes;
        std::optional<std::size_t> offset;  // of the first error, from the sequence's start
    };
    const std::vector<Case> table = {
        {"\x7f", std::nullopt},
        {"\xc2\x80", std::nullopt},           // U+0080
        {"ş", std::nullopt},                  //
        {"\xdf\xbf", std::nullopt},           // U+07FF
        {"\xe0\xa0\x80", std::nullopt},       // U+0800
        {"€", std::nullopt},                  //
        {"\xed\x9f\xbf", std::nullopt},       // U+D7FF, below the surrogates
        {"\xee\x80\x80", std::nullopt},       // U+E000, above them
        {"\xef\xbf\xbf", std::nullopt},       // U+FFFF
        {"\xf0\x90\x80\x80", std::nullopt},   // U+10000
        {"𝄞", std::nullopt},                  //
        {"\xf4\x8f\xbf\xbf", std::nullopt},   // U+10FFFF
        {"\x80", 0},                          // continuation without a lead
        {"\xbf\x80", 0},                      //
        {"\xc0\x80", 0},                      // overlong, two bytes
        {"\xc1\xbf", 0},                      //
        {"\xe0\x80\x80", 0},                  // overlong, three bytes
        {"\xe0\x9f\xbf", 0},                  //
        {"\xed\xa0\x80", 0},                  // surrogates
        {"\xed\xbf\xbf", 0},                  //
        {"\xf0\x80\x80\x80", 0},              // overlong, four bytes
        {"\xf0\x8f\xbf\xbf", 0},              //
        {"\xf4\x90\x80\x80", 0},              // above U+10FFFF
        {"\xf5\x80\x80\x80", 0},              //
        {"\xf8\x88\x80\x80\x80", 0},          // five-byte form
        {"\xfe", 0},                          //
        {"\xff", 0},                          //
        {"\xc3", 0},                          // unfinished
        {"\xe2\x82", 0},                      //
        {"\xf0\x9f\x98", 0},                  //
        {"\xc3(", 0},                         // ASCII where a continuation belongs
        {"\xe2(\xac", 0},                     //
        {"\xe2\x82(", 0},                     //
        {"\xf0\x9f\x98(", 0},                 //
        {"\xc3\xa7\xc3\xa7\x80", 4},          // one continuation too many
        {"𝄞\x80", 4},                         //
        {"\xe2\x82\xac\xe2\x82\xac\xc3", 6},  // unfinished after good ones
    };
    for (const auto& variant : utf8_variants()) {
        for (const auto& c : table) {
            for (std::size_t at = 0; at < 540; ++at) {
                if (at % 32 > 4 && at % 32 < 27) continue;  // far from every block edge
                for (std::string_view filler : {"a", "ğ", "€"}) {
                    // `at` bytes of the filler character, made up with ASCII.
                    std::string before;
                    while (before.size() + filler.size() <= at) before += filler;
                    before.resize(at, 'a');
                    const std::string text = before + c.bytes;
                    const auto want = c.offset ? std::optional(at + *c.offset) : std::nullopt;
                    ASSERT_EQ(variant.error_offset(text), want)
                        << variant.name << " " << testing::PrintToString(c.bytes) << " at " << at
                        << " after " << filler;
                    ASSERT_EQ(variant.error_offset(text + "ıİ 0123456789 çÇ"), want)
                        << variant.name << " " << testing::PrintToString(c.bytes) << " at " << at
                        << " after " << filler << ", text after";
                }
            }
        }
    }
}

}  // namespace
}  // namespace nuvak::util
