// The redaction rules over bytes, and the one pass over a text they start from. They decide a
// text exactly as the patterns do when its every code point is one they know: ASCII, and
// non-ASCII letters, punctuation and symbols up to U+07FF and in U+2000..U+207F that are neither
// white space nor digits nor a case variant of a key word's letter. Everything else (other
// scripts' digits, no-break spaces, "ſ", combining marks, CJK, the repair character...) goes
// through the patterns. Tests hold every scan and rule here to the patterns' output.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/redaction_features.hpp"

namespace nuvak::redaction {

// What the patterns say of a code point beyond ASCII: a word character (\w), or one this code
// leaves to them.
enum : std::uint8_t { kCpWord = 1, kCpUnsure = 2 };

struct CodePointTable {
    std::array<std::uint8_t, 0x800> low{};   // U+0000..U+07FF
    std::array<std::uint8_t, 0x80> punct{};  // U+2000..U+207F
};

// Read from the pattern library itself, so both paths agree on what a word character is.
CodePointTable read_code_points();

inline const CodePointTable& code_points() {
    static const CodePointTable table = read_code_points();
    return table;
}

inline bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// \s for ASCII (the pattern library's set, vertical tab included).
inline bool ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool ascii_word(char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '_';
}

// The flags of the (two- or three-byte) code point whose first byte is at `i`.
inline std::uint8_t flags_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 < 0xE0) return code_points().low[((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu)];
    if (b0 == 0xE2 && (b1 == 0x80 || b1 == 0x81))
        return code_points()
            .punct[((b1 & 0x01u) << 6) | (static_cast<unsigned char>(s[i + 2]) & 0x3Fu)];
    return kCpUnsure;
}

// Whether the code point that ends just before `j + 1` (its last byte at `j`) is a word character.
[[gnu::noinline]] bool wide_word_before(std::string_view s, std::size_t j);

[[gnu::always_inline]] inline bool word_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return false;
    if (static_cast<unsigned char>(s[i]) < 0x80) return ascii_word(s[i]);
    return flags_at(s, i) & kCpWord;
}

[[gnu::always_inline]] inline bool word_before(std::string_view s, std::size_t i) {
    if (i == 0) return false;
    if (static_cast<unsigned char>(s[i - 1]) < 0x80) return ascii_word(s[i - 1]);
    return wide_word_before(s, i - 1);
}

// \b at `i`.
inline bool boundary(std::string_view s, std::size_t i) {
    return word_before(s, i) != word_at(s, i);
}

// The markers of the rules over digits.
enum Marker : std::uint8_t { kTcMarker, kPhoneMarker, kIdMarker };
inline constexpr std::array<std::string_view, 3> kDigitMarkers = {
    "[REDACTED-TC]", "[REDACTED-PHONE]", "[REDACTED-ID]"};
// The marker of the rules over secrets.
inline constexpr std::string_view kSecretMarker = "[REDACTED-SECRET]";
// The digit markers in sixteen bytes each, to be copied in one piece.
inline constexpr auto kPaddedMarkers = [] {
    std::array<std::array<char, 16>, 3> t{};
    for (std::size_t m = 0; m < t.size(); ++m)
        std::copy(kDigitMarkers[m].begin(), kDigitMarkers[m].end(), t[m].begin());
    return t;
}();

// A run of ASCII digits. The rules over digits replace whole runs (with what lies between them);
// a run they took is marked, and the first run of each replaced span carries the span.
struct Run {
    enum State : std::uint8_t { kKept, kTaken, kFirstTaken };

    std::size_t start;
    std::size_t end;
    std::size_t span_end;  // for kFirstTaken: where the replaced span ends
    State state;
    bool span_before;  // for kFirstTaken: the span starts at the byte before the run
    Marker marker;     // for a taken run: its span's marker
};

// The runs of a text, in order. Kept between texts and filled without initialising the room
// first: the scan adds a run every few bytes of a text dense with numbers.
class Runs {
  public:
    bool any_taken = false;     // whether a rule over digits took a run since the last clear()
    std::ptrdiff_t growth = 0;  // how much longer the text is once the taken spans are replaced

