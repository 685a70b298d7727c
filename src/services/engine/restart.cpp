#include "services/engine/restart.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/app_handle.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "services/engine/sidecar_restarts.hpp"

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
    return restarts_of(svc).pending_packages();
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

namespace {

// Why the engine's answer could not be had. NotRunning: no engine runs to be asked (a stopped
// engine reads every package when it starts again). Failed: it was asked and gave no usable
// answer (no reply in time, a closed channel, an error reply, an answer that cannot be read):
// that is no "no", the change is kept and the engine asked again.
enum class NoAnswer { NotRunning, Failed };

// The engine's answer to "automation.packageChanged", or why it could not be had.
Task<std::expected<RestartDecision, NoAnswer>> ask_package_changed(
    std::string automation_id, std::shared_ptr<SidecarService> svc,
    std::shared_ptr<DutyWatch> consultation) {
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "automation.packageChanged";
    std::optional<ordered_json> payload = ordered_json{{"automationId", automation_id}};
    std::optional<std::chrono::milliseconds> timeout = restart::kQuestionTimeout;
    auto reply = co_await send_engine_request(svc, std::move(type), std::move(payload), timeout);
    if (!reply) {
        log::warn(kLog, "paket değişimi sorulamadı: {}", format_sidecar_error(reply.error()));
        co_return std::unexpected(reply.error().kind == SidecarError::Kind::NotRunning
                                      ? NoAnswer::NotRunning
                                      : NoAnswer::Failed);
    }
    const bool watch_active = consultation && consultation->consultation_watch_active();
    const json& r = *reply;
    // Every member must be of its type exactly: a text "true" is no yes and no no, and a yes that
    // does not say whether a session is open cannot be acted on. Such an answer is unreadable.
    auto session_open = r.is_object() ? r.find("hbysSessionOpen") : r.end();
    auto kind = r.is_object() ? r.find("sessionKind") : r.end();
    const bool readable =
        r.is_object() && (is_false(r, "restartNeeded") ||
                          (is_true(r, "restartNeeded") && kind != r.end() && kind->is_string() &&
                           session_open != r.end() && session_open->is_boolean()));
    if (!readable) {
        log::warn(kLog, "paket değişimi sorulamadı: yanıt okunamadı");
        co_return std::unexpected(NoAnswer::Failed);
    }
    // No restart, or one the engine's session kind does not take (a kind with a trailing space is
    // another kind).
    if (!is_true(r, "restartNeeded") || !is_text(r, "sessionKind", "desktop-app"))
        co_return RestartDecision::Nothing;
    // The doctor on duty keeps the engine: the change waits until the session closes and the
    // watch stops, as it waits for a run.
    if (is_true(r, "hbysSessionOpen") || watch_active)
        co_return RestartDecision::RestartWhenOffDuty;
    co_return is_true(r, "running") ? RestartDecision::RestartAfterRun
                                    : RestartDecision::RestartNow;
}

}  // namespace

Task<RestartDecision> notify_package_changed(std::string automation_id,
                                             std::shared_ptr<SidecarService> svc,
                                             std::shared_ptr<DutyWatch> consultation) {
    auto decision = co_await ask_package_changed(std::move(automation_id), std::move(svc),
                                                 std::move(consultation));
    co_return decision.value_or(RestartDecision::Nothing);
}

Task<std::expected<RestartOutcome, SidecarError>> restart_engine(
    std::shared_ptr<SidecarService> svc) {
    // WORKAROUND(gcc12-coroutine): a named argument; a temporary handed to a coroutine is
    // destroyed twice by this compiler.
    std::optional<DutyCheck> none;
    co_return co_await restart_engine(std::move(svc), std::move(none));
}

