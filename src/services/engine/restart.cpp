#include "services/engine/restart.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/app_handle.hpp"
#include "app/log.hpp"
#include "services/consultation/consultation_service.hpp"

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

bool engine_ready(SidecarService& svc) {
    std::lock_guard l(svc.ready->mutex);
    return svc.ready->value;
}

}  // namespace

std::string_view restart_decision_name(RestartDecision decision) {
    switch (decision) {
        case RestartDecision::Nothing:
            return "Nothing";
        case RestartDecision::RestartNow:
            return "RestartNow";
        case RestartDecision::RestartAfterRun:
            return "RestartAfterRun";
    }
    return "Nothing";
}

Task<RestartDecision> notify_package_changed(std::string automation_id,
                                             std::shared_ptr<SidecarService> svc,
                                             std::shared_ptr<ConsultationService> consultation) {
    std::string type = "automation.packageChanged";
    std::optional<json> payload = json{{"automationId", automation_id}};
    std::optional<std::chrono::milliseconds> timeout = restart::kQuestionTimeout;
    auto reply = co_await send_engine_request(svc, std::move(type), std::move(payload), timeout);
    if (!reply) {
        log::warn(kLog, "paket değişimi sorulamadı: {}", format_sidecar_error(reply.error()));
        co_return RestartDecision::Nothing;
    }
    const bool watch_active = consultation && consultation->consultation_watch_active();
    const json& r = *reply;
    // Every condition must hold exactly as written: a text "true" or a kind with a trailing
    // space is not a yes.
    if (!r.is_object() || !is_true(r, "restartNeeded") ||
        !is_text(r, "sessionKind", "desktop-app") || !is_false(r, "hbysSessionOpen") ||
        watch_active)
        co_return RestartDecision::Nothing;
    co_return is_true(r, "running") ? RestartDecision::RestartAfterRun
                                    : RestartDecision::RestartNow;
}

Task<std::expected<RestartOutcome, SidecarError>> restart_engine(
    std::shared_ptr<SidecarService> svc) {
    const auto epoch = svc->restart_epoch.load();
    // Waits while an automation run's request or another restart holds the lock.
    auto guard = co_await svc->restart_lock.lock();
    if (svc->restart_epoch.load() != epoch) co_return RestartOutcome::Superseded;

    {
        std::string type = "automation.status";
        std::optional<json> payload;
        std::optional<std::chrono::milliseconds> timeout = restart::kQuestionTimeout;
        auto status =
            co_await send_engine_request(svc, std::move(type), std::move(payload), timeout);
        // A status question that fails counts as idle.
        if (status && reports_busy(*status)) co_return RestartOutcome::EngineBusy;
    }

    std::optional<SpawnConfig> config;
    {
        std::lock_guard l(svc->spawn_config->mutex);
        config = svc->spawn_config->value;
    }
    if (!config) co_return std::unexpected(SidecarError::not_running());

    if (config->app) config->app->emit("sidecar:restarting", nullptr);
    {
        std::lock_guard l(svc->ready->mutex);
        svc->ready->value = false;
    }
    // The input is closed (the engine reads its end and exits); an engine still running after
    // the grace is killed with its whole process group, its browser children included.
    co_await stop_engine(svc, "eski engine kapanmadı, sonlandırılıyor");

    if (auto spawned = co_await spawn_engine(svc, *config); !spawned)
        co_return std::unexpected(spawned.error());

    auto ex = co_await asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + restart::kReadyLimit;
    while (!engine_ready(*svc)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            log::warn(kLog, "yeni engine {} içinde hazır olmadı",
                      fmt::format("{}s", restart::kReadyLimit.count() / 1000));
            break;
        }
        asio::steady_timer poll(ex, restart::kReadyPoll);
        co_await poll.async_wait(asio::use_awaitable);
    }
    log::info(kLog, "engine yeniden başlatıldı");
    svc->restart_epoch.fetch_add(1);
    co_return RestartOutcome::Restarted;
}

Task<void> run_deferred_restart(std::string automation_id, std::shared_ptr<SidecarService> svc,
                                std::shared_ptr<ConsultationService> consultation) {
    // The flag is cleared on every way out, an exception included.
    struct ClearFlag {
        SidecarService* svc;
        ~ClearFlag() { svc->restart_deferred.store(false); }
    } clear{svc.get()};
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        asio::steady_timer pause(ex, restart::kDeferredInterval);
        co_await pause.async_wait(asio::use_awaitable);
        auto decision = co_await notify_package_changed(automation_id, svc, consultation);
        if (decision == RestartDecision::Nothing) {
            log::info(kLog, "ertelenmiş yeniden başlatma bırakıldı: koşullar artık tutmuyor");
            co_return;
        }
        if (decision == RestartDecision::RestartAfterRun) continue;
        auto outcome = co_await restart_engine(svc);
        if (!outcome) {
            log::error(kLog, "ertelenmiş yeniden başlatma başarısız: {}",
                       format_sidecar_error(outcome.error()));
            co_return;
        }
        if (*outcome != RestartOutcome::EngineBusy) co_return;
    }
}

void schedule_deferred_restart(asio::any_io_executor ex, std::string automation_id,
                               std::shared_ptr<SidecarService> svc,
                               std::shared_ptr<ConsultationService> consultation) {
    // One pending task at a time; a later id is not remembered.
    if (svc->restart_deferred.exchange(true)) return;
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
                                        std::shared_ptr<ConsultationService> consultation) {
    // An engine that has not reported ready is asked nothing.
    if (!engine_ready(*svc)) co_return "none";
    auto decision = co_await notify_package_changed(automation_id, svc, consultation);
    log::info(kLog, "paket değişti: {} → {}", automation_id, restart_decision_name(decision));
    auto ex = co_await asio::this_coro::executor;
    switch (decision) {
        case RestartDecision::Nothing:
            co_return "none";
        case RestartDecision::RestartAfterRun:
            schedule_deferred_restart(ex, std::move(automation_id), svc, std::move(consultation));
            co_return "deferred";
        case RestartDecision::RestartNow:
            break;
    }
    auto outcome = co_await restart_engine(svc);
    if (!outcome) {
        log::error(kLog, "yeniden başlatma başarısız: {}", format_sidecar_error(outcome.error()));
        co_return "failed";
    }
    if (*outcome == RestartOutcome::EngineBusy) {
        schedule_deferred_restart(ex, std::move(automation_id), svc, std::move(consultation));
        co_return "deferred";
    }
    co_return "restarted";
}

}  // namespace nuvak
