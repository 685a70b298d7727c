#include "util/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__) && defined(__GNUC__)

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

using Table = std::array<std::uint8_t, 16>;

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

// The start of the block holding the first error, or none: `first_bad_block` below, once for
// 32-byte and once for 64-byte registers (where the processor has them, about twice as fast).
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {

// A table of 16 entries in both halves of a register, for look-ups by a nibble.
inline __m256i table(const Table& t) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// The bytes of `prev` ++ `input` shifted so that each lane sees the byte N places before it.
template <int N>
inline __m256i before(__m256i input, __m256i prev) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

struct Checker {
    __m256i byte_1_high, byte_1_low, byte_2_high, low_nibble;

    Checker()
        : byte_1_high(table(kByte1High)),
          byte_1_low(table(kByte1Low)),
          byte_2_high(table(kByte2High)),
          low_nibble(_mm256_set1_epi8(0x0f)) {}

    // Non-zero lanes where a sequence is broken at or just before that lane.
    __m256i errors(__m256i input, __m256i prev) const {
        const __m256i prev1 = before<1>(input, prev);
        const __m256i hi1 = _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble);
        const __m256i lo1 = _mm256_and_si256(prev1, low_nibble);
        const __m256i hi2 = _mm256_and_si256(_mm256_srli_epi16(input, 4), low_nibble);
        const __m256i special =
            _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(byte_1_high, hi1),
                                              _mm256_shuffle_epi8(byte_1_low, lo1)),
                             _mm256_shuffle_epi8(byte_2_high, hi2));
        // The third and fourth bytes of a sequence must be continuations: only 111xxxxx two
        // places back and 1111xxxx three places back stay at 0x80 or above after these
        // subtractions.
        const __m256i third = _mm256_subs_epu8(before<2>(input, prev), _mm256_set1_epi8(0x60));
        const __m256i fourth = _mm256_subs_epu8(before<3>(input, prev), _mm256_set1_epi8(0x70));
        const __m256i must_continue =
            _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
        return _mm256_xor_si256(must_continue, special);
    }
};

