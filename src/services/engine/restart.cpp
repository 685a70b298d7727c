#include "services/engine/restart.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/app_handle.hpp"
#include "core/events.hpp"
#include "core/log.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::sidecar";

bool is_true(const json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool is_false(const json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && !it->get<bool>();
}

bool is_text(const json& object, std::string_view key, std::string_view text) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

// The engine's answer to the status question says a run is going on.
bool reports_busy(const json& status) {
    if (!status.is_object()) return false;
    if (is_true(status, "inFlight")) return true;
    auto current = status.find("current");
    return current != status.end() && current->is_object() && is_text(*current, "state", "running");
}

bool deferred(RestartDecision decision) {
    return decision == RestartDecision::RestartAfterRun ||
           decision == RestartDecision::RestartWhenOffDuty;
}

}  // namespace

namespace restart {
std::chrono::milliseconds respawn_pause(unsigned failures) {
    auto pause = kRespawnFirstPause;
    for (unsigned i = 1; i < failures && pause < kRespawnMaxPause; ++i) pause *= 2;
    return std::min(pause, kRespawnMaxPause);
}
}  // namespace restart

std::vector<std::string> pending_package_changes(SidecarService& svc) {
    return svc.pending_packages();
}

std::string_view restart_decision_name(RestartDecision decision) {
    switch (decision) {
        case RestartDecision::Nothing:
            return "Nothing";
        case RestartDecision::RestartNow:
            return "RestartNow";
        case RestartDecision::RestartAfterRun:
            return "RestartAfterRun";
        case RestartDecision::RestartWhenOffDuty:
            return "RestartWhenOffDuty";
    }
    return "Nothing";
}

Task<RestartDecision> notify_package_changed(std::string automation_id,
                                             std::shared_ptr<SidecarService> svc,
                                             std::shared_ptr<DutyWatch> consultation) {
    std::string type = "automation.packageChanged";
    std::optional<ordered_json> payload = ordered_json{{"automationId", automation_id}};
    std::optional<std::chrono::milliseconds> timeout = restart::kQuestionTimeout;
    auto reply = co_await send_engine_request(svc, std::move(type), std::move(payload), timeout);
    if (!reply) {
        log::warn(kLog, "paket değişimi sorulamadı: {}", format_sidecar_error(reply.error()));
        co_return RestartDecision::Nothing;
    }
    const bool watch_active = consultation && consultation->consultation_watch_active();
    const json& r = *reply;
    // Every condition must hold exactly as written: a text "true" or a kind with a trailing
    // space is not a yes, and a reply that does not say whether a session is open is no answer.
    if (!r.is_object() || !is_true(r, "restartNeeded") ||
        !is_text(r, "sessionKind", "desktop-app") ||
        !(is_true(r, "hbysSessionOpen") || is_false(r, "hbysSessionOpen")))
        co_return RestartDecision::Nothing;
    // The doctor on duty keeps the engine: the change waits until the session closes and the
    // watch stops, as it waits for a run.
    if (is_true(r, "hbysSessionOpen") || watch_active)
        co_return RestartDecision::RestartWhenOffDuty;
    co_return is_true(r, "running") ? RestartDecision::RestartAfterRun
                                    : RestartDecision::RestartNow;
}

Task<std::expected<RestartOutcome, SidecarError>> restart_engine(
    std::shared_ptr<SidecarService> svc) {
    const auto epoch = svc->restart_epoch();
    // Waits while an automation run's request or another restart holds restarts.
    auto guard = co_await svc->hold_restarts();
    if (svc->restart_epoch() != epoch) co_return RestartOutcome::Superseded;

    {
        std::string type = "automation.status";
        std::optional<ordered_json> payload;
        std::optional<std::chrono::milliseconds> timeout = restart::kQuestionTimeout;
        auto status =
            co_await send_engine_request(svc, std::move(type), std::move(payload), timeout);
        // A status question that fails counts as idle.
        if (status && reports_busy(*status)) co_return RestartOutcome::EngineBusy;
    }

    std::optional<SpawnConfig> config = svc->spawn_config();
    if (!config) co_return std::unexpected(SidecarError::not_running());

    if (config->app) config->app->emit(event::kSidecarRestarting, nullptr);
    // No longer ready from here on. The input is closed (the engine reads its end and exits); an
    // engine still running after the grace is killed with its whole process group, its browser
    // children included.
    co_await stop_engine(svc, "eski engine kapanmadı, sonlandırılıyor");

    // Every package on disk now is read by the new engine.
    const auto applied = pending_package_changes(*svc);
    if (auto spawned = co_await spawn_engine(svc, *config); !spawned) {
        svc->set_respawn_failed(true);
        co_return std::unexpected(spawned.error());
    }
    svc->set_respawn_failed(false);
    svc->forget_pending_packages(applied);

    auto ex = co_await asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + restart::kReadyLimit;
    while (!svc->is_ready()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            log::warn(kLog, "yeni engine {} içinde hazır olmadı",
                      fmt::format("{}s", restart::kReadyLimit.count() / 1000));
            break;
        }
        asio::steady_timer poll(ex, restart::kReadyPoll);
        co_await poll.async_wait(asio::use_awaitable);
    }
    log::info(kLog, "engine yeniden başlatıldı");
    svc->count_restart();
    co_return RestartOutcome::Restarted;
}

