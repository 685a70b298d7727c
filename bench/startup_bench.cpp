// The first answer of a start: the headless runner started in a home whose data folder holds
// 50,000 patient folders (five doctors of 10,000 patients, each with a note), against the same
// runner started in a home with an empty data folder. Each iteration starts the program, sends
// the sign-in screen's first question (cloud_get_last_user) and stops the clock at its answer;
// the program's end is not timed. Nothing at start may walk the doctors' trees before the first
// answer, so the two must stay close whatever the data holds.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_main.hpp"

namespace {
// The runner built beside this program.
std::string invoke_beside_me() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "nuvak-invoke")
        .string();
}
}  // namespace

#define NUVAK_INVOKE_PATH invoke_beside_me()
#include "support/invoke_process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int kDoctors = 5;
const int kPatients = static_cast<int>(nuvak::bench::sized(50000, 50));

// A home of its own for each kind of start, laid out once.
struct Home {
    nuvak::testing::ScratchDir dir;
    explicit Home(int patients) {
        const fs::path users = dir.path() / ".local/share/nuvak/data/users";
        fs::create_directories(users);
        for (int p = 0; p < patients; ++p) {
            const fs::path folder = users / fmt::format("hekim-{}", p % kDoctors) / "patients" /
                                    fmt::format("hasta-{:06}", p);
            fs::create_directories(folder);
            std::ofstream(folder / "notes.md")
                << "Hasta şikâyeti: göğüs ağrısı, nefes darlığı. Kontrol: iki hafta sonra; "
                   "EKG ve troponin istendi.\n";
        }
    }
};

Home& home_with(int patients) {
    static Home empty(0);
    static Home full(kPatients);
    return patients == 0 ? empty : full;
}

void first_answer(benchmark::State& state, int patients) {
    Home& home = home_with(patients);
    for (auto _ : state) {
        const auto start = Clock::now();
        nuvak::testing::InvokeProcess app(home.dir.path());
        auto answer = app.call("cloud_get_last_user");
        const auto took = Clock::now() - start;
        if (answer.value("ok", false) != true) {
            state.SkipWithError(("cloud_get_last_user: " + answer.dump()).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        app.close_input();
        if (app.wait_exit() != 0) {
            state.SkipWithError("the runner did not end cleanly");
            break;
        }
    }
}

void BM_FirstAnswer(benchmark::State& state) {
    first_answer(state, kPatients);
}
void BM_FirstAnswerEmpty(benchmark::State& state) {
    first_answer(state, 0);
}

}  // namespace

BENCHMARK(BM_FirstAnswer)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstAnswerEmpty)->UseManualTime()->Unit(benchmark::kMillisecond);
