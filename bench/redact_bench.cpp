// Cost of redaction over two realistic logs (the usual mix, and one dense with numbers) beside
// the least any redactor does over the same bytes: read each byte once, look it up, write it out.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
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

// Lines dense with numbers: times, durations, counts, amounts, protocol and identity numbers,
// phones written in their usual groupings.
std::vector<std::string> numeric_log() {
    std::mt19937 rng(11);
    std::vector<std::string> lines;
    for (int i = 0; i < 5000; ++i) {
        switch (rng() % 6) {
            case 0:
                lines.push_back(fmt::format("[sidecar] adım {}/{} süre {} ms bayt {} kuyruk {}",
                                            rng() % 40, 40, rng() % 5000, rng() % 900000,
                                            rng() % 9));
                break;
            case 1:
                lines.push_back(fmt::format(
                    "[hbys] 2026-12-{:02} {:02}:{:02}:{:02}.{:03} protokol {} hasta {} oda {}",
                    1 + rng() % 28, rng() % 24, rng() % 60, rng() % 60, rng() % 1000,
                    20260000 + rng() % 9999, 10000000000ULL + rng() % 89999999999ULL,
                    100 + rng() % 400));
                break;
            case 2:
                lines.push_back(fmt::format("[ui] telefon 0532 {} {} {}, dahili {}",
                                            100 + rng() % 900, 10 + rng() % 90, 10 + rng() % 90,
                                            1000 + rng() % 9000));
                break;
            case 3:
                lines.push_back(fmt::format("[ledger] kayıt {} tutar {}.{:02} bakiye {}.{:02}",
                                            rng() % 100000, rng() % 1000, rng() % 100,
                                            rng() % 100000, rng() % 100));
                break;
            case 4:
                lines.push_back(fmt::format("[consultation] birim {} bekleme {} dk istek {}",
                                            1000 + rng() % 9000, rng() % 120,
                                            1000000 + rng() % 9000000));
                break;
            default:
                lines.push_back(fmt::format("[hbys] kimlik {} {} {} {} doğrulandı",
                                            100 + rng() % 900, 100 + rng() % 900, 100 + rng() % 900,
                                            10 + rng() % 90));
        }
    }
    return lines;
}

std::vector<std::string> log_of(std::int64_t kind) {
    return kind == 0 ? sample_log() : numeric_log();
}

std::size_t total_bytes(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.size();
    return n;
}

void BM_Redact(benchmark::State& state) {
    const auto lines = log_of(state.range(0));
    for (auto _ : state) {
        for (const auto& l : lines) benchmark::DoNotOptimize(nuvak::redact(l));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(lines)));
}
BENCHMARK(BM_Redact)->Arg(0)->Arg(1);

// What rules are built around: digits, '@', ':' and '=', and the first letters of the key and
// scheme words.
constexpr std::array<std::uint8_t, 256> kStarts = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : std::string_view("0123456789@:=sSpPtTaAbBjJhH")) t[c] = 1;
    return t;
}();

// The floor: each line read once, every byte looked up and copied into a new output text.
void BM_OnePassFloor(benchmark::State& state) {
    const auto lines = log_of(state.range(0));
    for (auto _ : state) {
        for (const auto& l : lines) {
            std::string out(l.size(), '\0');
            std::size_t starts = 0;
            for (std::size_t i = 0; i < l.size(); ++i) {
                const auto c = static_cast<unsigned char>(l[i]);
                starts += kStarts[c];
                out[i] = static_cast<char>(c);
            }
            benchmark::DoNotOptimize(starts);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(lines)));
}
BENCHMARK(BM_OnePassFloor)->Arg(0)->Arg(1);

}  // namespace
