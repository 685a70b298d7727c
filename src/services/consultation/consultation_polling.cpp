#include "services/consultation/consultation_polling.hpp"

#include <cmath>

#include "core/app_handle.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "services/consultation/reauth_watchdog.hpp"
#include "services/engine/sidecar.hpp"
#include "util/utf8.hpp"

namespace nuvak::consultation {

namespace {

constexpr std::string_view kSessionLost = "AUTH_SESSION_LOST";
constexpr std::string_view kUnreachable = "HBYS_UNREACHABLE";

}  // namespace

std::uint64_t effective_interval(std::optional<std::uint64_t> interval_secs) {
    if (!interval_secs) return kDefaultIntervalSecs;
    return std::max(*interval_secs, kMinIntervalSecs);
}

std::int64_t poll_sleep_seconds(std::uint64_t interval, std::mt19937_64& rng) {
    // Below 0.9 × I no draw can go, so from twice the cap on every sleep is the cap; below that
    // the sums fit easily in 64 bits.
    if (interval > static_cast<std::uint64_t>(2 * kMaxSleepSecs)) return kMaxSleepSecs;
    const auto base = static_cast<std::int64_t>(interval);
    // Halves away from zero (llround), from the floating-point product as it is: 15 × 0.1 is a
    // hair above 1.5 and gives 2.
    const std::int64_t c = std::llround(static_cast<double>(interval) * 0.1);
    std::int64_t jitter = 0;
    if (c > 0) jitter = std::uniform_int_distribution<std::int64_t>(-c, c)(rng);
    return std::clamp<std::int64_t>(base + jitter, static_cast<std::int64_t>(kMinIntervalSecs),
                                    kMaxSleepSecs);
}

Task<void> sleep_poll_interval(ConsultationService& service, std::uint64_t interval) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const auto secs = poll_sleep_seconds(interval, rng);
    co_await service.sleeper(std::chrono::seconds(secs));
}

namespace {

bool night_duty_wanted(ConsultationService& service) {
    const bool polling_set = lock_recovering(service.polling)->has_value();
    return polling_set && service.night_duty.load(std::memory_order_relaxed);
}

void release_sleep_prevention(ConsultationService& service) {
    std::optional<SleepAssertion> taken;
    {
        auto held = lock_recovering(service.sleep_assertion);
        if (held->has_value()) {
            taken.emplace(std::move(**held));
            held->reset();
        }
    }
    if (taken) {
        taken.reset();  // releases every assertion it holds
        log::info(kLogTarget, "[consultation] sistem uyku engelleme bırakıldı");
    }
}

// One pass after another until no request came in during the last one.
Task<void> night_duty_passes(std::shared_ptr<ConsultationService> service, Runtime& runtime) {
    for (;;) {
        auto pass = [service] {
            try {
                apply_night_duty(*service);
            } catch (const std::exception& e) {
                log::warn(kLogTarget,
                          "[consultation] sistem uyku engelleme başlatılamadı, polling sürüyor: {}",
                          e.what());
            }
        };
        co_await runtime.blocking(std::move(pass));
        std::lock_guard l(service->night_duty_pass_mutex);
        if (!service->night_duty_pass_again) {
            service->night_duty_pass_running = false;
            co_return;
        }
        service->night_duty_pass_again = false;
    }
}

}  // namespace

void apply_night_duty(ConsultationService& service) {
    if (!night_duty_wanted(service)) {
        release_sleep_prevention(service);
        return;
    }
    if (lock_recovering(service.sleep_assertion)->has_value()) return;

    // Taken with no lock held: the system may take its time to answer.
    auto request = night_duty_request();
    std::vector<platform::PowerAssertions::Handle> handles;
    std::string failure;
    for (auto type : {platform::kPreventUserIdleSystemSleep, platform::kPreventSystemSleep}) {
        std::expected<platform::PowerAssertions::Handle, std::string> h =
            std::unexpected(std::string("no power management"));
        if (service.power) h = service.power->create(type, request.reason);
        if (!h) {
            failure = h.error();
            break;
        }
        handles.push_back(*h);
    }
    if (!failure.empty()) {
        for (auto h : handles) service.power->release(h);
        log::warn(kLogTarget,
                  "[consultation] sistem uyku engelleme başlatılamadı, polling sürüyor: {}",
                  failure);
        return;
    }
    SleepAssertion taken(std::move(request), service.power, std::move(handles));
    // Polling may have stopped, or night duty gone off, while the system answered: then it is
    // given back unused. A change that slips in after this check asked for a pass of its own,
    // which gives it back.
    if (!night_duty_wanted(service)) return;  // `taken` is released as it goes
    auto held = lock_recovering(service.sleep_assertion);
    if (held->has_value()) return;
    held->emplace(std::move(taken));
    log::info(kLogTarget, "[consultation] sistem uyku engelleme aktif (nöbet modu)");
}

void request_night_duty(std::shared_ptr<ConsultationService> service, Runtime& runtime) {
    {
        std::lock_guard l(service->night_duty_pass_mutex);
        if (service->night_duty_pass_running) {
            service->night_duty_pass_again = true;
            return;
        }
        service->night_duty_pass_running = true;
    }
    runtime.spawn(night_duty_passes(std::move(service), runtime), "night duty");
}

