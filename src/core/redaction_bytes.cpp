// The redaction rules over bytes. Each keeps its pattern's semantics: leftmost match first, the
// same backtracking order, the search going on after each match.
#include "core/redaction_bytes.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <utility>

namespace nuvak::redaction {

namespace {

// Builds a rule's output: the text between matches copied, each match replaced (and noted in
// `edits` when given).
class Rewrite {
  public:
    Rewrite(std::string_view text, std::string& out, std::vector<Edit>* edits = nullptr)
        : text_(text), out_(out), edits_(edits) {
        if (edits_) edits_->clear();
    }

    // Keeps text up to `from`, then writes `replacement` in place of text up to `to`.
    void replace(std::size_t from, std::size_t to, std::string_view replacement) {
        if (!started_) {
            out_.clear();
            out_.reserve(text_.size() + 64);
            started_ = true;
        }
        out_.append(text_.substr(done_, from - done_));
        out_.append(replacement);
        done_ = to;
        if (edits_) edits_->push_back({from, to, replacement.size()});
    }

    // Whether anything was replaced; the output is then complete.
    bool finish() {
        if (started_) out_.append(text_.substr(done_));
        return started_;
    }

  private:
    std::string_view text_;
    std::string& out_;
    std::vector<Edit>* edits_;
    std::size_t done_ = 0;
    bool started_ = false;
};

bool hex_digits(std::string_view s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) return false;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = s[i];
        if (!ascii_digit(c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The spans the rules over digits took from a text whose long ids are found in the same pass: the
// long ids rule sees their markers where the text still has digits.
class TakenSpans {
  public:
    // Around run `k` of `runs`.
    TakenSpans(const Runs& runs, std::size_t k) : runs_(&runs), k_(k) {}
    // None: the text has every marker written already.
    TakenSpans() = default;

    // Whether a taken span ends at `at` (before run k).
    bool ends_at(std::size_t at) const {
        if (!runs_) return false;
        const Runs& runs = *runs_;
        for (std::size_t j = k_; j-- > 0 && runs[j].end >= at;)
            if (runs[j].end == at) return runs[j].state != Run::kKept;
        return false;
    }
    // Whether a taken run lies in [from, to).
    bool within(std::size_t from, std::size_t to) const {
        if (!runs_) return false;
        const Runs& runs = *runs_;
        for (std::size_t j = k_; j-- > 0 && runs[j].end > from;)
            if (runs[j].state != Run::kKept) return true;
        for (std::size_t j = k_; j < runs.size() && runs[j].start < to; ++j)
            if (runs[j].end > from && runs[j].state != Run::kKept) return true;
        return false;
    }

  private:
    const Runs* runs_ = nullptr;
    std::size_t k_ = 0;
};

// Whether the text as the patterns see it when the long ids rule runs has a word character just
// before `at`: not when a taken span ends there (its marker ends in "]").
bool word_before_out(std::string_view s, std::size_t at, const TakenSpans& taken) {
    return word_before(s, at) && !taken.ends_at(at);
}

// \b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b at `at`.
bool uuid_at(std::string_view s, std::size_t at, const TakenSpans& taken) {
    std::size_t q = at;
    for (std::size_t group : {8, 4, 4, 4, 12}) {
        if (q != at && (q >= s.size() || s[q++] != '-')) return false;
        if (!hex_digits(s, q, group)) return false;
        q += group;
    }
    return !word_before_out(s, at, taken) && !word_at(s, q) && !taken.within(at, q);
}

// \bpid[ =:] just before `at`.
bool after_pid(std::string_view s, std::size_t at, const TakenSpans& taken) {
    return at >= 4 && (s[at - 1] == ' ' || s[at - 1] == '=' || s[at - 1] == ':') &&
           s.substr(at - 4, 3) == "pid" && !word_before_out(s, at - 4, taken);
}

// (?<=\b[A-Z]{2,6}-)0\d{4}\b at the run from `at` of five digits: an error code's number.
bool error_code_number(std::string_view s, std::size_t at, const TakenSpans& taken) {
    if (s[at] != '0' || at < 3 || s[at - 1] != '-') return false;
    std::size_t capitals = 0;
    while (capitals < 6 && capitals + 1 < at && s[at - 2 - capitals] >= 'A' &&
           s[at - 2 - capitals] <= 'Z') {
        ++capitals;
        if (capitals >= 2 && !word_before_out(s, at - 1 - capitals, taken)) return true;
    }
    return false;
}

// \b(?!uuid head)(?!(?<=uuid before its tail)\d{12}\b)(?!(?<=error code head)0\d{4}\b)
// (?:(?<!\bpid[ =:])\d{5,}|\d{8,})\b(?! (?:bayt|bytes?)\b): a whole run of five digits or more
// between non-word characters, unless it is a UUID's group, an error code's number, a process id
// or counts bytes.
bool long_id(std::string_view s, const Run& run, const TakenSpans& taken) {
    const std::size_t digits = run.end - run.start;
    if (digits < 5 || word_before(s, run.start) || word_at(s, run.end)) return false;
    if (digits == 8 && uuid_at(s, run.start, taken)) return false;
    if (digits == 12 && run.start >= 24 && uuid_at(s, run.start - 24, taken)) return false;
    if (digits == 5 && error_code_number(s, run.start, taken)) return false;
    if (digits < 8 && after_pid(s, run.start, taken)) return false;
    if (run.end >= s.size() || s[run.end] != ' ') return true;
    const std::string_view after = s.substr(run.end + 1);
    for (std::string_view unit : {"bayt", "bytes", "byte"})
        if (after.starts_with(unit) && !word_at(s, run.end + 1 + unit.size())) return false;
    return true;
}

}  // namespace

bool long_ids(std::string_view s, const Scan& scan, std::string& out) {
    Rewrite r(s, out);
    for (const auto& run : scan.runs) {
        if (long_id(s, run, TakenSpans())) r.replace(run.start, run.end, kDigitMarkers[kIdMarker]);
    }
    return r.finish();
}

namespace {

bool grouping_mark(std::string_view s, std::size_t i) {
    return i < s.size() && (ascii_space(s[i]) || s[i] == '.' || s[i] == '-');
}

// ---------------------------------------------------------------------------------------------
// The rules over digits (the identity numbers, grouped or not, the mobile numbers, and the long
// ids when no rule between them can match) in one pass over the runs of the text they are given.
// Each rule takes whole runs (and the bytes between them, and at most a "+" or a white space just
// before the first), never a byte next to a digit; so a later rule sees the text an earlier one
// wrote exactly where it finds its runs untaken, and the bytes around them as they were. One
// exception is handled where it arises: a "+" or white space right after a span an earlier rule
// replaced follows the marker's "]", not a digit.

std::size_t length(const Run& run) {
    return run.end - run.start;
}

// Runs `first` to `last` (and, when `before`, the byte before the first) become one span,
// replaced by `marker`.
void take(Runs& runs, std::size_t first, std::size_t last, bool before, Marker marker) {
    runs.any_taken = true;
    const std::size_t from = runs[first].start - (before ? 1 : 0);
    runs.growth += static_cast<std::ptrdiff_t>(kDigitMarkers[marker].size()) -
                   static_cast<std::ptrdiff_t>(runs[last].end - from);
    runs[first].state = Run::kFirstTaken;
    runs[first].span_end = runs[last].end;
    runs[first].span_before = before;
    for (std::size_t k = first; k <= last; ++k) {
        if (k > first) runs[k].state = Run::kTaken;
        runs[k].marker = marker;
    }
}

// \b\d{g0}[\s.\-]\d{g1}...[\s.\-]\d{gn}\b: untaken runs of these lengths, each one mark apart.
template <std::size_t N>
void grouped_digits(std::string_view s, Runs& runs, const std::array<std::size_t, N>& groups) {
    for (std::size_t k = 0; k + N <= runs.size(); ++k) {
        if (runs[k].state != Run::kKept || length(runs[k]) != groups[0] ||
            word_before(s, runs[k].start))
            continue;
        bool ok = true;
        for (std::size_t g = 1; ok && g < N; ++g) {
            const Run& previous = runs[k + g - 1];
            const Run& run = runs[k + g];
            ok = run.state == Run::kKept && run.start == previous.end + 1 &&
                 grouping_mark(s, previous.end) && length(run) == groups[g];
        }
        if (!ok || word_at(s, runs[k + N - 1].end)) continue;
        take(runs, k, k + N - 1, false, kTcMarker);
        k += N - 1;
    }
}

constexpr std::size_t kNoMatch = std::string_view::npos;

// (?:\+90|0)?\s?5\d{2}[\s.-]?\d{3}[\s.-]?\d{2}[\s.-]?\d{2}\b: where the "5" of a match from `p`
// must be. A "+90" or "0" there is taken (without it the pattern cannot go on past a "+" or
// "0"), and then one white space if there is one (without it the pattern cannot go on past the
// space either).
std::size_t phone_five(std::string_view s, std::size_t p) {
    if (s.substr(p).starts_with("+90"))
        p += 3;
    else if (p < s.size() && s[p] == '0')
        ++p;
    if (p < s.size() && ascii_space(s[p])) ++p;
    return p;
}

// The end of a match from its "5" at `five` (in run `k` or the next), or kNoMatch. With the
// "5" placed, the pattern can take one way only: ten digits in groups of three, three, two and
// two, a group joined to the next or one grouping mark apart, and no word character after the
// last. So the runs end only where groups do, each starts one byte after the one before, and
// the tenth digit ends its run.
std::size_t phone_end(std::string_view s, const Runs& runs, std::size_t k, std::size_t five) {
    if (five >= s.size() || s[five] != '5') return kNoMatch;
    while (k < runs.size() && runs[k].end <= five) ++k;
    if (k == runs.size() || runs[k].start > five) return kNoMatch;
    std::size_t digits = runs[k].end - five;
    while (digits != 10) {
        if (digits != 3 && digits != 6 && digits != 8) return kNoMatch;
        if (++k == runs.size() || runs[k].start != runs[k - 1].end + 1 ||
            !grouping_mark(s, runs[k - 1].end))
            return kNoMatch;
        digits += length(runs[k]);
    }
    return word_at(s, runs[k].end) ? kNoMatch : runs[k].end;
}

// A match begins at a run of digits ("0…", "5…") or just before it (white space before "5…",
// "+" before "90…"), and from there it can take one way only; its runs must all be untaken.
void phones(std::string_view s, Runs& runs) {
    std::size_t searched = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        if (runs[k].state != Run::kKept) continue;
        const auto try_at = [&](std::size_t p) {
            if (p < searched) return false;
            const auto e = phone_end(s, runs, k, phone_five(s, p));
            if (e == kNoMatch) return false;
            // \b before a "+" or white space that follows an identity number's marker: the
            // marker ends in "]". (Before this rule's own matches the digits are still there.)
            const bool after_marker = p < runs[k].start && k > 0 && runs[k - 1].end == p &&
                                      runs[k - 1].state != Run::kKept &&
                                      runs[k - 1].marker == kTcMarker;
            if ((!after_marker && word_before(s, p)) == word_at(s, p)) return false;
            std::size_t last = k;
            while (runs[last].end < e) ++last;
            for (std::size_t j = k; j <= last; ++j)
                if (runs[j].state != Run::kKept) return false;
            take(runs, k, last, p < runs[k].start, kPhoneMarker);
            searched = e;
            return true;
        };
        // A match's "5" comes first, after "0", or after "90" when a "+" is before (after those
        // two, white space may come before it).
        const std::size_t start = runs[k].start;
        const char first = s[start];
        const char before = start > 0 ? s[start - 1] : '\0';
        const auto five_at = [&](std::size_t at) {
            return at < s.size() &&
                   (s[at] == '5' || (ascii_space(s[at]) && at + 1 < s.size() && s[at + 1] == '5'));
        };
        const bool from_before =
            (before == '+' && s.substr(start, 2) == "90" && five_at(start + 2)) ||
            (first == '5' && ascii_space(before));
        const bool here = first == '5' || (first == '0' && five_at(start + 1));
        if (!from_before && !here) continue;
        if (from_before && try_at(start - 1)) continue;
        if (here) try_at(start);
    }
}

}  // namespace

// Applies the rules over digits before the long ids to `s` as `scan` found it; false when none
// matched. The runs are left marked for write_out.
bool digit_rules(std::string_view s, Scan& scan) {
    auto& runs = scan.runs;
    const Features& f = scan.f;
    if (f.longest_run >= 11) {
        // \b\d{11}\b, then (?<!\d)\d{11}(?!\d) over what is left: every run of eleven.
        for (std::size_t k = 0; k < runs.size(); ++k)
            if (length(runs[k]) == 11) take(runs, k, k, false, kTcMarker);
    }
    const auto has = [&](std::size_t length) { return (f.lengths >> length & 1u) != 0; };
    if (has(3) && has(2)) grouped_digits(s, runs, std::array<std::size_t, 4>{3, 3, 3, 2});
    if (has(4) && has(3)) grouped_digits(s, runs, std::array<std::size_t, 3>{4, 4, 3});
    if (f.five && f.digits >= 10) phones(s, runs);
    return runs.any_taken;
}

// The text with every span the rules over digits took replaced by its marker; with `with_ids`,
// the long ids (\b\d{5,}\b) too, found in the same pass among the runs left. The runs stay as
// they are.
void write_out(std::string_view s, const Runs& runs, const Features& f, bool with_ids,
               std::string& out) {
    // A long id's marker is at most eight bytes longer than its digits, and there are at most
    // digits / 5 of them; and short copies write sixteen bytes, whatever they need.
    constexpr std::size_t kChunk = 16;
    const std::size_t most =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(s.size()) + runs.growth) +
        (with_ids ? f.digits / 5 * 8 : 0) + kChunk;
    out.resize_and_overwrite(most, [&](char* const begin, std::size_t) {
        char* to = begin;
        std::size_t done = 0;
        const auto put = [&](std::size_t from, std::size_t end, const char* marker,
                             std::size_t size) __attribute__((always_inline)) {
            // The text before the span, in one copy of a fixed size where it fits and the text
            // has the bytes (the bytes written past it are written over next).
            if (from - done <= kChunk && done + kChunk <= s.size())
                std::memcpy(to, s.data() + done, kChunk);
            else
                std::memcpy(to, s.data() + done, from - done);
            to += from - done;
            std::memcpy(to, marker, kChunk);
            to += size;
            done = end;
        };
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const Run& run = runs[k];
            if (run.state == Run::kFirstTaken)
                put(run.start - (run.span_before ? 1 : 0), run.span_end,
                    kPaddedMarkers[run.marker].data(), kDigitMarkers[run.marker].size());
            else if (with_ids && run.state == Run::kKept && long_id(s, run, TakenSpans(runs, k)))
                put(run.start, run.end, kPaddedMarkers[kIdMarker].data(),
                    kDigitMarkers[kIdMarker].size());
        }
        std::memcpy(to, s.data() + done, s.size() - done);
        return static_cast<std::size_t>(to + (s.size() - done) - begin);
    });
}

