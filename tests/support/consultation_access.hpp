// The tests' window on the consultation service's own state, for the states its face does not
// give: a lock left by a failed holder, a polling configuration or night-duty flag without a poll
// behind it, the pause between polls and the monotonic clock, and the night-duty passes' end.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

#include "services/consultation/consultation_service.hpp"

namespace nuvak {

struct ConsultationServiceTestAccess {
    static auto& store(ConsultationService& s) { return s.store_; }
    static auto& polling(ConsultationService& s) { return s.polling_; }
    static auto& sleep_assertion(ConsultationService& s) { return s.sleep_assertion_; }
    static std::uint64_t generation(ConsultationService& s) { return s.generation_.load(); }
    // The flag alone: no night-duty pass is asked for.
    static void set_night_duty_flag(ConsultationService& s, bool on) { s.night_duty_.store(on); }
    // Set before polling starts.
    static void set_sleeper(ConsultationService& s, ConsultationService::Sleeper sleeper) {
        s.sleeper_ = std::move(sleeper);
    }
    static void set_steady_now(ConsultationService& s, ConsultationService::SteadyNow now) {
        s.steady_now_ = std::move(now);
    }
    static bool night_duty_pass_running(ConsultationService& s) {
        std::lock_guard l(s.night_duty_pass_mutex_);
        return s.night_duty_pass_running_;
    }
};

}  // namespace nuvak
