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

}  // namespace
}  // namespace nuvak::util
