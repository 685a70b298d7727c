// Cost of redaction over a realistic log: the ordered rules beside one PCRE2 scan of the same text
// for what every rule match starts from (the floor any rule list pays), so the ratio is visible.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <pcre2.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/redaction.hpp"

namespace {

// A mix like the real file: mostly plain Turkish status lines, some with numbers, e-mail
// addresses, secrets, credentials, engine output and long interface lines.
std::vector<std::string> sample_log() {
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    for (int i = 0; i < 5000; ++i) {
        switch (rng() % 10) {
            case 0:
                lines.push_back(fmt::format("[consultation] {} konsültasyon alındı, birim {}",
                                            rng() % 20, 1000 + rng() % 9000));
                break;
            case 1:
                lines.push_back(fmt::format("[hbys] hasta {} için vizit kaydı açıldı",
                                            10000000000ULL + rng() % 89999999999ULL));
                break;
            case 2:
                lines.push_back(
                    "[migration] email SMTP password keychain'e taşındı: "
                    "doktor.ali@hastane.gov.tr");
                break;
            case 3:
                lines.push_back(fmt::format("[sidecar] request automation.run id={} süre {} ms",
                                            rng() % 100000, rng() % 5000));
                break;
            case 4:
                lines.push_back(
                    "[cloud] Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.sig-"
                    "abcdefgh; token=abcd1234");
                break;
            case 5:
                lines.push_back(fmt::format("[ui] telefon 0532 {} {} {} kaydedildi",
                                            100 + rng() % 900, 10 + rng() % 90, 10 + rng() % 90));
                break;
            default:
                lines.push_back(
                    "[alarm] kural değerlendirildi: gece nöbeti açık, sessiz saatler dışında, "
                    "ses çalınıyor ve bildirim gönderiliyor");
        }
    }
    return lines;
}

std::size_t total_bytes(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.size();
    return n;
}

void BM_Redact(benchmark::State& state) {
    const auto lines = sample_log();
    for (auto _ : state) {
        for (const auto& l : lines) benchmark::DoNotOptimize(nuvak::redact(l));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(lines)));
}
BENCHMARK(BM_Redact);

// The floor any rule list pays: one JIT scan of each line, in the rules' Unicode mode, for the set
// of things a rule match is built around (a digit, "@", ":" or "=", the two scheme words). A
// redactor cannot do less than find these.
void BM_PrefixFloor(benchmark::State& state) {
    const char* pattern = R"(\d|@|[:=]|(?i:bearer|basic))";
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (!code || pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) std::abort();
    pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
    const auto lines = sample_log();
    for (auto _ : state) {
        std::size_t matches = 0;
        for (const auto& l : lines) {
            auto subject = reinterpret_cast<PCRE2_SPTR>(l.data());
            PCRE2_SIZE start = 0;
            while (start < l.size() && pcre2_match(code, subject, l.size(), start,
                                                   PCRE2_NO_UTF_CHECK, md, nullptr) > 0) {
                ++matches;
                start = pcre2_get_ovector_pointer(md)[1];  // no alternative matches empty text
            }
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(lines)));
    pcre2_match_data_free(md);
    pcre2_code_free(code);
}
BENCHMARK(BM_PrefixFloor);

}  // namespace
