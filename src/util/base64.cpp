/*
 * Encodes standard base64 through OpenSSL's EVP_EncodeBlock and decodes it by hand, strictly. The
 * decoder checks in four steps: each byte must be in the alphabet and no symbol may follow the
 * padding; the symbol count and the number of "=" must fit; the last symbol may carry no unused
 * bits; only then are the symbols unpacked. The base64url reader rejects the standard-only
 * symbols, maps "-" and "_" to "+" and "/", adds the padding, and hands the result to the strict
 * decoder.
 */
#include "util/base64.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace nuvak::util {

namespace {

// Symbol value, or -1 for a byte outside the alphabet.
int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string invalid_symbol(unsigned char c, std::size_t offset) {
    return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(c), offset);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes: 5 bytes give 4*2+1 = 9.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    // The returned count leaves out the NUL, so the resize drops it; a negative count gives an
    // empty text.
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text) {
    const std::size_t len = text.size();
    // A lone trailing byte that is not even base64 is the more useful report than a length.
    if (len % 4 == 1) {
        auto last = static_cast<unsigned char>(text.back());
        if (last != '=' && symbol_value(last) < 0)
            return std::unexpected(invalid_symbol(last, len - 1));
    }

    std::size_t symbols = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    for (std::size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            if (pads == 0) {
                // Padding may only take the last one or two places of a group.
                if (i % 4 < 2) return std::unexpected(invalid_symbol(c, i));
                first_pad = i;
            }
            ++pads;
        } else if (symbol_value(c) >= 0) {
            // A symbol after padding is reported at the first "=", not at the symbol itself.
            if (pads > 0) return std::unexpected(invalid_symbol('=', first_pad));
            ++symbols;
        } else {
            return std::unexpected(invalid_symbol(c, i));
        }
    }

    // One symbol left over holds only 6 bits, too few for a byte.
    if (symbols % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", symbols));
    // 6 symbols need 2 "=", 7 need 1, 8 need none.
    const std::size_t expected_pads = (4 - symbols % 4) % 4;
    if (pads != expected_pads) return std::unexpected(std::string("Invalid padding"));

    if (symbols % 4 != 0) {
        auto last = static_cast<unsigned char>(text[symbols - 1]);
        // Two symbols hold 12 bits for one byte, leaving the low 4 bits of the second unused;
        // three hold 18 bits for two bytes, leaving 2.
        const int unused_mask = symbols % 4 == 2 ? 0x0F : 0x03;
        if (symbol_value(last) & unused_mask)
            return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                               static_cast<unsigned>(last), symbols - 1));
    }

    std::vector<std::uint8_t> out;
    out.reserve(symbols * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    // Only the low `bits` bits of `acc` are still needed, so bits shifted out of the 32-bit word
    // are never missed.
    for (std::size_t i = 0; i < symbols; ++i) {
        acc = (acc << 6) |
              static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64url_decode_nopad(
    std::string_view text) {
    std::string standard;
    standard.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' || c == '/' || c == '=')
            return std::unexpected(invalid_symbol(static_cast<unsigned char>(c), i));
        standard += c == '-' ? '+' : c == '_' ? '/' : c;
    }
    // Checked before padding, because three "=" would otherwise draw an invalid-symbol report
    // instead of the length.
    if (standard.size() % 4 == 1)
        return std::unexpected(fmt::format("Invalid input length: {}", standard.size()));
    // 6 characters get 2 "=".
    standard.append((4 - standard.size() % 4) % 4, '=');
    return base64_decode_strict(standard);
}

}  // namespace nuvak::util
