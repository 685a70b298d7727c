#include "services/alarms/alarm_loop.hpp"

#include <boost/asio/steady_timer.hpp>

#include "core/app_handle.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "services/alarms/alarm_service.hpp"

namespace nuvak {

Task<void> run_alarm_loop(AppHandle& app, std::shared_ptr<AlarmService> alarms) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    TickGrid grid(TickGrid::Clock::now(), kAlarmTick);
    for (;;) {
        timer.expires_at(grid.deadline());
        co_await timer.async_wait(asio::use_awaitable);
        grid.fired(TickGrid::Clock::now());
        // One failed evaluation must not silence the alarms for the rest of the night: it is
        // logged and the next tick evaluates again.
        bool changed = false;
        try {
            changed = evaluate_alarms(*alarms);
        } catch (const std::exception& e) {
            log::error(kAlarmLog,
                       "[alarms] alarm değerlendirmesi başarısız, sonraki adımda "
                       "yeniden denenecek: {}",
                       e.what());
        } catch (...) {
            log::error(
                kAlarmLog,
                "[alarms] alarm değerlendirmesi başarısız, sonraki adımda yeniden denenecek");
        }
        if (!changed) continue;
        try {
            app.emit(event::kAlarmState, snapshot_alarm_state(*alarms).to_json());
        } catch (...) {
            // The state is written; a lost event is not repeated, the next change is.
        }
    }
}

void spawn_alarm_loop(AppHandle& app, std::shared_ptr<AlarmService> alarms) {
    if (!alarms) return;
    app.runtime().spawn(run_alarm_loop(app, std::move(alarms)), "alarm loop");
}

}  // namespace nuvak