Task<void> run_deferred_restart(std::string automation_id, std::shared_ptr<SidecarService> svc,
                                std::shared_ptr<DutyWatch> consultation) {
    // The flag is cleared on every way out, an exception included.
    struct ClearFlag {
        SidecarService* svc;
        ~ClearFlag() { svc->end_deferred_restart(); }
    } clear{svc.get()};
    auto ex = co_await asio::this_coro::executor;
    unsigned failures = 0;  // respawns that failed in a row
    for (;;) {
        asio::steady_timer pause(
            ex, failures == 0 ? restart::kDeferredInterval : restart::respawn_pause(failures));
        co_await pause.async_wait(asio::use_awaitable);
        // A stopped engine cannot be asked: it is started again as it was.
        if (!svc->respawn_failed()) {
            auto decision = co_await notify_package_changed(automation_id, svc, consultation);
            if (decision == RestartDecision::Nothing) {
                log::info(kLog, "ertelenmiş yeniden başlatma bırakıldı: koşullar artık tutmuyor");
                svc->forget_pending_packages(svc->pending_packages());
                co_return;
            }
            if (deferred(decision)) continue;
        }
        auto outcome = co_await restart_engine(svc);
        if (!outcome) {
            log::error(kLog, "ertelenmiş yeniden başlatma başarısız: {}",
                       format_sidecar_error(outcome.error()));
            if (!svc->respawn_failed() || ++failures >= restart::kRespawnAttempts) {
                if (failures > 0)
                    log::error(kLog, "engine {} denemede başlatılamadı, vazgeçildi", failures);
                co_return;
            }
            continue;
        }
        failures = 0;
        if (*outcome != RestartOutcome::EngineBusy) co_return;
    }
}

void schedule_deferred_restart(asio::any_io_executor ex, std::string automation_id,
                               std::shared_ptr<SidecarService> svc,
                               std::shared_ptr<DutyWatch> consultation) {
    // One pending task at a time; a later id is not remembered.
    if (!svc->claim_deferred_restart()) return;
    asio::co_spawn(ex, run_deferred_restart(std::move(automation_id), svc, std::move(consultation)),
                   [svc](std::exception_ptr e) {
                       if (!e) return;
                       try {
                           std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                           log::error(kLog, "ertelenmiş yeniden başlatma başarısız: {}", ex.what());
                       } catch (...) {
                           log::error(kLog, "ertelenmiş yeniden başlatma başarısız");
                       }
                   });
}

Task<std::string> handle_package_change(std::string automation_id,
                                        std::shared_ptr<SidecarService> svc,
                                        std::shared_ptr<DutyWatch> consultation) {
    // An engine that has not reported ready is asked nothing.
    if (!svc->is_ready()) co_return "none";
    auto decision = co_await notify_package_changed(automation_id, svc, consultation);
    log::info(kLog, "paket değişti: {} → {}", automation_id, restart_decision_name(decision));
    auto ex = co_await asio::this_coro::executor;
    if (decision == RestartDecision::Nothing) co_return "none";
    if (deferred(decision)) {
        svc->keep_pending_package(automation_id);
        schedule_deferred_restart(ex, std::move(automation_id), svc, std::move(consultation));
        co_return "deferred";
    }
    svc->keep_pending_package(automation_id);
    auto outcome = co_await restart_engine(svc);
    if (!outcome) {
        log::error(kLog, "yeniden başlatma başarısız: {}", format_sidecar_error(outcome.error()));
        // The engine is stopped: the deferred task starts it again after a pause.
        if (svc->respawn_failed())
            schedule_deferred_restart(ex, std::move(automation_id), svc, std::move(consultation));
        co_return "failed";
    }
    if (*outcome == RestartOutcome::EngineBusy) {
        schedule_deferred_restart(ex, std::move(automation_id), svc, std::move(consultation));
        co_return "deferred";
    }
    // Superseded: the engine that replaced the old one was started after this change.
    svc->forget_pending_packages({automation_id});
    co_return "restarted";
}

}  // namespace nuvak
