// The bytes of one vector register, for the scans that read a text many bytes a step (the UTF-8
// check, the redaction's one-pass scan). Each width is a trait of the few instructions it has
// (Sse2: 16 bytes, every x86-64 processor; Avx2: 32; Avx512: 64); Vector<Width> writes what the
// scans ask of them once, over any width. A scan is a template over Vector, instantiated in a
// function compiled for its width's instructions (gnu::target) and chosen when the program runs.
//
// Why the functions are marked as they are: a width's instructions may only be inlined into code
// compiled for them, so the traits' functions carry their target and plain `inline`, while what is
// written over them (Vector and the scans) is always_inline with no target of its own: inlined into
// the function of the right target, where the traits' functions then inline too. Vectors never
// pass between functions of different targets, so the warning about such calls is silenced here.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#define NUVAK_SIMD 1
#include <immintrin.h>
#endif

#if defined(NUVAK_SIMD)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace nuvak::simd {

// Sixteen entries, looked up by a byte's low four bits.
using Table = std::array<std::uint8_t, 16>;

struct Sse2 {
    static constexpr std::size_t kWidth = 16;
    static constexpr bool kHasLookup = false;  // no byte shuffle before SSSE3
    using Reg = __m128i;
    using Mask = std::uint32_t;

    static Reg load(const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static Reg splat(char c) { return _mm_set1_epi8(c); }
    static Reg eq(Reg a, Reg b) { return _mm_cmpeq_epi8(a, b); }
    static Reg gt(Reg a, Reg b) { return _mm_cmpgt_epi8(a, b); }  // signed
    static Reg both(Reg a, Reg b) { return _mm_and_si128(a, b); }
    static Reg either(Reg a, Reg b) { return _mm_or_si128(a, b); }
    static Reg minus(Reg a, Reg b) { return _mm_sub_epi8(a, b); }
    static Reg min_unsigned(Reg a, Reg b) { return _mm_min_epu8(a, b); }
    // The high bit of each byte.
    static Mask bits(Reg v) { return static_cast<Mask>(_mm_movemask_epi8(v)); }
    // The bytes of `v` one place on, a zero after the last.
    static Reg shift_one(Reg v) { return _mm_srli_si128(v, 1); }
    // The set bits of a 16-bit mask: these processors may lack a population count instruction.
    static unsigned count(Mask x) {
        x = x - ((x >> 1) & 0x5555u);
        x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
        x = (x + (x >> 4)) & 0x0F0Fu;
        return (x + (x >> 8)) & 0x1Fu;
    }
};

#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
struct Avx2 {
    static constexpr std::size_t kWidth = 32;
    static constexpr bool kHasLookup = true;
    using Reg = __m256i;
    using Mask = std::uint32_t;

    static Reg load(const std::uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static Reg zero() { return _mm256_setzero_si256(); }
    static Reg splat(char c) { return _mm256_set1_epi8(c); }
    static Reg eq(Reg a, Reg b) { return _mm256_cmpeq_epi8(a, b); }
    static Reg gt(Reg a, Reg b) { return _mm256_cmpgt_epi8(a, b); }
    static Reg both(Reg a, Reg b) { return _mm256_and_si256(a, b); }
    static Reg either(Reg a, Reg b) { return _mm256_or_si256(a, b); }
    static Reg differ(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
    static Reg minus(Reg a, Reg b) { return _mm256_sub_epi8(a, b); }
    static Reg minus_saturated(Reg a, Reg b) { return _mm256_subs_epu8(a, b); }
    static Reg min_unsigned(Reg a, Reg b) { return _mm256_min_epu8(a, b); }
    static Reg high_nibbles(Reg v) {
        return _mm256_and_si256(_mm256_srli_epi16(v, 4), splat(0x0F));
    }
    static Mask bits(Reg v) { return static_cast<Mask>(_mm256_movemask_epi8(v)); }
    static bool any(Reg v) { return !_mm256_testz_si256(v, v); }
    // The shift works within halves, so the high half's first byte is brought down to end the
    // low half.
    static Reg shift_one(Reg v) {
        return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 1);
    }
    // Each byte the one N places before it in `prev` ++ `input` (N at most 16).
    template <int N>
    static Reg before(Reg input, Reg prev) {
        return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
    }
    // The table in every sixteen bytes, for lookup(): the shuffle looks within each half.
    static Reg table(const Table& t) {
        return _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
    }
    // Each byte's entry of `table` by its low four bits (the bytes' high bits clear).
    static Reg lookup(Reg table, Reg index) { return _mm256_shuffle_epi8(table, index); }
    static unsigned count(Mask x) { return static_cast<unsigned>(__builtin_popcount(x)); }
};
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
struct Avx512 {
    static constexpr std::size_t kWidth = 64;
    static constexpr bool kHasLookup = true;
    using Reg = __m512i;
    using Mask = std::uint64_t;

