#include "services/consultation/consultation_service.hpp"

namespace nuvak {

std::optional<PollingConfig> ConsultationService::polling() {
    std::lock_guard l(polling_mutex_);
    return polling_;
}

void ConsultationService::set_polling(std::optional<PollingConfig> config) {
    std::lock_guard l(polling_mutex_);
    polling_ = std::move(config);
}

bool ConsultationService::consultation_watch_active() {
    {
        std::lock_guard l(polling_mutex_);
        if (polling_) return true;
    }
    return night_duty.load(std::memory_order_relaxed);
}

void ConsultationService::begin_automation_run() {
    running_automations.fetch_add(1, std::memory_order_seq_cst);
}

void ConsultationService::end_automation_run() {
    decrement_unless_zero(running_automations);
}

bool ConsultationService::automation_running() const {
    return running_automations.load(std::memory_order_acquire) > 0;
}

void decrement_unless_zero(std::atomic<std::uint64_t>& counter) {
    auto value = counter.load(std::memory_order_acquire);
    while (value > 0 && !counter.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel,
                                                       std::memory_order_acquire)) {
    }
}

}  // namespace nuvak
