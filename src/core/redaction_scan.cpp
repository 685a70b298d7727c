// The one pass over a text that the rules over bytes start from: its features (as features_of
// finds them over code points) and its runs of digits, found a byte or a vector register at a
// time. Every way of reading is the one template below; tests hold each to the patterns.
#include "core/redaction_scan.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <bit>
#include <cstring>

#include "util/simd.hpp"

// Vectors pass only between functions of one target here (see util/simd.hpp): the build gives
// this unit -Wno-psabi, as GCC notes the vector ABI of such calls where no pragma reaches.

namespace nuvak::redaction {

namespace {

struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

std::size_t encode_utf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
}

}  // namespace

CodePointTable read_code_points() {
    CodePointTable t;
    t.low.fill(kCpUnsure);
    t.punct.fill(kCpUnsure);
    auto compile = [](std::string_view pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        return std::unique_ptr<pcre2_code, CodeDeleter>(
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr));
    };
    // Unsure: white space, a digit, or caselessly equal to a letter of a rule's words.
    const auto word = compile(R"(^\w$)");
    const auto unsure = compile("^(?:\\s|\\d|(?i)[a-z\u015f\u0130\u0307])$");
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(pcre2_match_data_create(1, nullptr));
    if (!word || !unsure || !md) return t;  // every non-ASCII text takes the patterns
    auto probe = [&](char32_t cp) -> std::uint8_t {
        char bytes[4];
        const auto n = encode_utf8(cp, bytes);
        auto matches = [&](const pcre2_code* code) {
            return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(bytes), n, 0, 0, md.get(),
                               nullptr) > 0;
        };
        if (matches(unsure.get())) return kCpUnsure;
        return matches(word.get()) ? kCpWord : 0;
    };
    for (char32_t cp = 0x80; cp < 0x800; ++cp) t.low[cp] = probe(cp);
    for (char32_t cp = 0; cp < 0x80; ++cp) t.punct[cp] = probe(0x2000 + cp);
    // The key words' own non-ASCII letters are matched byte for byte.
    t.low[0x15E] = t.low[0x15F] = t.low[0x130] = kCpWord;
    return t;
}

bool wide_word_before(std::string_view s, std::size_t j) {
    while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    return flags_at(s, j) & kCpWord;
}

