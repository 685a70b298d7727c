/*
 * Checks the strict Base64 decoder and the encoder. Canonical padded inputs must decode to the
 * expected bytes, and each malformed input must be refused with an exact error text. Encoding
 * every length from 0 to 69 bytes must round-trip through the strict decoder.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace nuvak::util {
namespace {

// Copies the decoded bytes into a std::string so they compare against string literals and print
// readably on failure.
std::string as_text(const std::vector<std::uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

TEST(Base64, StrictDecoderAcceptsCanonicalInput) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", ""},        {"QQ==", "A"},        {"QUI=", "AB"},
        {"QUJD", "ABC"}, {"QUJDRA==", "ABCD"}, {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& c : cases) {
        auto r = base64_decode_strict(c.in);
        ASSERT_TRUE(r) << c.in << ": " << r.error();
        EXPECT_EQ(as_text(*r), c.out) << c.in;
    }
}

TEST(Base64, StrictDecoderRefusals) {
    struct Case {
        std::string in;
        std::string error;
    };
    // These are 43 symbols: the encoding of the 32-byte key checked at the end of the round-trip
    // test, with its single '=' dropped, which the strict decoder refuses.
    const std::string key43 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // 32 bytes, unpadded
    // The numbers in each text are the offending byte's ASCII value and its zero-based offset. For
    // example, '%' is 37 at offset 0, and '=' is 61 where padding comes too early or too often.
    const std::vector<Case> cases = {
        {"%%%", "Invalid symbol 37, offset 0."},
        {key43, "Invalid padding"},
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"QUJ=", "Invalid last symbol 74, offset 2."},
        {"Q===", "Invalid symbol 61, offset 1."},
        {"=QUJ", "Invalid symbol 61, offset 0."},
        {"QQ==QQ==", "Invalid symbol 61, offset 2."},  // a symbol after padding
        {"QUJD\nQUJD", "Invalid symbol 10, offset 4."},
        {"QUJD QUJD", "Invalid symbol 32, offset 4."},
        {"QUJDR", "Invalid input length: 5"},
        {"QUJD%", "Invalid symbol 37, offset 4."},
        {"QQ", "Invalid padding"},
        {"QUI", "Invalid padding"},
        {"QQ=", "Invalid padding"},
        {"QQ===", "Invalid padding"},
        {"QUJD====", "Invalid symbol 61, offset 4."},
        {"QUI==", "Invalid padding"},
    };
    for (const auto& c : cases) {
        auto r = base64_decode_strict(c.in);
        ASSERT_FALSE(r) << c.in;
        EXPECT_EQ(r.error(), c.error) << c.in;
    }
}

TEST(Base64, EncodeRoundTripsEveryLength) {
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n < 70; ++n) {
        auto text = base64_encode(bytes);
        // Output is padded to a multiple of four: 4 bytes give 4 * ((4 + 2) / 3) = 8 symbols.
        EXPECT_EQ(text.size(), 4 * ((bytes.size() + 2) / 3));
        auto back = base64_decode_strict(text);
        ASSERT_TRUE(back) << text << ": " << back.error();
        EXPECT_EQ(*back, bytes);
        // The byte is appended after the checks, so the first pass encodes the empty input and the
        // last one 69 bytes.
        bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
    std::vector<std::uint8_t> key(32);
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64_encode(key), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
}

}  // namespace
}  // namespace nuvak::util
