/*
 * Keeps the open-run count in one atomic: a Mark holding a counter raises it when built and lowers
 * it when destroyed.
 */
#include "services/engine/running_automations.hpp"

#include <utility>

namespace nuvak {

RunningAutomations::Mark::Mark(std::shared_ptr<RunningAutomations> counter)
    : counter_(std::move(counter)) {
    if (counter_) counter_->started();
}

RunningAutomations::Mark::~Mark() {
    if (counter_) counter_->finished();
}

void RunningAutomations::started() {
    count_.fetch_add(1, std::memory_order_acq_rel);
}

void RunningAutomations::finished() {
    auto n = count_.load(std::memory_order_acquire);
    // Lowers only from above zero; a failed exchange reloads n with the current value and tries
    // again.
    while (n > 0 && !count_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
    }
}

}  // namespace nuvak
