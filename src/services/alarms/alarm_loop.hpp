// The alarm loop: every 2 seconds, for the life of the process, one evaluation of the alarm rules;
// a changed state is pushed to every window as "alarm:state".
#pragma once

#include <chrono>
#include <memory>

#include "core/runtime.hpp"

namespace nuvak {

class AppHandle;
class AlarmService;

inline constexpr std::chrono::seconds kAlarmTick{2};

// The loop's ticks: the first at once, then every period on the grid counted from the first.
// Missed ticks are skipped, not made up: a late tick fires as soon as it can and the next one
// falls on the first grid point after it, so a stall never turns into a burst.
class TickGrid {
  public:
    using Clock = std::chrono::steady_clock;

    TickGrid(Clock::time_point first, Clock::duration period) : deadline_(first), period_(period) {}

    // When the next tick is due.
    Clock::time_point deadline() const { return deadline_; }

    // The tick due at deadline() fired at `now` (not earlier than the deadline).
    void fired(Clock::time_point now) {
        const auto late = now > deadline_ ? now - deadline_ : Clock::duration::zero();
        deadline_ += period_ * (late / period_ + 1);
    }

  private:
    Clock::time_point deadline_;
    Clock::duration period_;
};

// The loop task. It never ends by itself; stopping the runtime ends it between two ticks.
Task<void> run_alarm_loop(AppHandle& app, std::shared_ptr<AlarmService> alarms);

// Starts the loop on the app's runtime (the setup hook's alarm task).
void spawn_alarm_loop(AppHandle& app, std::shared_ptr<AlarmService> alarms);

}  // namespace nuvak