Task<std::expected<RestartOutcome, SidecarError>> restart_engine(
    std::shared_ptr<SidecarService> svc, std::optional<DutyCheck> duty) {
    auto& book = restarts_of(*svc);
    const auto epoch = book.restart_epoch();
    // Waits while an automation run's request or another restart holds restarts.
    auto guard = co_await svc->hold_restarts();
    if (book.restart_epoch() != epoch) co_return RestartOutcome::Superseded;

    // A session may have opened, or the watch started, while this restart waited for the hold.
    if (duty) {
        auto again = co_await ask_package_changed(duty->automation_id, svc, duty->consultation);
        if (!again || *again == RestartDecision::RestartWhenOffDuty)
            co_return RestartOutcome::OnDuty;
        if (*again == RestartDecision::Nothing) co_return RestartOutcome::NotNeeded;
    }

    {
        // WORKAROUND(gcc12-coroutine): named values, no temporaries.
        std::string type = "automation.status";
        std::optional<ordered_json> payload;
        std::optional<std::chrono::milliseconds> timeout = restart::kQuestionTimeout;
        auto status =
            co_await send_engine_request(svc, std::move(type), std::move(payload), timeout);
        // A status question that fails counts as idle.
        if (status && reports_busy(*status)) co_return RestartOutcome::EngineBusy;
    }

    std::optional<SpawnConfig> config = book.spawn_config();
    if (!config) co_return std::unexpected(SidecarError::not_running());

    // An engine that ended (or whose respawn failed) was announced when it went down: one
    // announcement per engine that goes.
    if (config->app && !book.respawn_failed())
        config->app->emit(event::kSidecarRestarting, nullptr);
    // No longer ready from here on. The input is closed (the engine reads its end and exits); an
    // engine still running after the grace is killed with its whole process group, its browser
    // children included.
    co_await stop_engine(svc, "eski engine kapanmadı, sonlandırılıyor");

    // Every package on disk now is read by the new engine.
    const auto applied = pending_package_changes(*svc);
    if (auto spawned = co_await spawn_engine(svc, *config); !spawned) {
        book.set_respawn_failed(true);
        co_return std::unexpected(spawned.error());
    }
    book.set_respawn_failed(false);
    book.forget_pending_packages(applied);

    auto ex = co_await asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + restart::kReadyLimit;
    // A new engine that ends before it is ready is not waited for: the exit watch has it.
    while (!svc->is_ready() && !svc->has_exited()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            log::warn(kLog, "yeni engine {} içinde hazır olmadı",
                      fmt::format("{}s", restart::kReadyLimit.count() / 1000));
            break;
        }
        asio::steady_timer poll(ex, restart::kReadyPoll);
        co_await poll.async_wait(asio::use_awaitable);
    }
    log::info(kLog, "engine yeniden başlatıldı");
    book.count_restart();
    co_return RestartOutcome::Restarted;
}

Task<void> run_deferred_restart(std::string automation_id, std::shared_ptr<SidecarService> svc,
                                std::shared_ptr<DutyWatch> consultation) {
    // The flag is cleared on every way out, an exception included.
    auto& book = restarts_of(*svc);
    struct ClearFlag {
        SidecarRestarts* book;
        ~ClearFlag() { book->end_deferred_restart(); }
    } clear{&book};
    auto ex = co_await asio::this_coro::executor;
    unsigned failures = 0;      // respawns that failed in a row
    unsigned not_answered = 0;  // questions that failed in a row
    const auto drop = [&] {
        log::info(kLog, "ertelenmiş yeniden başlatma bırakıldı: koşullar artık tutmuyor");
        book.forget_pending_packages(book.pending_packages());
    };
    for (;;) {
        const auto wait = failures > 0       ? restart::respawn_pause(failures)
                          : not_answered > 0 ? restart::respawn_pause(not_answered)
                                             : restart::kDeferredInterval;
        asio::steady_timer pause(ex, wait);
        co_await pause.async_wait(asio::use_awaitable);
        // A stopped engine cannot be asked: it is started again as it was.
        const bool respawn = book.respawn_failed();
        std::optional<DutyCheck> duty;
        if (!respawn) {
            // Started for an engine that ended: what is left to ask about is what is pending.
            if (automation_id.empty()) {
                auto ids = book.pending_packages();
                if (ids.empty()) co_return;
                automation_id = ids.front();
            }
            auto decision = co_await ask_package_changed(automation_id, svc, consultation);
            // No answer is not a "no": the change stays pending and the engine is asked again.
            if (!decision) {
                ++not_answered;
                continue;
            }
            not_answered = 0;
            if (*decision == RestartDecision::Nothing) {
                drop();
                co_return;
            }
            if (deferred(*decision)) continue;
            duty = DutyCheck{automation_id, consultation};
        }
        auto outcome = co_await restart_engine(svc, std::move(duty));
        if (!outcome) {
            log::error(kLog, "ertelenmiş yeniden başlatma başarısız: {}",
                       format_sidecar_error(outcome.error()));
            if (!book.respawn_failed() || ++failures >= restart::kRespawnAttempts) {
                if (failures > 0)
                    log::error(kLog, "engine {} denemede başlatılamadı, vazgeçildi", failures);
                co_return;
            }
            continue;
        }
        // The new engine ended again before it was ready: that counts as a failed respawn.
        if (*outcome == RestartOutcome::Restarted && book.respawn_failed()) {
            if (++failures >= restart::kRespawnAttempts) {
                log::error(kLog, "engine {} denemede başlatılamadı, vazgeçildi", failures);
                co_return;
            }
            continue;
        }
        failures = 0;
        switch (*outcome) {
            case RestartOutcome::Restarted:
            case RestartOutcome::Superseded:
                co_return;
            case RestartOutcome::NotNeeded:
                drop();
                co_return;
            case RestartOutcome::EngineBusy:
            case RestartOutcome::OnDuty:
                break;
        }
    }
}

