// Waiting in a test for a state another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace nuvak::testing {

// Waits for a condition that another thread or process makes true. The limit only bounds a
// failing wait, so it is generous: a starved test machine must not fail a correct program.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace nuvak::testing