std::optional<std::size_t> first_bad_block(std::string_view text) {
    const Checker check;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    __m256i prev = _mm256_setzero_si256();
    std::size_t i = 0;
    // Four blocks a round: their errors are gathered before one test.
    for (; i + 128 <= n; i += 128) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96));
        const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
        if (_mm256_movemask_epi8(_mm256_or_si256(any, prev)) == 0) {
            prev = d;  // all ASCII, and nothing left open by the previous block
            continue;
        }
        const __m256i e =
            _mm256_or_si256(_mm256_or_si256(check.errors(a, prev), check.errors(b, a)),
                            _mm256_or_si256(check.errors(c, b), check.errors(d, c)));
        if (!_mm256_testz_si256(e, e)) return i;
        prev = d;
    }
    for (; i < n; i += 32) {
        // The last bytes padded with zeros: ASCII after an unfinished sequence is an error.
        alignas(32) std::uint8_t block[32] = {};
        std::memcpy(block, p + i, std::min<std::size_t>(32, n - i));
        const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
        const __m256i e = check.errors(a, prev);
        if (!_mm256_testz_si256(e, e)) return i;
        prev = a;
    }
    // A sequence still open at the end of the text.
    const __m256i e = check.errors(_mm256_setzero_si256(), prev);
    if (!_mm256_testz_si256(e, e)) return n;
    return std::nullopt;
}

}  // namespace avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
namespace avx512 {

inline __m512i table(const Table& t) {
    alignas(64) std::uint8_t lanes[64];
    for (std::size_t k = 0; k < 64; k += 16) std::memcpy(lanes + k, t.data(), 16);
    return _mm512_load_si512(lanes);
}

template <int N>
inline __m512i before(__m512i input, __m512i prev) {
    // Each 128-bit lane beside the one before it (the last lane of `prev` before the first).
    const __m512i lanes = _mm512_setr_epi32(28, 29, 30, 31, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    return _mm512_alignr_epi8(input, _mm512_permutex2var_epi32(input, lanes, prev), 16 - N);
}

struct Checker {
    __m512i byte_1_high, byte_1_low, byte_2_high, low_nibble;

    Checker()
        : byte_1_high(table(kByte1High)),
          byte_1_low(table(kByte1Low)),
          byte_2_high(table(kByte2High)),
          low_nibble(_mm512_set1_epi8(0x0f)) {}

    __m512i errors(__m512i input, __m512i prev) const {
        const __m512i prev1 = before<1>(input, prev);
        const __m512i hi1 = _mm512_and_si512(_mm512_srli_epi16(prev1, 4), low_nibble);
        const __m512i lo1 = _mm512_and_si512(prev1, low_nibble);
        const __m512i hi2 = _mm512_and_si512(_mm512_srli_epi16(input, 4), low_nibble);
        const __m512i special =
            _mm512_and_si512(_mm512_and_si512(_mm512_shuffle_epi8(byte_1_high, hi1),
                                              _mm512_shuffle_epi8(byte_1_low, lo1)),
                             _mm512_shuffle_epi8(byte_2_high, hi2));
        const __m512i third = _mm512_subs_epu8(before<2>(input, prev), _mm512_set1_epi8(0x60));
        const __m512i fourth = _mm512_subs_epu8(before<3>(input, prev), _mm512_set1_epi8(0x70));
        const __m512i must_continue =
            _mm512_and_si512(_mm512_or_si512(third, fourth), _mm512_set1_epi8(char(0x80)));
        return _mm512_xor_si512(must_continue, special);
    }
};

std::optional<std::size_t> first_bad_block(std::string_view text) {
    const Checker check;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    __m512i prev = _mm512_setzero_si512();
    std::size_t i = 0;
    for (; i + 256 <= n; i += 256) {
        const __m512i a = _mm512_loadu_si512(p + i);
        const __m512i b = _mm512_loadu_si512(p + i + 64);
        const __m512i c = _mm512_loadu_si512(p + i + 128);
        const __m512i d = _mm512_loadu_si512(p + i + 192);
        const __m512i any = _mm512_or_si512(_mm512_or_si512(a, b), _mm512_or_si512(c, d));
        if (_mm512_movepi8_mask(_mm512_or_si512(any, prev)) == 0) {
            prev = d;
            continue;
        }
        const __m512i e =
            _mm512_or_si512(_mm512_or_si512(check.errors(a, prev), check.errors(b, a)),
                            _mm512_or_si512(check.errors(c, b), check.errors(d, c)));
        if (_mm512_test_epi8_mask(e, e)) return i;
        prev = d;
    }
    for (; i < n; i += 64) {
        // The bytes past the end read as zeros: ASCII after an unfinished sequence is an error.
        const std::size_t left = std::min<std::size_t>(64, n - i);
        const __mmask64 mask = left == 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
        const __m512i a = _mm512_maskz_loadu_epi8(mask, p + i);
        const __m512i e = check.errors(a, prev);
        if (_mm512_test_epi8_mask(e, e)) return i;
        prev = a;
    }
    const __m512i e = check.errors(_mm512_setzero_si512(), prev);
    if (_mm512_test_epi8_mask(e, e)) return n;
    return std::nullopt;
}

}  // namespace avx512
#pragma GCC pop_options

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
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();  // may run before the library's own start-up code
    if (__builtin_cpu_supports("avx512bw")) return wide_error_offset<wide::avx512::first_bad_block>;
    if (__builtin_cpu_supports("avx2")) return wide_error_offset<wide::avx2::first_bad_block>;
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
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        out.push_back({"avx2", wide_error_offset<wide::avx2::first_bad_block>});
    if (__builtin_cpu_supports("avx512bw"))
        out.push_back({"avx512", wide_error_offset<wide::avx512::first_bad_block>});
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

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
    return n;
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