void schedule_deferred_restart(asio::any_io_executor ex, std::string automation_id,
                               std::shared_ptr<SidecarService> svc,
                               std::shared_ptr<DutyWatch> consultation) {
    // One pending task at a time; a later id is not remembered.
    if (!restarts_of(*svc).claim_deferred_restart()) return;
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

void watch_engine_exit(asio::any_io_executor ex, std::shared_ptr<SidecarService> svc,
                       std::shared_ptr<DutyWatch> consultation) {
    std::weak_ptr<SidecarService> weak = svc;
    svc->on_output_end([ex, weak, consultation] {
        auto svc = weak.lock();
        if (!svc) return;
        // An engine that was stopped left its slot before its input closed; the end of an older
        // engine's output says nothing of the current one.
        if (!svc->has_exited() || !svc->child()) return;
        log::error(kLog, "engine kendiliğinden kapandı; yeniden başlatılacak");
        auto& book = restarts_of(*svc);
        book.clear_ready();
        book.set_respawn_failed(true);
        if (auto config = book.spawn_config(); config && config->app)
            config->app->emit(event::kSidecarRestarting, nullptr);
        schedule_deferred_restart(ex, {}, std::move(svc), consultation);
    });
}

Task<std::string> handle_package_change(std::string automation_id,
                                        std::shared_ptr<SidecarService> svc,
                                        std::shared_ptr<DutyWatch> consultation) {
    // An engine that has not reported ready is asked nothing.
    if (!svc->is_ready()) co_return "none";
    auto& book = restarts_of(*svc);
    auto asked = co_await ask_package_changed(automation_id, svc, consultation);
    auto ex = co_await asio::this_coro::executor;
    if (!asked && asked.error() == NoAnswer::Failed) {
        // The question failed: the change is kept and the engine asked again, as the deferred
        // task does with a question that fails.
        log::info(kLog, "paket değişti: {} → yanıt yok, yeniden sorulacak", automation_id);
        book.keep_pending_package(automation_id);
        schedule_deferred_restart(ex, std::move(automation_id), svc, std::move(consultation));
        co_return "deferred";
    }
    const auto decision = asked.value_or(RestartDecision::Nothing);
    log::info(kLog, "paket değişti: {} → {}", automation_id, restart_decision_name(decision));
    if (decision == RestartDecision::Nothing) co_return "none";
    book.keep_pending_package(automation_id);
    if (deferred(decision)) {
        schedule_deferred_restart(ex, std::move(automation_id), svc, std::move(consultation));
        co_return "deferred";
    }
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::optional<DutyCheck> duty = DutyCheck{automation_id, consultation};
    auto outcome = co_await restart_engine(svc, std::move(duty));
    if (!outcome) {
        log::error(kLog, "yeniden başlatma başarısız: {}", format_sidecar_error(outcome.error()));
        // The engine is stopped: the deferred task starts it again after a pause.
        if (book.respawn_failed())
            schedule_deferred_restart(ex, std::move(automation_id), svc, std::move(consultation));
        co_return "failed";
    }
    switch (*outcome) {
        case RestartOutcome::EngineBusy:
        case RestartOutcome::OnDuty:
            schedule_deferred_restart(ex, std::move(automation_id), svc, std::move(consultation));
            co_return "deferred";
        case RestartOutcome::NotNeeded:
            book.forget_pending_packages({automation_id});
            co_return "none";
        case RestartOutcome::Restarted:
        case RestartOutcome::Superseded:
            break;
    }
    // Superseded: the engine that replaced the old one was started after this change.
    book.forget_pending_packages({automation_id});
    co_return "restarted";
}

}  // namespace nuvak