    static Reg load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
    static Reg zero() { return _mm512_setzero_si512(); }
    static Reg splat(char c) { return _mm512_set1_epi8(c); }
    static Reg both(Reg a, Reg b) { return _mm512_and_si512(a, b); }
    static Reg either(Reg a, Reg b) { return _mm512_or_si512(a, b); }
    static Reg differ(Reg a, Reg b) { return _mm512_xor_si512(a, b); }
    static Reg minus_saturated(Reg a, Reg b) { return _mm512_subs_epu8(a, b); }
    static Reg high_nibbles(Reg v) {
        return _mm512_and_si512(_mm512_srli_epi16(v, 4), splat(0x0F));
    }
    static Mask bits(Reg v) { return _mm512_movepi8_mask(v); }
    static bool any(Reg v) { return _mm512_test_epi8_mask(v, v) != 0; }
    // Each 128-bit block beside the one before it (the last block of `prev` before the first).
    template <int N>
    static Reg before(Reg input, Reg prev) {
        const __m512i blocks =
            _mm512_setr_epi32(28, 29, 30, 31, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
        return _mm512_alignr_epi8(input, _mm512_permutex2var_epi32(input, blocks, prev), 16 - N);
    }
    static Reg table(const Table& t) {
        // The zero-masked form: the plain one starts from an undefined register, which GCC 12
        // takes for a read of an uninitialised variable.
        return _mm512_maskz_broadcast_i32x4(
            static_cast<__mmask16>(0xFFFF),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
    }
    static Reg lookup(Reg table, Reg index) { return _mm512_shuffle_epi8(table, index); }
};
#pragma GCC pop_options

// What the scans ask of a width, written once over its trait.
template <class Width>
struct Vector : Width {
    using Reg = typename Width::Reg;
    using Mask = typename Width::Mask;
    using Width::bits;
    using Width::splat;

    // Bytes equal to `c`.
    [[gnu::always_inline]] static Mask byte_bits(Reg v, char c) {
        return bits(Width::eq(v, splat(c)));
    }
    [[gnu::always_inline]] static Mask either_bits(Reg v, char a, char b) {
        return bits(Width::either(Width::eq(v, splat(a)), Width::eq(v, splat(b))));
    }
    // ASCII digits.
    [[gnu::always_inline]] static Mask digit_bits(Reg v) {
        const Reg d = Width::minus(v, splat('0'));
        return bits(Width::eq(Width::min_unsigned(d, splat(9)), d));
    }
    // Bytes of 0x80 and up.
    [[gnu::always_inline]] static Mask high_bits(Reg v) { return bits(v); }
    // Bytes of 0xC0 and up, the lead bytes of code points beyond ASCII, among the high ones
    // (signed, they run from -64 to -1; the ASCII bytes are set too).
    [[gnu::always_inline]] static Mask lead_bits(Reg v) {
        return bits(Width::gt(v, splat(static_cast<char>(0xBF))));
    }
    [[gnu::always_inline]] static Reg low_nibbles(Reg v) { return Width::both(v, splat(0x0F)); }
    // Each byte's entry of two tables, one by its low and one by its high four bits, ANDed: one
    // bit per kind of byte that both halves allow.
    [[gnu::always_inline]] static Reg classify(Reg v, Reg by_low, Reg by_high) {
        return Width::both(Width::lookup(by_low, low_nibbles(v)),
                           Width::lookup(by_high, Width::high_nibbles(v)));
    }
};

}  // namespace nuvak::simd

#pragma GCC diagnostic pop

#endif