std::expected<void, std::string> start_polling(PollDeps deps, const std::string& hbys_url,
                                               std::string account_id, std::uint32_t birim_id,
                                               std::optional<std::uint64_t> interval_secs) {
    if (util::trim(hbys_url).empty()) return std::unexpected(std::string(text::kNoHbysUrl));
    auto& service = *deps.service;
    {
        auto polling = lock_recovering(service.polling);
        *polling = PollingConfig{account_id, hbys_url, effective_interval(interval_secs), birim_id};
    }
    const auto generation = service.generation.fetch_add(1, std::memory_order_seq_cst) + 1;
    AppHandle* app = deps.app;
    request_night_duty(deps.service, app->runtime());
    app->runtime().spawn(run_poll_loop(std::move(deps), std::move(account_id), generation),
                         "consultation poll");
    return {};
}

void stop_polling(ConsultationService& service) {
    lock_recovering(service.polling)->reset();
    release_sleep_prevention(service);
}

void set_night_duty(std::shared_ptr<ConsultationService> service, Runtime& runtime, bool enabled) {
    service->night_duty.store(enabled, std::memory_order_relaxed);
    request_night_duty(std::move(service), runtime);
}

namespace {

// One cycle up to its wait: false when the task is to end. `interval` is set before anything
// else is done, so the wait after a failed cycle is the configured one.
Task<bool> poll_cycle(const PollDeps& deps, const std::string& account_id, std::uint64_t generation,
                      bool& unreachable_reported, std::uint64_t& interval) {
    auto& service = *deps.service;
    AppHandle& app = *deps.app;
    std::string url;
    std::uint32_t unit = 0;
    {
        auto polling = lock_recovering(service.polling);
        if (!polling->has_value() || (*polling)->account_id != account_id ||
            service.generation.load(std::memory_order_acquire) != generation)
            co_return false;
        url = (*polling)->base_url;
        interval = (*polling)->interval_secs;
        unit = (*polling)->birim_id;
    }

    if (deps.sidecar && deps.sidecar->running_automations().count() > 0) {
        emit_json_event(app, event::kConsultationPollDeferred,
                        {{"reason", "automation_running"}, {"at", event_time()}});
        co_return true;
    }

    auto merged = co_await fetch_and_merge(service, deps.sidecar, app, account_id, url, unit);
    if (!merged) {
        if (const auto* bad = std::get_if<ParseFailure>(&merged.error())) {
            log::warn(kLogTarget, "[consultation] parse error: {} — payload şekli: {}", bad->error,
                      bad->shape);
            emit_json_event(app, event::kConsultationPollError, {{"message", bad->error}});
            co_return true;
        }
        const SidecarError& e = std::get<SidecarError>(merged.error());
        if (e.kind == SidecarError::Kind::Remote && e.code == kSessionLost) {
            log::warn(kLogTarget,
                      "[consultation] HBYS session lost (CORE-00012) — silent re-auth "
                      "tetikleniyor");
            emit_json_event(app, event::kSessionAuthLost,
                            {{"reason", e.message}, {"at", event_time()}});
            WatchdogDeps w{service.reauth, deps.sidecar, deps.secrets, &app, service.steady_now};
            app.runtime().spawn(run_reauth_watchdog(std::move(w), account_id, url, e.message),
                                "re-login watchdog");
        } else if (e.kind == SidecarError::Kind::Remote && e.code == kUnreachable) {
            if (!unreachable_reported) {
                unreachable_reported = true;
                log::warn(kLogTarget, "[consultation] HBYS unreachable — ağ bağlantısı koptu");
                emit_json_event(
                    app, event::kSessionConnectionLost,
                    {{"accountId", account_id}, {"reason", e.message}, {"at", event_time()}});
            }
            emit_json_event(app, event::kConsultationPollError, {{"message", e.message}});
        } else {
            const auto display = format_sidecar_error(e);
            log::warn(kLogTarget, "[consultation] fetch error: {}", display);
            emit_json_event(app, event::kConsultationPollError, {{"message", display}});
        }
        co_return true;
    }
    emit_json_event(app, event::kConsultationPolled,
                    {{"pendingCount", *merged}, {"at", event_time()}});
    {
        std::lock_guard l(service.reauth->mutex);
        auto& r = service.reauth->value;
        r.attempts = 0;
        r.doctors_unavailable = 0;
        r.next_allowed_at.reset();
        r.blocked = false;
    }
    if (unreachable_reported) {
        unreachable_reported = false;
        emit_json_event(app, event::kSessionConnectionRestored,
                        {{"accountId", account_id}, {"at", event_time()}});
    }
    co_return true;
}

void log_cycle_failure(std::string_view what) {
    log::error(kLogTarget,
               "[consultation] polling turu beklenmedik hatayla bitti, sonraki turla sürüyor: {}",
               what);
}

}  // namespace

Task<void> run_poll_loop(PollDeps deps, std::string account_id, std::uint64_t generation) {
    auto& service = *deps.service;
    bool unreachable_reported = false;
    std::uint64_t interval = kDefaultIntervalSecs;
    for (;;) {
        // A fault in one cycle (or its wait) is logged and the watch goes on with the next one:
        // an exception must not end the poll for the rest of the night.
        try {
            if (!co_await poll_cycle(deps, account_id, generation, unreachable_reported, interval))
                co_return;
        } catch (const std::exception& e) {
            log_cycle_failure(e.what());
        } catch (...) {
            log_cycle_failure("bilinmeyen hata");
        }
        try {
            co_await sleep_poll_interval(service, interval);
        } catch (const std::exception& e) {
            log_cycle_failure(e.what());
        } catch (...) {
            log_cycle_failure("bilinmeyen hata");
        }
    }
}

}  // namespace nuvak::consultation
