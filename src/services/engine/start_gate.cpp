#include "services/engine/start_gate.hpp"

#include <utility>

namespace nuvak {

void EngineStartGate::hold(Start start) {
    std::lock_guard l(mutex_);
    if (phase_ == Phase::Starting || phase_ == Phase::Closed) return;
    start_ = std::move(start);
    phase_ = start_ ? Phase::Held : Phase::Idle;
}

void EngineStartGate::open() {
    Start start;
    {
        std::lock_guard l(mutex_);
        if (phase_ != Phase::Held) return;
        phase_ = Phase::Starting;
        start = std::exchange(start_, nullptr);
    }
    run(std::move(start));
}

bool EngineStartGate::after_start(std::function<void()> then) {
    Start start;
    {
        std::lock_guard l(mutex_);
        if (phase_ != Phase::Held && phase_ != Phase::Starting) return false;
        waiting_.push_back(std::move(then));
        if (phase_ == Phase::Held) {
            phase_ = Phase::Starting;
            start = std::exchange(start_, nullptr);
        }
    }
    if (start) run(std::move(start));
    return true;
}

void EngineStartGate::close() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard l(mutex_);
        phase_ = Phase::Closed;
        start_ = nullptr;
        waiting.swap(waiting_);
    }
    for (auto& then : waiting) then();
}

void EngineStartGate::run(Start start) {
    // No lock is held while the start runs: a start that ends at once calls ended() from here.
    start([this] { ended(); });
}

void EngineStartGate::ended() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard l(mutex_);
        if (phase_ == Phase::Starting) phase_ = Phase::Idle;
        waiting.swap(waiting_);
    }
    // Each goes on as a request made now: an engine started finds it; none fails it.
    for (auto& then : waiting) then();
}

}  // namespace nuvak
