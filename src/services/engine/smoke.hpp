// The engine self-test behind `--smoke`: finds the engine beside the executable, asks the desktop
// agent (when there is one) for a hello, starts the engine and expects engine.ready and a pong.
// Runs without the application: no log, window or shared state.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>

namespace nuvak {

struct SmokeOptions {
    std::optional<std::filesystem::path> executable;  // default: the running executable
    std::filesystem::path log_path = "/tmp/nuvak-smoke.log";
    std::chrono::milliseconds deadline{30000};
    std::chrono::milliseconds agent_deadline{15000};
};

// The smoke log never grows beyond this size.
inline constexpr std::size_t kSmokeLogLimit = std::size_t{1} << 20;

// 0 when the engine works, 1 otherwise.
int run_smoke_test();
int run_smoke_test(const SmokeOptions& options);

}  // namespace nuvak