namespace {

bool local_part_char(char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '.' || c == '_' || c == '%' || c == '+' ||
           c == '-';
}

bool domain_char(char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '.' || c == '-';
}

// \b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b
bool emails(std::string_view s, std::string& out, std::vector<Edit>& edits) {
    Rewrite r(s, out, &edits);
    std::size_t searched = 0;  // where the search goes on after a match
    for (std::size_t at = s.find('@'); at != std::string_view::npos; at = s.find('@', at + 1)) {
        std::size_t local = at;
        while (local > searched && local_part_char(s[local - 1])) --local;
        if (local == at) continue;
        // The domain gives back characters until a dot is followed by two or more letters and
        // no word character.
        std::size_t domain_end = at + 1;
        while (domain_end < s.size() && domain_char(s[domain_end])) ++domain_end;
        std::size_t end = kNoMatch;
        for (std::size_t dot = domain_end; end == kNoMatch && dot-- > at + 2;) {
            if (s[dot] != '.') continue;
            std::size_t letters = dot + 1;
            while (letters < s.size() && ascii_letter(s[letters])) ++letters;
            if (letters - (dot + 1) >= 2 && !word_at(s, letters)) end = letters;
        }
        if (end == kNoMatch) continue;
        for (std::size_t start = local; start < at; ++start) {
            if (boundary(s, start)) {
                r.replace(start, end, "[REDACTED-EMAIL]");
                searched = end;
                break;
            }
        }
    }
    return r.finish();
}

// A key word written for caseless comparison: lower-case ASCII letters match either case, other
// ASCII bytes themselves, '\1' stands for "ş" or "Ş" and '\2' for "İ".
std::size_t word_end(std::string_view s, std::size_t q, std::string_view word) {
    for (char w : word) {
        if (q >= s.size()) return kNoMatch;
        if (w == '\1') {
            if (s.substr(q, 2) != "\u015f" && s.substr(q, 2) != "\u015e") return kNoMatch;
            q += 2;
        } else if (w == '\2') {
            if (s.substr(q, 2) != "\u0130") return kNoMatch;
            q += 2;
        } else {
            if (lower(s[q]) != w) return kNoMatch;
            ++q;
        }
    }
    return q;
}

// The words of the white-space form in the patterns' order; the Turkish ones (the first five)
// may take a possessive ending (turkish_endings). The form with a combining dot never reaches this
// path (the mark is left to the patterns).
constexpr std::array<std::string_view, 11> kSpokenWords = {
    "sifre",  "\1ifre",     "\1\2fre", "s\2fre", "parola", "password",
    "passwd", "passphrase", "pwd",     "token",  "secret"};
constexpr std::size_t kTurkishWords = 5;

bool value_char(char c) {
    return !ascii_space(c) && c != '"' && c != ',' && c != ';' && c != '}' && c != '\'';
}

bool quote(std::string_view s, std::size_t i) {
    return i < s.size() && (s[i] == '"' || s[i] == '\'');
}

std::size_t spaces_from(std::string_view s, std::size_t i) {
    while (i < s.size() && ascii_space(s[i])) ++i;
    return i;
}

std::size_t values_from(std::string_view s, std::size_t i) {
    while (i < s.size() && value_char(s[i])) ++i;
    return i;
}

// ["']?\s*[:=]\s* after a header's name at `q`: where its value may start, or kNoMatch.
std::size_t header_separator_end(std::string_view s, std::size_t q) {
    if (quote(s, q)) ++q;
    q = spaces_from(s, q);
    if (q >= s.size() || (s[q] != ':' && s[q] != '=')) return kNoMatch;
    return spaces_from(s, q + 1);
}

// [iıİ] caselessly at `q`: where it ends, or kNoMatch.
std::size_t vowel_end(std::string_view s, std::size_t q) {
    if (q < s.size() && lower(s[q]) == 'i') return q + 1;
    if (s.substr(q, 2) == "\u0131" || s.substr(q, 2) == "\u0130") return q + 2;
    return kNoMatch;
}

// Calls `each` with every place where a possessive ending of a Turkish key word that starts at `q`
// can end, the empty ending first:
// (?:m|n|s[iıİ]|m[iıİ]z|n[iıİ]z|l[ea]r[iıİ](?:m|n|m[iıİ]z|n[iıİ]z)?)? caselessly.
template <class F>
void turkish_endings(std::string_view s, std::size_t q, F&& each) {
    each(q);
    const auto person = [&](std::size_t p) {  // (?:m|n|m[iıİ]z|n[iıİ]z) from p
        if (p >= s.size() || (lower(s[p]) != 'm' && lower(s[p]) != 'n')) return;
        each(p + 1);
        const std::size_t v = vowel_end(s, p + 1);
        if (v < s.size() && lower(s[v]) == 'z') each(v + 1);
    };
    person(q);
    if (q < s.size() && lower(s[q]) == 's')
        if (const std::size_t v = vowel_end(s, q + 1); v != kNoMatch) each(v);
    if (q + 2 < s.size() && lower(s[q]) == 'l' &&
        (lower(s[q + 1]) == 'e' || lower(s[q + 1]) == 'a') && lower(s[q + 2]) == 'r') {
        if (const std::size_t v = vowel_end(s, q + 3); v != kNoMatch) {
            each(v);
            person(v);
        }
    }
}

// The longest ending in bytes: "lerİmİz".
constexpr std::size_t kLongestEnding = 10;
// The Turkish words' stems in bytes, as kSpokenWords' first five.
constexpr std::array<std::size_t, kTurkishWords> kStemBytes = {5, 6, 7, 6, 6};

// Where the leftmost Turkish key word (a form of kSpokenWords' first five) that ends exactly at
// `end` starts, if at or after `from`; kNoMatch for none. Each stem ends in "fre" or "ola": only
// where those letters end does a stem get compared.
std::size_t turkish_word_start(std::string_view s, std::size_t from, std::size_t end) {
    std::size_t start = kNoMatch;
    for (std::size_t q = end - std::min(end, kLongestEnding); q <= end; ++q) {
        if (q < 5) continue;
        const char a = lower(s[q - 3]);
        const char b = lower(s[q - 2]);
        const char c = lower(s[q - 1]);
        if (!(a == 'f' && b == 'r' && c == 'e') && !(a == 'o' && b == 'l' && c == 'a')) continue;
        bool ends = false;
        turkish_endings(s, q, [&](std::size_t e) { ends = ends || e == end; });
        if (!ends) continue;
        for (std::size_t w = 0; w < kTurkishWords; ++w) {
            if (kStemBytes[w] > q) continue;
            const std::size_t p = q - kStemBytes[w];
            if (p >= from && p < start && word_end(s, p, kSpokenWords[w]) == q) start = p;
        }
    }
    return start;
}

// The key words of the key=value rule but the Turkish ones (turkish_word_spans) with their length
// in bytes, longest first.
constexpr auto kKeyWordsByLength = [] {
    constexpr std::string_view kWords[] = {"hazelcast.sessionid",
                                           "hazelcastsessionid",
                                           "jsessionid",
                                           "passphrase",
                                           "sessionid",
                                           "password",
                                           "api_key",
                                           "api-key",
                                           "passwd",
                                           "secret",
                                           "apikey",
                                           "token",
                                           "pass",
                                           "pwd"};
    std::array<std::pair<std::string_view, std::size_t>, std::size(kWords)> out{};
    for (std::size_t i = 0; i < std::size(kWords); ++i) {
        std::size_t bytes = 0;
        for (char c : kWords[i]) bytes += c == '\1' || c == '\2' ? 2 : 1;
        out[i] = {kWords[i], bytes};
    }
    return out;
}();
static_assert(std::ranges::is_sorted(kKeyWordsByLength, std::greater{},
                                     [](const auto& word) { return word.second; }));

// Whether `c` may be the last letter of a key word (any case): a cheap look before the words.
bool may_end_key_word(char c) {
    switch (lower(c)) {
        case 'a':
        case 'd':
        case 'e':
        case 'i':
        case 'm':
        case 'n':
        case 's':
        case 't':
        case 'w':
        case 'y':
        case 'z':
        case '\xB0':  // the last byte of "İ"
        case '\xB1':  // and of "ı"
            return true;
        default:
            return false;
    }
}

// Where spoken word `w` of kSpokenWords (a Turkish one with its ending) at `at` ends when white
// space follows it, or kNoMatch. No two endings are both followed by white space: each ending
// past another goes on over letters.
std::size_t spoken_word_end(std::string_view s, std::size_t at, std::size_t w) {
    const std::size_t q = word_end(s, at, kSpokenWords[w]);
    if (q == kNoMatch) return kNoMatch;
    if (w >= kTurkishWords) return q < s.size() && ascii_space(s[q]) ? q : kNoMatch;
    std::size_t found = kNoMatch;
    turkish_endings(s, q, [&](std::size_t e) {
        if (e < s.size() && ascii_space(s[e])) found = e;
    });
    return found;
}

// Where any spoken word at `at` ends when white space follows it, or kNoMatch.
std::size_t spoken_word_end(std::string_view s, std::size_t at) {
    for (std::size_t w = 0; w < kSpokenWords.size(); ++w)
        if (const std::size_t q = spoken_word_end(s, at, w); q != kNoMatch) return q;
    return kNoMatch;
}

// (?:bearer|basic|spoken words)\s+[^\s",;}']+ at `at`, any case: where a scheme or key word and
// the secret after it end, or kNoMatch.
std::size_t scheme_value_end(std::string_view s, std::size_t at) {
    std::size_t q = word_end(s, at, "bearer");
    if (q == kNoMatch) q = word_end(s, at, "basic");
    if (q == kNoMatch || q >= s.size() || !ascii_space(s[q])) q = spoken_word_end(s, at);
    if (q == kNoMatch || q >= s.size() || !ascii_space(s[q])) return kNoMatch;
    const std::size_t credential = spaces_from(s, q);
    const std::size_t end = values_from(s, credential);
    return end > credential ? end : kNoMatch;
}

// ("|')(?:[^"\\\n]|\\[^\n])+(?=") with the quote at `at`: where the closing quote is, or
// kNoMatch. Each part can take one way only: a backslash takes the byte after it.
std::size_t quoted_end(std::string_view s, std::size_t at) {
    const char q = s[at];
    std::size_t e = at + 1;
    while (e < s.size() && s[e] != q && s[e] != '\n') {
        if (s[e] != '\\') {
            ++e;
        } else if (e + 1 < s.size() && s[e + 1] != '\n') {
            e += 2;
        } else {
            break;
        }
    }
    return e < s.size() && s[e] == q && e > at + 1 ? e : kNoMatch;
}

// (?i)(words|(?<![A-Za-z0-9])pw|(?-i:(?<=[a-z])Pw))(["']?\s*[:=]\s*)
//     (?|(")quoted(?=")|(')quoted(?=')|(["']?)(?:(?:bearer|basic|spoken words)\s+)?[^\s",;}']+)
//   →  ${1}${2}${3}[REDACTED-SECRET]
// Every match has a separator after its key word, its optional quote and white space; so each
// separator names the one place a key word must end, and the leftmost word ending there starts
// the match (key words hold no quote, space or separator, so no two separators share a start).
bool key_values(std::string_view s, std::string& out, std::vector<Edit>& edits) {
    Rewrite r(s, out, &edits);
    std::size_t searched = 0;
    const auto next_separator = [&](std::size_t from) {
        while (from < s.size() && s[from] != ':' && s[from] != '=') ++from;
        return from;
    };
    for (std::size_t sep = next_separator(0); sep < s.size(); sep = next_separator(sep + 1)) {
        std::size_t word_stop = sep;
        while (word_stop > 0 && ascii_space(s[word_stop - 1])) --word_stop;
        if (word_stop > 0 && quote(s, word_stop - 1)) --word_stop;
        if (word_stop == 0 || !may_end_key_word(s[word_stop - 1])) continue;
        std::size_t start = kNoMatch;
        for (const auto& [word, bytes] : kKeyWordsByLength) {
            if (bytes > word_stop || word_stop - bytes < searched) continue;
            if (word_end(s, word_stop - bytes, word) == word_stop) {
                start = word_stop - bytes;
                break;
            }
        }
        // The Turkish words with their endings: the leftmost that ends here.
        start = std::min(start, turkish_word_start(s, searched, word_stop));
        // "pw", the one key word ending in "w": alone, or "Pw" ending a name.
        if (start == kNoMatch && word_stop >= 2 && word_stop - 2 >= searched) {
            const std::size_t p = word_stop - 2;
            const char before = p > 0 ? s[p - 1] : '\0';
            if ((word_end(s, p, "pw") == word_stop &&
                 !(ascii_letter(before) || ascii_digit(before))) ||
                (s.substr(p, 2) == "Pw" && before >= 'a' && before <= 'z'))
                start = p;
        }
        if (start == kNoMatch) continue;
        std::size_t value = spaces_from(s, sep + 1);
        std::size_t value_end = kNoMatch;
        if (quote(s, value)) {
            // A quoted value goes whole, however many words it has, when its quote closes.
            const std::size_t closing = quoted_end(s, value);
            ++value;
            if (closing != kNoMatch) value_end = closing;
        }
        if (value_end == kNoMatch) value_end = scheme_value_end(s, value);
        if (value_end == kNoMatch) value_end = values_from(s, value);
        if (value_end == value) continue;
        r.replace(value, value_end, kSecretMarker);
        searched = value_end;
        sep = value_end - 1;
    }
    return r.finish();
}

// (?i)\b(spoken words)(\s+)(?=[^\s",;}']*\d)[^\s",;}']+  →  ${1}${2}[REDACTED-SECRET]
bool password_values(std::string_view s, std::string& out, std::vector<Edit>& edits) {
    Rewrite r(s, out, &edits);
    for (std::size_t i = 0; i < s.size();) {
        std::size_t value = kNoMatch;
        std::size_t value_end = kNoMatch;
        const char c = lower(s[i]);
        if ((c == 's' || c == 'p' || c == 't' || c == '\xC5') && boundary(s, i)) {
            for (std::size_t w = 0; w < kSpokenWords.size(); ++w) {
                const auto word = kSpokenWords[w];
                // Only the words that start with this letter ("\1" stands for "ş" or "Ş").
                if (word[0] != (c == '\xC5' ? '\1' : c)) continue;
                const std::size_t q = spoken_word_end(s, i, w);
                if (q == kNoMatch) continue;
                const std::size_t v = spaces_from(s, q);
                const std::size_t e = values_from(s, v);
                if (std::find_if(s.begin() + v, s.begin() + e, ascii_digit) == s.begin() + e)
                    continue;
                value = v;
                value_end = e;
                break;
            }
        }
        if (value == kNoMatch) {
            ++i;
            continue;
        }
        r.replace(value, value_end, kSecretMarker);
        i = value_end;
    }
    return r.finish();
}

bool word_or_dash(std::string_view s, std::size_t i) {
    return i < s.size() && (s[i] == '-' || word_at(s, i));
}

// [\w-]+=(?:\\?"[^"\\]*\\?"|[^\s",;}'\\]*) at `at`: where a digest's parameter ends, or
// kNoMatch. Each part can take one way only: the name all word characters and dashes (none is
// "="), a quoted value up to its first quote or backslash, else the plain value as far as it goes.
std::size_t digest_parameter_end(std::string_view s, std::size_t at) {
    std::size_t q = at;
    while (word_or_dash(s, q)) {
        const auto lead = static_cast<unsigned char>(s[q]);
        q += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    }
    if (q == at || q >= s.size() || s[q] != '=') return kNoMatch;
    ++q;
    std::size_t quoted = q;
    if (quoted < s.size() && s[quoted] == '\\') ++quoted;
    if (quoted < s.size() && s[quoted] == '"') {
        std::size_t e = quoted + 1;
        while (e < s.size() && s[e] != '"' && s[e] != '\\') ++e;
        if (e < s.size() && s[e] == '\\') ++e;
        if (e < s.size() && s[e] == '"') return e + 1;
    }
    while (q < s.size() && value_char(s[q]) && s[q] != '\\') ++q;
    return q;
}

// [^\s",'\\]+ at `at`: where a part of a signed request's credential ends.
std::size_t signed_part_end(std::string_view s, std::size_t at) {
    while (at < s.size() && !ascii_space(s[at]) && s[at] != '"' && s[at] != ',' && s[at] != '\'' &&
           s[at] != '\\')
        ++at;
    return at;
}

// (?i)(authorization)(["']?\s*[:=]\s*["']?)
//     (?|(digest\s+)parameter(?:\s*,\s*parameter)*
//       |(aws4-hmac-sha256\s+)part(?:\s*,\s*part)*|([a-z]+\s+)?[^\s",;}']+)
//   →  ${1}${2}${3}[REDACTED-SECRET]
// Every match starts at the word; from there each part can take one way only.
bool authorizations(std::string_view s, std::string& out, std::vector<Edit>& edits) {
    Rewrite r(s, out, &edits);
    for (std::size_t i = 0; i + 13 <= s.size();) {
        std::size_t q = lower(s[i]) == 'a' ? word_end(s, i, "authorization") : kNoMatch;
        if (q == kNoMatch) {
            ++i;
            continue;
        }
        q = header_separator_end(s, q);
        if (q == kNoMatch) {
            ++i;
            continue;
        }
        if (quote(s, q)) ++q;
        std::size_t value = kNoMatch;
        std::size_t end = kNoMatch;
        if (const std::size_t d = word_end(s, q, "digest");
            d != kNoMatch && d < s.size() && ascii_space(s[d])) {
            const std::size_t first = spaces_from(s, d);
            if (std::size_t e = digest_parameter_end(s, first); e != kNoMatch) {
                value = first;
                end = e;
                for (;;) {
                    std::size_t c = spaces_from(s, end);
                    if (c >= s.size() || s[c] != ',') break;
                    const std::size_t next = digest_parameter_end(s, spaces_from(s, c + 1));
                    if (next == kNoMatch) break;
                    end = next;
                }
            }
        }
        if (const std::size_t a = word_end(s, q, "aws4-hmac-sha256");
            value == kNoMatch && a != kNoMatch && a < s.size() && ascii_space(s[a])) {
            const std::size_t first = spaces_from(s, a);
            if (std::size_t e = signed_part_end(s, first); e > first) {
                value = first;
                end = e;
                for (;;) {
                    std::size_t c = spaces_from(s, end);
                    if (c >= s.size() || s[c] != ',') break;
                    const std::size_t next = spaces_from(s, c + 1);
                    const std::size_t next_end = signed_part_end(s, next);
                    if (next_end == next) break;
                    end = next_end;
                }
            }
        }
        if (value == kNoMatch) {
            std::size_t letters = q;
            while (letters < s.size() && ascii_letter(s[letters])) ++letters;
            value = q;
            if (letters > q && letters < s.size() && ascii_space(s[letters])) {
                const std::size_t after = spaces_from(s, letters);
                if (values_from(s, after) > after) value = after;
            }
            end = values_from(s, value);
            if (end == value) {
                ++i;
                continue;
            }
        }
        r.replace(value, end, kSecretMarker);
        i = end;
    }
    return r.finish();
}

bool token_char(char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '.' || c == '_' || c == '-' || c == '+' ||
           c == '/' || c == '=';
}

// (?i)\b(bearer|basic)\s+[A-Za-z0-9._\-+/=]{8,}  →  $1 [REDACTED-SECRET]
bool schemes(std::string_view s, std::string& out, std::vector<Edit>& edits) {
    Rewrite r(s, out, &edits);
    for (std::size_t i = 0; i < s.size();) {
        if (lower(s[i]) == 'b' && boundary(s, i)) {
            std::size_t q = word_end(s, i, "bearer");
            if (q == kNoMatch) q = word_end(s, i, "basic");
            if (q != kNoMatch && q < s.size() && ascii_space(s[q])) {
                const std::size_t t = spaces_from(s, q);
                std::size_t e = t;
                while (e < s.size() && token_char(s[e])) ++e;
                if (e - t >= 8) {
                    r.replace(q, e, " [REDACTED-SECRET]");
                    i = e;
                    continue;
                }
            }
        }
        ++i;
    }
    return r.finish();
}

// (?i)\b(cookie)(["']?\s*[:=]\s*["']?)[^\s"'\\}][^\r\n"'\\}]*  →  ${1}${2}[REDACTED-SECRET]
// From the word each part can take one way only, but for the quote before the value: taken when
// a value can start after it.
bool cookies(std::string_view s, std::string& out, std::vector<Edit>& edits) {
    Rewrite r(s, out, &edits);
    const auto starts_value = [&](std::size_t i) {
        return i < s.size() && !ascii_space(s[i]) && s[i] != '"' && s[i] != '\'' && s[i] != '\\' &&
               s[i] != '}';
    };
    for (std::size_t i = 0; i + 6 < s.size();) {
        std::size_t q =
            lower(s[i]) == 'c' && !word_before(s, i) ? word_end(s, i, "cookie") : kNoMatch;
        if (q == kNoMatch) {
            ++i;
            continue;
        }
        q = header_separator_end(s, q);
        if (q == kNoMatch) {
            ++i;
            continue;
        }
        if (quote(s, q) && starts_value(q + 1)) ++q;
        if (!starts_value(q)) {
            ++i;
            continue;
        }
        std::size_t end = q + 1;
        while (end < s.size() && s[end] != '\r' && s[end] != '\n' && s[end] != '"' &&
               s[end] != '\'' && s[end] != '\\' && s[end] != '}')
            ++end;
        r.replace(q, end, kSecretMarker);
        i = end;
    }
    return r.finish();
}

bool base64url_char(char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '_' || c == '-';
}

// \beyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*  →  [REDACTED-SECRET]
// Each part can take one way only: a part ends at the first byte it cannot hold.
bool tokens(std::string_view s, std::string& out, std::vector<Edit>& edits) {
    Rewrite r(s, out, &edits);
    // Found by their "J", a letter rare in the text around them; the search goes on after each.
    std::size_t searched = 0;
    for (std::size_t j = s.find('J', 2); j != std::string_view::npos; j = s.find('J', j + 1)) {
        const std::size_t i = j - 2;
        if (i < searched || s[i] != 'e' || s[i + 1] != 'y' || word_before(s, i)) continue;
        std::size_t e = i + 3;
        while (e < s.size() && base64url_char(s[e])) ++e;
        if (e >= s.size() || s[e] != '.') continue;
        const std::size_t payload = ++e;
        while (e < s.size() && base64url_char(s[e])) ++e;
        if (e == payload || e >= s.size() || s[e] != '.') continue;
        ++e;
        while (e < s.size() && base64url_char(s[e])) ++e;
        r.replace(i, e, kSecretMarker);
        searched = e;
        j = e - 1;
    }
    return r.finish();
}

}  // namespace

// The rules of kRules between those over digits and the long ids, over bytes.
bool apply_bytes(std::size_t rule, std::string_view s, std::string& out, std::vector<Edit>& edits) {
    switch (rule) {
        case 5:
            return emails(s, out, edits);
        case 6:
            return key_values(s, out, edits);
        case 8:
            return password_values(s, out, edits);
        case 7:
            return authorizations(s, out, edits);
        case 9:
            return schemes(s, out, edits);
        case 10:
            return cookies(s, out, edits);
        default:
            return tokens(s, out, edits);
    }
}

}  // namespace nuvak::redaction