namespace {

enum ScanClass : std::uint8_t {
    kScanPlain,
    kScanDigit,
    kScanAt,
    kScanSeparator,
    kScanLetter,
    kScanWide,
    kScanTrail
};

constexpr std::array<ScanClass, 256> kScanClass = [] {
    std::array<ScanClass, 256> t{};
    for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = kScanDigit;
    t['@'] = kScanAt;
    t[':'] = t['='] = kScanSeparator;
    for (char c : std::string_view("sfptabceSFPTABCE"))
        t[static_cast<unsigned char>(c)] = kScanLetter;
    for (unsigned c = 0x80; c < 0xC0; ++c) t[c] = kScanTrail;
    for (unsigned c = 0xC0; c < 0x100; ++c) t[c] = kScanWide;
    return t;
}();

// The second letters a key or scheme word may have after one of the letters above (bit n for the
// letter 'a' + n): a cheap look before the words themselves are compared.
constexpr std::array<std::uint32_t, 26> kSecondLetters = [] {
    std::array<std::uint32_t, 26> t{};
    auto allow = [&](char first, std::string_view seconds) {
        for (char c : seconds) t[first - 'a'] |= 1u << (c - 'a');
    };
    allow('s', "e");   // sessionid, secret
    allow('f', "r");   // the şifre forms
    allow('p', "aw");  // pass, parola, pwd
    allow('t', "o");   // token
    allow('a', "pu");  // api, authorization
    allow('b', "ea");  // bearer, basic, begin
    allow('c', "o");   // cookie
    allow('e', "y");   // a signed token's "eyJ"
    return t;
}();

bool trail_byte(std::uint8_t c) {
    return (c & 0xC0u) == 0x80u;
}

// The bytes of the code point whose lead byte (0xC0 or above) is at `i`, when it is well formed
// and one the byte-level rules decide; 0 otherwise. A text whose every lead byte passes, and whose
// every trail byte belongs to one of them, is valid UTF-8.
[[gnu::always_inline]] inline std::size_t decided(const CodePointTable& table,
                                                  const std::uint8_t* s, std::size_t i,
                                                  std::size_t n) {
    const auto c = s[i];
    if (c < 0xE0) {
        if (i + 1 >= n || !trail_byte(s[i + 1])) return 0;
        return table.low[((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu)] & kCpUnsure ? 0 : 2;
    }
    if (c != 0xE2 || i + 2 >= n || (s[i + 1] != 0x80 && s[i + 1] != 0x81) || !trail_byte(s[i + 2]))
        return 0;
    return table.punct[((s[i + 1] & 0x01u) << 6) | (s[i + 2] & 0x3Fu)] & kCpUnsure ? 0 : 3;
}

bool may_start_word(const std::uint8_t* s, std::size_t i) {
    const unsigned second = (s[i + 1] | 0x20u) - 'a';
    return second < 26 && (kSecondLetters[(s[i] | 0x20u) - 'a'] >> second & 1u);
}

// The bytes of `v` that, with the byte after them (`next`), may start a word words_at looks for:
// the same pairs as kSecondLetters, one bit for the pairs of each first letter but 'f' and 's'
// (se fr p[aw] ey to a[pu] b[ea] co).
template <class L>
[[gnu::always_inline]] inline typename L::Mask word_bits(typename L::Reg v, typename L::Reg next) {
    if constexpr (L::kHasLookup) {
        // Each letter's pairs are found by its low four bits AND its high four bits; among the
        // letters of one kind no two share low bits within a row, and a capital (rows 4 and 5)
        // reads as its small letter (rows 6 and 7). A pair found here that starts no word costs
        // only the look at it.
        // First letters: s 0x73, f 0x66, p 0x70, t 0x74, a 0x61, b 0x62, c 0x63, e 0x65.
        static constexpr simd::Table kFirstLow = {0x04, 0x20, 0x40, 0x81, 0x10, 0x08, 0x02, 0,
                                                  0,    0,    0,    0,    0,    0,    0,    0};
        static constexpr simd::Table kFirstHigh = {0, 0, 0, 0, 0xEA, 0x15, 0xEA, 0x15,
                                                   0, 0, 0, 0, 0,    0,    0,    0};
        // Second letters: e 0x65, r 0x72, a 0x61, w 0x77, o 0x6F, p 0x70, u 0x75, y 0x79.
        static constexpr simd::Table kSecondLow = {0x20, 0x44, 0x02, 0, 0, 0x61, 0, 0x04,
                                                   0,    0x08, 0,    0, 0, 0,    0, 0x90};
        static constexpr simd::Table kSecondHigh = {0, 0, 0, 0, 0xD5, 0x2E, 0xD5, 0x2E,
                                                    0, 0, 0, 0, 0,    0,    0,    0};
        const auto both = L::both(L::classify(v, L::table(kFirstLow), L::table(kFirstHigh)),
                                  L::classify(next, L::table(kSecondLow), L::table(kSecondHigh)));
        return ~L::bits(L::eq(both, L::zero()));
    } else {
        // Each pair compared: with 0x20 set, a byte equals a small letter exactly when it is that
        // letter in either case.
        const auto lv = L::either(v, L::splat(0x20));
        const auto ln = L::either(next, L::splat(0x20));
        const auto pair = [&](char a, char b) __attribute__((always_inline)) {
            return L::both(L::eq(lv, L::splat(a)), L::eq(ln, L::splat(b)));
        };
        return L::bits(L::either(
            L::either(L::either(L::either(pair('s', 'e'), pair('f', 'r')),
                                L::either(pair('p', 'a'), pair('p', 'w'))),
                      L::either(pair('c', 'o'), pair('e', 'y'))),
            L::either(L::either(pair('t', 'o'), L::either(pair('a', 'p'), pair('a', 'u'))),
                      L::either(pair('b', 'e'), pair('b', 'a')))));
    }
}

// One byte a step: what every machine can run.
struct OneByte {
    static constexpr std::size_t kWidth = 0;
};

// The scan of `text`, which need not be valid UTF-8; false when it holds a code point the
// byte-level rules leave to the patterns, or is not valid UTF-8. With vectors (L::kWidth bytes
// a step), the blocks are read so, and what is left one byte at a time. The state lives in locals,
// so it stays in registers through the loops.
template <class L>
[[gnu::always_inline]] inline bool scan_with(std::string_view text, Scan& scan) {
    const auto& table = code_points();
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    constexpr std::size_t kNoRun = std::string_view::npos;
    // Straight into the result: a copy at the end would read back at once what was just stored.
    Features& f = scan.f;
    f = Features{};
    auto& runs = scan.runs;
    runs.clear();
    std::size_t run_start = kNoRun;
    // Trail bytes seen, and those the decided code points' lead bytes account for.
    std::size_t trails = 0;
    std::size_t claimed = 0;
    // Where '5', '@', ':' and '=' were seen (any bit will do): gathered without a branch, noted
    // in `f` at the end.
    std::uint32_t fives = 0;
    std::uint32_t ats = 0;
    std::uint32_t separators = 0;
    const auto close_run = [&](std::size_t end) __attribute__((always_inline)) {
        runs.push_back(run_start, end);
        f.digits += end - run_start;
        f.longest_run = std::max(f.longest_run, end - run_start);
        f.lengths |= 1u << std::min<std::size_t>(end - run_start, 31);
        run_start = kNoRun;
    };
    // A lead byte (0xC0 or above) at `at`: false when its code point is left to the patterns.
    const auto lead = [&](std::size_t at) {
        const std::size_t bytes = s[at] >= 0xF0 ? 0 : decided(table, s, at, n);
        claimed += bytes - 1;
        return bytes != 0;
    };
    std::size_t i = 0;
    if constexpr (L::kWidth > 0) {
        constexpr std::size_t kWidth = L::kWidth;
        using Reg = typename L::Reg;
        static_assert(kWidth <= 32, "a block's bits fill one 32-bit mask");
        constexpr std::uint32_t kAll = kWidth == 32 ? ~0u : (1u << kWidth) - 1;
        // kWidth bytes at a time from `v`, the text's bytes from `i - drop` on, of which the first
        // `drop` were seen already; `next` holds the bytes one further on (the look at a word's
        // second letter). Words already found are not looked for again.
        const auto block = [&](Reg v, Reg next, unsigned drop) __attribute__((always_inline)) {
            const std::uint32_t digits = L::digit_bits(v) >> drop;
            fives |= L::byte_bits(v, '5') >> drop;
            ats |= L::byte_bits(v, '@') >> drop;
            separators |= L::either_bits(v, ':', '=') >> drop;
            // A first and second letter of a key or scheme word (see kSecondLetters).
            if (!all_words(f))
                for (std::uint32_t words = word_bits<L>(v, next) >> drop; words; words &= words - 1)
                    note_words(words_at(text, i + std::countr_zero(words)), f);
            if (const std::uint32_t high = L::high_bits(v) >> drop) {
                // Lead bytes of code points beyond ASCII (0xC0 and up); the other high bytes trail.
                const std::uint32_t leads = high & (L::lead_bits(v) >> drop);
                for (std::uint32_t wide = leads; wide; wide &= wide - 1)
                    if (!lead(i + std::countr_zero(wide))) return false;
                trails += L::count(high & ~leads);
            }
            if (!digits && run_start == kNoRun) return true;
            // Where runs of digits start (a digit after a non-digit) and end (the reverse); a run
            // open at the block's start continues from the block before.
            const std::uint32_t before = (digits << 1) | (run_start != kNoRun ? 1u : 0u);
            std::uint32_t starts = digits & ~before & kAll;
            std::uint32_t ends = before & ~digits & kAll;
            // Starts and ends take turns: the first end closes the run open before the block, if
            // any; each other end closes the run of the first start left. A start left over opens a
            // run that goes on into the next block.
            if (run_start != kNoRun && ends) {
                close_run(i + static_cast<std::size_t>(std::countr_zero(ends)));
                ends &= ends - 1;
            }
            for (; ends; ends &= ends - 1, starts &= starts - 1) {
                run_start = i + static_cast<std::size_t>(std::countr_zero(starts));
                close_run(i + static_cast<std::size_t>(std::countr_zero(ends)));
            }
            if (starts) run_start = i + static_cast<std::size_t>(std::countr_zero(starts));
            return true;
        };
        for (; i + kWidth < n; i += kWidth)
            if (!block(L::load(s + i), L::load(s + i + 1), 0)) return false;
        if (i < n) {
            // The last bytes. A text of a block or more is read once more from kWidth bytes before
            // its end, the bytes before `i` dropped (and after the end, the byte after the last
            // reads as zero); a shorter one is padded with zeros. A zero byte is none of what the
            // scan looks for, and ends an open run of digits where the text ends.
            if (n >= kWidth) {
                const Reg v = L::load(s + n - kWidth);
                if (!block(v, L::shift_one(v), static_cast<unsigned>(i - (n - kWidth))))
                    return false;
            } else {
                alignas(32) std::uint8_t last[2 * kWidth] = {};
                std::memcpy(last, s + i, n - i);
                if (!block(L::load(last), L::load(last + 1), 0)) return false;
            }
            i = n;
        }
    }
    // The rest one byte at a time.
    for (; i < n; ++i) {
        const auto c = s[i];
        const auto k = kScanClass[c];
        if (k == kScanDigit) {
            if (run_start == kNoRun) run_start = i;
            f.five = f.five || c == '5';
            continue;
        }
        if (run_start != kNoRun) close_run(i);
        switch (k) {
            case kScanAt:
                f.at = true;
                break;
            case kScanSeparator:
                f.separator = true;
                break;
            case kScanLetter:
                if (i + 1 < n && may_start_word(s, i)) note_words(words_at(text, i), f);
                break;
            case kScanWide:
                if (!lead(i)) return false;
                break;
            case kScanTrail:
                ++trails;
                break;
            default:
                break;
        }
    }
    if (run_start != kNoRun) close_run(n);
    f.five = f.five || fives != 0;
    f.at = f.at || ats != 0;
    f.separator = f.separator || separators != 0;
    return trails == claimed;
}

bool scan_bytes(std::string_view text, Scan& scan) {
    return scan_with<OneByte>(text, scan);
}

#if defined(NUVAK_SIMD)
// Sixteen bytes a step, on every x86-64 processor.
bool scan_sse2(std::string_view text, Scan& scan) {
    return scan_with<simd::Vector<simd::Sse2>>(text, scan);
}

// Thirty-two bytes a step, where the processor has AVX2 (chosen when the program starts).
[[gnu::target("avx2,popcnt")]] bool scan_avx2(std::string_view text, Scan& scan) {
    return scan_with<simd::Vector<simd::Avx2>>(text, scan);
}
#endif

using ScanText = bool (*)(std::string_view, Scan&);

struct ScanVariant {
    std::string_view name;
    ScanText scan;
};

// The ways this machine can scan, the fastest first.
const std::vector<ScanVariant>& scans() {
    static const std::vector<ScanVariant> variants = [] {
        std::vector<ScanVariant> v;
#if defined(NUVAK_SIMD)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
            v.push_back({"avx2", scan_avx2});
        v.push_back({"sse2", scan_sse2});
#endif
        v.push_back({"bytes", scan_bytes});
        return v;
    }();
    return variants;
}

std::atomic<ScanText>& chosen_scan() {
    static std::atomic<ScanText> chosen{scans().front().scan};
    return chosen;
}

}  // namespace

bool scan_text(std::string_view text, Scan& scan) {
    return chosen_scan().load(std::memory_order_relaxed)(text, scan);
}

std::vector<std::string_view> scan_names() {
    std::vector<std::string_view> names;
    for (const auto& variant : scans()) names.push_back(variant.name);
    return names;
}

bool use_scan(std::string_view name) {
    for (const auto& variant : scans()) {
        if (variant.name != name) continue;
        chosen_scan().store(variant.scan, std::memory_order_relaxed);
        return true;
    }
    return false;
}

}  // namespace nuvak::redaction
