// patient_list and run_list over a user tree of 5,000 patients (two visit records each) and 500
// runs, and over a second user's tree ten times larger, every file sealed under the user's key,
// beside a plain walk that lists the same folders and opens and decrypts the same files with a key
// fetched once. The `x_plain_walk` counter of the listing benchmarks is their time per call
// divided by the plain walk's: what reading keys, JSON parsing, record building and sorting cost
// on top of the bare I/O and cryptography. The argument is the tree's scale (1 or 10): the
// listings must grow as the walk does.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <map>

#include "bench_main.hpp"
#include "services/keys/master_key.hpp"
#include "services/storage/storage.hpp"
#include "support/storage_tree.hpp"
#include "util/fs.hpp"

namespace {

namespace fs = std::filesystem;
using nuvak::testing::StorageTree;
using Clock = std::chrono::steady_clock;

const int kPatients = static_cast<int>(nuvak::bench::sized(5000, 50));
constexpr int kVisitsPerPatient = 2;
const int kRuns = static_cast<int>(nuvak::bench::sized(500, 5));

// Patients are named as a ward's are: Turkish given names and surnames, letters outside ASCII
// included, so the index reads as a real one does.
constexpr std::array kGivenNames = {
    "Ayşe", "Mehmet",  "Fatma", "Mustafa", "Emine",  "Ahmet", "Hatice", "Ali",  "Zeynep", "Hüseyin",
    "Elif", "İbrahim", "Şule",  "Çağrı",   "Gülşen", "Ömer",  "Özlem",  "Ümit", "Yağmur", "İsmail"};
constexpr std::array kSurnames = {"Yılmaz",   "Kaya",   "Demir", "Şahin",   "Çelik",  "Yıldız",
                                  "Yıldırım", "Öztürk", "Aydın", "Özdemir", "Arslan", "Doğan",
                                  "Kılıç",    "Aslan",  "Çetin", "Kara",    "Koç",    "Kurt",
                                  "Özkan",    "Şimşek", "Güneş", "Ünal",    "Ekinci"};

std::string patient_name(int p) {
    const auto n = static_cast<std::size_t>(p);
    return fmt::format("{} {}", kGivenNames[n % kGivenNames.size()],
                       kSurnames[(n / kGivenNames.size()) % kSurnames.size()]);
}

// The user whose tree has the given scale.
StorageTree::User user_of(std::int64_t scale) {
    return fmt::format("u{}", scale);
}

void build(StorageTree& t, std::int64_t scale) {
    const auto user = user_of(scale);
    nuvak::json index = nuvak::json::object();
    for (int p = 0; p < kPatients * scale; ++p) {
        const std::string id = fmt::format("p{:06}", p);
        const std::string ts = fmt::format("2024-{:02}-{:02}", 1 + p % 12, 1 + p % 28);
        index[id] = {{"ad", patient_name(p)}, {"lastVisit", "poliklinik"}, {"lastVisitTs", ts}};
        for (int v = 0; v < kVisitsPerPatient; ++v)
            t.sealed(user, fmt::format("patients/{}/visits/r{:04}.json", id, v),
                     fmt::format(R"({{"automationId":"a","ts":"{}"}})", ts));
    }
    t.sealed(user, ".index/patients.json", index.dump());
    for (int r = 0; r < kRuns * scale; ++r)
        t.sealed(
            user, fmt::format("runs/r{:05}/run.json", r),
            fmt::format(R"({{"meta":{{"automationId":"a","category":"c","startedAt":)"
                        R"("2024-05-{:02}T10:{:02}:00Z","hastaSayisi":{}}},"patientIds":["p1"]}})",
                        1 + r % 28, r % 60, r % 40));
}

// One data root holding both users' trees, each built when first asked for; removed again when
// the program ends.
StorageTree& tree(std::int64_t scale) {
    static StorageTree tree_;
    static std::map<std::int64_t, bool> built;
    if (!built[scale]) {
        build(tree_, scale);
        built[scale] = true;
    }
    tree_.use(user_of(scale));
    return tree_;
}

std::size_t open_sealed(const fs::path& file, const nuvak::crypto::SecretBytes& key) {
    auto bytes = nuvak::util::read_file(file);
    if (!bytes) return 0;
    auto opened = nuvak::crypto::decrypt_engine_blob(
        key.span(), {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
    return opened ? opened->size() : 0;
}

template <class F>
void for_each_name(const fs::path& dir, F f) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d))
        if (std::string_view n = e->d_name; n != "." && n != "..") f(n);
    ::closedir(d);
}

// The same files and folders patient_list touches: the index, then every visits folder.
std::size_t plain_patient_walk(const fs::path& home, const nuvak::crypto::SecretBytes& key) {
    std::size_t n = open_sealed(home / ".index/patients.json", key);
    for_each_name(home / "patients", [&](std::string_view id) {
        for_each_name(home / "patients" / id / "visits",
                      [&](std::string_view name) { n += name.ends_with(".json"); });
    });
    return n;
}

// The same files run_list reads: every run folder's run.json.
std::size_t plain_run_walk(const fs::path& home, const nuvak::crypto::SecretBytes& key) {
    std::size_t n = 0;
    const fs::path runs = home / "runs";
    for_each_name(runs, [&](std::string_view r) { n += open_sealed(runs / r / "run.json", key); });
    return n;
}

template <class Walk>
double seconds_per_call(Walk walk, int calls) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(walk());
    return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

template <class Listing, class Walk>
void listing_beside_walk(benchmark::State& st, Listing listing, Walk walk) {
    const std::int64_t scale = st.range(0);
    const fs::path home = tree(scale).dir_of(user_of(scale));
    const auto key = nuvak::crypto::master_key_for(user_of(scale)).value();
    const double plain = seconds_per_call([&] { return walk(home, key); }, 3);
    auto start = Clock::now();
    const auto user = user_of(scale);
    for (auto _ : st) benchmark::DoNotOptimize(listing(user));
    const double ours = std::chrono::duration<double>(Clock::now() - start).count() /
                        static_cast<double>(st.iterations());
    st.counters["x_plain_walk"] = ours / plain;
}

template <class Walk>
void plain_walk(benchmark::State& st, Walk walk) {
    const std::int64_t scale = st.range(0);
    const fs::path home = tree(scale).dir_of(user_of(scale));
    const auto key = nuvak::crypto::master_key_for(user_of(scale)).value();
    for (auto _ : st) benchmark::DoNotOptimize(walk(home, key));
}

void BM_PatientList(benchmark::State& st) {
    listing_beside_walk(
        st, [](const auto& user) { return nuvak::storage::patient_list(user).size(); },
        plain_patient_walk);
}

void BM_RunList(benchmark::State& st) {
    listing_beside_walk(
        st, [](const auto& user) { return nuvak::storage::run_list(user).value().size(); },
        plain_run_walk);
}

void BM_PlainPatientWalk(benchmark::State& st) {
    plain_walk(st, plain_patient_walk);
}

void BM_PlainRunWalk(benchmark::State& st) {
    plain_walk(st, plain_run_walk);
}

BENCHMARK(BM_PatientList)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPatientWalk)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunList)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRunWalk)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