    std::size_t size() const { return size_; }
    Run& operator[](std::size_t i) { return data_[i]; }
    const Run& operator[](std::size_t i) const { return data_[i]; }
    Run* begin() { return data_.get(); }
    Run* end() { return data_.get() + size_; }
    const Run* begin() const { return data_.get(); }
    const Run* end() const { return data_.get() + size_; }
    void clear() {
        size_ = 0;
        any_taken = false;
        growth = 0;
    }
    void resize(std::size_t size) { size_ = size; }  // shrinks only
    void push_back(std::size_t start, std::size_t end) {
        if (size_ == capacity_) grow();
        data_[size_++] = {start, end, 0, Run::kKept, false, kTcMarker};
    }

  private:
    [[gnu::noinline]] void grow() {
        const std::size_t capacity = std::max<std::size_t>(64, capacity_ * 2);
        auto data = std::make_unique_for_overwrite<Run[]>(capacity);
        std::copy(begin(), end(), data.get());
        data_ = std::move(data);
        capacity_ = capacity;
    }

    std::unique_ptr<Run[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A span a rule replaced: [from, to) of its input became `size` bytes.
struct Edit {
    std::size_t from;
    std::size_t to;
    std::size_t size;
};

// What one pass over a text finds: its features (as features_of finds them) and its runs of
// digits, in order.
struct Scan {
    Features f;
    Runs runs;

    // The spans the last rule replaced, for follow_edits.
    std::vector<Edit> edits;

    // After the rules over digits were written out into `text`: the runs left, moved to their
    // place there, and the digit features again. The other features stay as they were; a marker
    // adds none and what a rule removed only makes them less likely, so they still never skip a
    // rule that could match.
    void keep_untaken(std::string_view text) {
        std::size_t kept = 0;
        std::ptrdiff_t shift = 0;
        for (const auto& run : runs) {
            if (run.state == Run::kFirstTaken) {
                const std::size_t from = run.start - (run.span_before ? 1 : 0);
                shift += static_cast<std::ptrdiff_t>(kDigitMarkers[run.marker].size()) -
                         static_cast<std::ptrdiff_t>(run.span_end - from);
            }
            if (run.state != Run::kKept) continue;
            runs[kept++] = {run.start + shift, run.end + shift, 0, Run::kKept, false, kTcMarker};
        }
        runs.resize(kept);
        count_digits(text);
    }

    // The same after another rule replaced the spans in `edits`. Its spans never cut a run of
    // digits (each starts and ends next to a byte that is none), so the runs are those it left,
    // moved. The markers those rules write add no feature a later rule needs ("SECRET" spells a
    // key word, but the key word rules that write it need one already, and after the scheme rule
    // no rule looks for one). False, and nothing is known, when a span did cut a run: the text
    // must then be scanned again.
    bool follow_edits(std::string_view text) {
        std::size_t e = 0;
        std::size_t kept = 0;
        std::ptrdiff_t shift = 0;
        for (const auto& run : runs) {
            for (; e < edits.size() && edits[e].to <= run.start; ++e)
                shift += static_cast<std::ptrdiff_t>(edits[e].size) -
                         static_cast<std::ptrdiff_t>(edits[e].to - edits[e].from);
            if (e < edits.size() && edits[e].from < run.end) {
                if (edits[e].from <= run.start && run.end <= edits[e].to) continue;
                return false;
            }
            runs[kept++] = {run.start + shift, run.end + shift, 0, Run::kKept, false, kTcMarker};
        }
        runs.resize(kept);
        count_digits(text);
        return true;
    }

    void count_digits(std::string_view text) {
        f.digits = f.longest_run = 0;
        f.five = false;
        f.lengths = 0;
        for (const auto& run : runs) {
            const std::size_t length = run.end - run.start;
            f.digits += length;
            f.longest_run = std::max(f.longest_run, length);
            f.lengths |= 1u << std::min<std::size_t>(length, 31);
            f.five = f.five || text.substr(run.start, length).find('5') != std::string_view::npos;
        }
    }
};

// Scans `text` into `scan` (its features and its runs of digits) the way chosen for this machine;
// false when it holds a code point left to the patterns, or is not valid UTF-8.
bool scan_text(std::string_view text, Scan& scan);

// The ways this machine can scan, the fastest first; the first is in use unless use_scan says.
std::vector<std::string_view> scan_names();
bool use_scan(std::string_view name);

}  // namespace nuvak::redaction
