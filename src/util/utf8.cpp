#include "util/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "util/simd.hpp"

// Vectors pass only between functions of one target here (see util/simd.hpp): the build gives
// this unit -Wno-psabi, as GCC notes the vector ABI of such calls where no pragma reaches.

namespace nuvak::util {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i` (> 0), or the negated length of the maximal
// ill-formed subpart there (< 0). Follows the table of well-formed byte sequences of Unicode.
inline int sequence_at(std::string_view s, std::size_t i) {
    auto b = static_cast<std::uint8_t>(s[i]);
    if (b < 0x80) return 1;
    int len;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        if (i + k >= s.size()) return -k;
        auto c = static_cast<std::uint8_t>(s[i + k]);
        if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return -k;
    }
    return len;
}

// The byte-by-byte check: the reference, the path for short texts, and the one that names the
// offset once the wide check has found a block with an error.
std::optional<std::size_t> scalar_error_offset(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        // ASCII, most of any text, is passed over eight bytes at a time.
        while (text.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i == text.size()) break;
        if (static_cast<std::uint8_t>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        int n = sequence_at(text, i);
        if (n < 0) return i;
        i += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

#if defined(NUVAK_SIMD)

// Turkish text is about one byte in six outside ASCII, often enough that a byte-by-byte check
// costs several times the decryption of the same text. This one checks 32 or 64 bytes at a time
// with three table look-ups per byte pair (after Keiser and Lemire, "Validating UTF-8 in less than
// one instruction per byte"); it answers only whether a block holds an error, and the byte-by-byte
// check names the offset from the last character boundary before that block.
namespace wide {

// Each bit is one kind of error of a byte pair (the previous byte, this byte); a pair is wrong
// when the three tables agree on a bit.
constexpr std::uint8_t kTooShort = 1 << 0;   // lead followed by a lead or ASCII
constexpr std::uint8_t kTooLong = 1 << 1;    // ASCII followed by a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 followed by 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 90.., F5..FF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED followed by A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;  // F0 followed by 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;   // continuation after continuation (unless 3-4 bytes)
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

using simd::Table;

// By the high nibble of the previous byte.
constexpr Table kByte1High = {kTooLong,
                              kTooLong,
                              kTooLong,
                              kTooLong,
                              kTooLong,
                              kTooLong,
                              kTooLong,
                              kTooLong,
                              kTwoConts,
                              kTwoConts,
                              kTwoConts,
                              kTwoConts,
                              kTooShort | kOverlong2,
                              kTooShort,
                              kTooShort | kOverlong3 | kSurrogate,
                              kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
// By the low nibble of the previous byte.
constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
constexpr Table kByte1Low = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                             kCarry | kOverlong2,
                             kCarry,
                             kCarry,
                             kCarry | kTooLarge,
                             kLarge,
                             kLarge,
                             kLarge,
                             kLarge,
                             kLarge,
                             kLarge,
                             kLarge,
                             kLarge,
                             kLarge | kSurrogate,
                             kLarge,
                             kLarge};
// By the high nibble of this byte.
constexpr std::uint8_t kCont = kTooLong | kOverlong2 | kTwoConts;
constexpr Table kByte2High = {kTooShort,
                              kTooShort,
                              kTooShort,
                              kTooShort,
                              kTooShort,
                              kTooShort,
                              kTooShort,
                              kTooShort,
                              kCont | kOverlong3 | kTooLarge1000 | kOverlong4,
                              kCont | kOverlong3 | kTooLarge,
                              kCont | kSurrogate | kTooLarge,
                              kCont | kSurrogate | kTooLarge,
                              kTooShort,
                              kTooShort,
                              kTooShort,
                              kTooShort};

// Checks blocks of a register's width against the tables above; `prev` is the block before (zeros
// before the first). Made in the function that checks, so no vector passes through a function of
// another target (see util/simd.hpp).
template <class L>
struct Checker {
    using Reg = typename L::Reg;
    Reg byte_1_high;
    Reg byte_1_low;
    Reg byte_2_high;

    // Non-zero bytes where a sequence is broken at or just before that byte.
    [[gnu::always_inline]] Reg errors(Reg input, Reg prev) const {
        const Reg prev1 = L::template before<1>(input, prev);
        const Reg special = L::both(L::classify(prev1, byte_1_low, byte_1_high),
                                    L::lookup(byte_2_high, L::high_nibbles(input)));
        // The third and fourth bytes of a sequence must be continuations: only 111xxxxx two
        // places back and 1111xxxx three places back stay at 0x80 or above after these
        // subtractions.
        const Reg third = L::minus_saturated(L::template before<2>(input, prev), L::splat(0x60));
        const Reg fourth = L::minus_saturated(L::template before<3>(input, prev), L::splat(0x70));
        const Reg must_continue =
            L::both(L::either(third, fourth), L::splat(static_cast<char>(0x80)));
        return L::differ(must_continue, special);
    }
};

// The start of the block holding the first error, or none.
template <class L>
[[gnu::always_inline]] inline std::optional<std::size_t> first_bad_block(std::string_view text) {
    using Reg = typename L::Reg;
    constexpr std::size_t kWidth = L::kWidth;
    const Checker<L> check{L::table(kByte1High), L::table(kByte1Low), L::table(kByte2High)};
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    Reg prev = L::zero();
    std::size_t i = 0;
    // Four blocks a round: their errors are gathered before one test.
    for (; i + 4 * kWidth <= n; i += 4 * kWidth) {
        const Reg a = L::load(p + i);
        const Reg b = L::load(p + i + kWidth);
        const Reg c = L::load(p + i + 2 * kWidth);
        const Reg d = L::load(p + i + 3 * kWidth);
        const Reg any = L::either(L::either(a, b), L::either(c, d));
        if (L::bits(L::either(any, prev)) == 0) {
            prev = d;  // all ASCII, and nothing left open by the previous block
            continue;
        }
        const Reg e = L::either(L::either(check.errors(a, prev), check.errors(b, a)),
                                L::either(check.errors(c, b), check.errors(d, c)));
        if (L::any(e)) return i;
        prev = d;
    }
    for (; i < n; i += kWidth) {
        // The last bytes padded with zeros: ASCII after an unfinished sequence is an error.
        alignas(64) std::uint8_t block[kWidth] = {};
        std::memcpy(block, p + i, std::min<std::size_t>(kWidth, n - i));
        const Reg a = L::load(block);
        if (L::any(check.errors(a, prev))) return i;
        prev = a;
    }
    // A sequence still open at the end of the text.
    if (L::any(check.errors(L::zero(), prev))) return n;
    return std::nullopt;
}

// The same for each width, compiled for its instructions.
[[gnu::target("avx2,popcnt")]] std::optional<std::size_t> first_bad_block_avx2(
    std::string_view text) {
    return first_bad_block<simd::Vector<simd::Avx2>>(text);
}

[[gnu::target("avx512f,avx512bw")]] std::optional<std::size_t> first_bad_block_avx512(
    std::string_view text) {
    return first_bad_block<simd::Vector<simd::Avx512>>(text);
}

}  // namespace wide

using BlockCheck = std::optional<std::size_t> (*)(std::string_view);

// The wide check of long texts; the byte-by-byte one names the offset.
template <BlockCheck first_bad_block>
std::optional<std::size_t> wide_error_offset(std::string_view text) {
    if (text.size() < 64) return scalar_error_offset(text, 0);
    auto block = first_bad_block(text);
    if (!block) return std::nullopt;
    // Everything before the character that reaches into the bad block is valid: resume the
    // byte-by-byte check at that character's first byte.
    std::size_t start = *block;
    if (start > 0) {
        --start;
        for (int k = 0;
             k < 3 && start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80; ++k)
            --start;
    }
    return scalar_error_offset(text, start);
}

#endif

std::optional<std::size_t> scalar_only(std::string_view text) {
    return scalar_error_offset(text, 0);
}

using OffsetCheck = std::optional<std::size_t> (*)(std::string_view);

// The widest check this processor can run. Chosen on first use, not at load: code that runs
// while the program's globals are made (a log line written then) already checks text.
OffsetCheck widest_check() {
#if defined(NUVAK_SIMD)
    __builtin_cpu_init();  // may run before the library's own start-up code
    if (__builtin_cpu_supports("avx512bw")) return wide_error_offset<wide::first_bad_block_avx512>;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
        return wide_error_offset<wide::first_bad_block_avx2>;
#endif
    return scalar_only;
}

}  // namespace

std::optional<std::size_t> utf8_error_offset(std::string_view text) {
    static const OffsetCheck check = widest_check();
    return check(text);
}

std::vector<Utf8Variant> utf8_variants() {
    std::vector<Utf8Variant> out = {{"scalar", scalar_only}};
#if defined(NUVAK_SIMD)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
        out.push_back({"avx2", wide_error_offset<wide::first_bad_block_avx2>});
    if (__builtin_cpu_supports("avx512bw"))
        out.push_back({"avx512", wide_error_offset<wide::first_bad_block_avx512>});
#endif
    return out;
}

bool is_valid_utf8(std::string_view text) {
    return !utf8_error_offset(text);
}

std::string to_utf8_lossy(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        int n = sequence_at(text, i);
        if (n > 0) {
            out.append(text.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(kReplacement);
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

std::string_view trim_start(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        std::int32_t next = i;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        i = next;
    }
    return text.substr(static_cast<std::size_t>(i));
}

std::string_view trim_end(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto end = static_cast<std::int32_t>(text.size());
    while (end > 0) {
        std::int32_t prev = end;
        UChar32 c;
        U8_PREV(s, 0, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

std::string_view truncate_chars(std::string_view text, std::size_t max_chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) continue;
        if (seen == max_chars) return text.substr(0, i);
        ++seen;
    }
    return text;
}

bool has_control_char(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace nuvak::util
