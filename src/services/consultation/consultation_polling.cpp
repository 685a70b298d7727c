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

}  // namespace nuvak::consultation

namespace nuvak {

using namespace consultation;

Task<std::exception_ptr> ConsultationService::wait_between_polls(
    std::shared_ptr<ConsultationService> self, std::uint64_t interval) {
    try {
        co_await self->sleep_poll_interval(interval);
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

Task<void> ConsultationService::sleep_poll_interval(std::uint64_t interval) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const auto secs = poll_sleep_seconds(interval, rng);
    co_await sleeper_(std::chrono::seconds(secs));
}

bool ConsultationService::night_duty_wanted() {
    const bool polling_set = lock_recovering(polling_)->has_value();
    return polling_set && night_duty_.load(std::memory_order_relaxed);
}

void ConsultationService::release_sleep_prevention() {
    std::optional<SleepAssertion> taken;
    {
        auto held = lock_recovering(sleep_assertion_);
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
Task<void> ConsultationService::night_duty_passes(std::shared_ptr<ConsultationService> self,
                                                  Runtime& runtime) {
    for (;;) {
        auto pass = [self] {
            try {
                self->apply_night_duty();
            } catch (const std::exception& e) {
                log::warn(kLogTarget,
                          "[consultation] sistem uyku engelleme başlatılamadı, polling sürüyor: {}",
                          e.what());
            }
        };
        // WORKAROUND(gcc12-coroutine): named values, no temporaries.
        co_await runtime.blocking(std::move(pass));
        std::lock_guard l(self->night_duty_pass_mutex_);
        if (!self->night_duty_pass_again_) {
            self->night_duty_pass_running_ = false;
            co_return;
        }
        self->night_duty_pass_again_ = false;
    }
}

void ConsultationService::apply_night_duty() {
    if (!night_duty_wanted()) {
        release_sleep_prevention();
        return;
    }
    if (lock_recovering(sleep_assertion_)->has_value()) return;

    // Taken with no lock held: the system may take its time to answer.
    auto request = night_duty_request();
    std::vector<platform::PowerAssertions::Handle> handles;
    std::string failure;
    for (auto type : {platform::kPreventUserIdleSystemSleep, platform::kPreventSystemSleep}) {
        std::expected<platform::PowerAssertions::Handle, std::string> h =
            std::unexpected(std::string("no power management"));
        if (power_) h = power_->create(type, request.reason);
        if (!h) {
            failure = h.error();
            break;
        }
        handles.push_back(*h);
    }
    if (!failure.empty()) {
        for (auto h : handles) power_->release(h);
        log::warn(kLogTarget,
                  "[consultation] sistem uyku engelleme başlatılamadı, polling sürüyor: {}",
                  failure);
        return;
    }
    SleepAssertion taken(std::move(request), power_, std::move(handles));
    // Polling may have stopped, or night duty gone off, while the system answered: then it is
    // given back unused. A change that slips in after this check asked for a pass of its own,
    // which gives it back.
    if (!night_duty_wanted()) return;  // `taken` is released as it goes
    auto held = lock_recovering(sleep_assertion_);
    if (held->has_value()) return;
    held->emplace(std::move(taken));
    log::info(kLogTarget, "[consultation] sistem uyku engelleme aktif (nöbet modu)");
}

void ConsultationService::request_night_duty(Runtime& runtime) {
    {
        std::lock_guard l(night_duty_pass_mutex_);
        if (night_duty_pass_running_) {
            night_duty_pass_again_ = true;
            return;
        }
        night_duty_pass_running_ = true;
    }
    runtime.spawn(night_duty_passes(shared_from_this(), runtime), "night duty");
}

std::expected<void, std::string> ConsultationService::start_polling(
    Links links, const std::string& hbys_url, std::string account_id, std::uint32_t birim_id,
    std::optional<std::uint64_t> interval_secs) {
    if (util::trim(hbys_url).empty()) return std::unexpected(std::string(text::kNoHbysUrl));
    if (!links.scope) links.scope = doctor::scope_of(links.doctor);
    if (!serve(links.doctor, links.scope, links.app->runtime()))
        return std::unexpected(std::string(doctor::kDoctorChanged));
    {
        auto polling = lock_recovering(polling_);
        *polling = PollingConfig{account_id, hbys_url, effective_interval(interval_secs), birim_id};
    }
    const auto generation = generation_.fetch_add(1, std::memory_order_seq_cst) + 1;
    AppHandle* app = links.app;
    request_night_duty(app->runtime());
    app->runtime().spawn(
        run_poll_loop(shared_from_this(), std::move(links), std::move(account_id), generation),
        "consultation poll");
    return {};
}

void ConsultationService::stop_polling(Runtime& runtime) {
    lock_recovering(polling_)->reset();
    release_sleep_prevention();
    // A take that was still waiting for the system when polling stopped is given back by it.
    request_night_duty(runtime);
}

void ConsultationService::set_night_duty(Runtime& runtime, bool enabled) {
    night_duty_.store(enabled, std::memory_order_relaxed);
    request_night_duty(runtime);
}

void ConsultationService::end_watch(Runtime& runtime) {
    lock_recovering(polling_)->reset();
    generation_.fetch_add(1, std::memory_order_seq_cst);
    {
        auto l = reauth_->lock();
        // A re-login still on its way keeps its mark until it ends; only the count and the
        // back-off of the doctor who left go.
        const bool running = l->in_progress;
        *l = ReauthState{};
        l->in_progress = running;
    }
    clear();
    release_sleep_prevention();
    request_night_duty(runtime);
}

// `interval` is set before anything else is done, so the wait after a failed cycle is the
// configured one.
Task<bool> ConsultationService::poll_cycle(const Links& links, const std::string& account_id,
                                           std::uint64_t generation, bool& unreachable_reported,
                                           std::uint64_t& interval) {
    AppHandle& app = *links.app;
    std::string url;
    std::uint32_t unit = 0;
    // The watch is its doctor's: it ends with their scope, whatever the change has reached yet,
    // and tells the windows only within it.
    const auto& scope = links.scope;
    if (scope->ended()) co_return false;
    auto tell = [&](std::string_view name, const ordered_json& payload) {
        (void)scope->while_live([&] { emit_json_event(app, name, payload); });
    };
    {
        auto polling = lock_recovering(polling_);
        if (!polling->has_value() || (*polling)->account_id != account_id ||
            generation_.load(std::memory_order_acquire) != generation)
            co_return false;
        url = (*polling)->base_url;
        interval = (*polling)->interval_secs;
        unit = (*polling)->birim_id;
    }

    if (links.sidecar && links.sidecar->running_automations().count() > 0) {
        tell(event::kConsultationPollDeferred,
             {{"reason", "automation_running"}, {"at", event_time()}});
        co_return true;
    }

    auto merged =
        co_await fetch_and_merge(*this, links.sidecar, app, links.doctor, account_id, url, unit);
    if (!merged) {
        if (const auto* bad = std::get_if<ParseFailure>(&merged.error())) {
            log::warn(kLogTarget, "[consultation] parse error: {} — payload şekli: {}", bad->error,
                      bad->shape);
            tell(event::kConsultationPollError, {{"message", bad->error}});
            co_return true;
        }
        const SidecarError& e = std::get<SidecarError>(merged.error());
        if (e.kind == SidecarError::Kind::Remote && e.code == kSessionLost) {
            // The hospital ends its sessions on its own clock: no fault of ours. Whether a
            // re-login is tried is the watchdog's to say.
            log::info(kLogTarget,
                      "[consultation] HBYS session lost (CORE-00012) — oturum hastane tarafından "
                      "sonlandırıldı");
            tell(event::kSessionAuthLost, {{"reason", e.message}, {"at", event_time()}});
            WatchdogDeps w{reauth_,      links.sidecar, links.secrets, &app,
                           links.doctor, links.scope,   steady_now_};
            app.runtime().spawn(run_reauth_watchdog(std::move(w), account_id, url, e.message),
                                "re-login watchdog");
        } else if (e.kind == SidecarError::Kind::Remote && e.code == kUnreachable) {
            if (!unreachable_reported) {
                unreachable_reported = true;
                log::warn(kLogTarget, "[consultation] HBYS unreachable — ağ bağlantısı koptu");
                tell(event::kSessionConnectionLost,
                     {{"accountId", account_id}, {"reason", e.message}, {"at", event_time()}});
            }
            tell(event::kConsultationPollError, {{"message", e.message}});
        } else {
            const auto display = format_sidecar_error(e);
            log::warn(kLogTarget, "[consultation] fetch error: {}", display);
            tell(event::kConsultationPollError, {{"message", display}});
        }
        co_return true;
    }
    tell(event::kConsultationPolled, {{"pendingCount", *merged}, {"at", event_time()}});
    {
        auto l = reauth_->lock();
        auto& r = *l;
        r.attempts = 0;
        r.doctors_unavailable = 0;
        r.next_allowed_at.reset();
        r.blocked = false;
    }
    if (unreachable_reported) {
        unreachable_reported = false;
        tell(event::kSessionConnectionRestored, {{"accountId", account_id}, {"at", event_time()}});
    }
    co_return true;
}

namespace {

void log_cycle_failure(std::string_view what) {
    log::error(kLogTarget,
               "[consultation] polling turu beklenmedik hatayla bitti, sonraki turla sürüyor: {}",
               what);
}

}  // namespace

Task<void> ConsultationService::run_poll_loop(std::shared_ptr<ConsultationService> self,
                                              Links links, std::string account_id,
                                              std::uint64_t generation) {
    bool unreachable_reported = false;
    std::uint64_t interval = kDefaultIntervalSecs;
    const auto scope = links.scope;
    for (;;) {
        // A fault in one cycle (or its wait) is logged and the watch goes on with the next one:
        // an exception must not end the poll for the rest of the night.
        try {
            if (!co_await self->poll_cycle(links, account_id, generation, unreachable_reported,
                                           interval))
                co_return;
        } catch (const std::exception& e) {
            log_cycle_failure(e.what());
        } catch (...) {
            log_cycle_failure("bilinmeyen hata");
        }
        try {
            // The wait ends with the doctor's scope: nothing of the watch outlives the change. Its
            // fault is taken as its outcome: a race waits for the first wait that ends well.
            using namespace asio::experimental::awaitable_operators;
            auto raced = co_await (wait_between_polls(self, interval) || scope->until_ended());
            if (raced.index() == 0)
                if (auto fault = std::get<0>(raced)) std::rethrow_exception(fault);
            if (scope->ended()) co_return;
        } catch (const std::exception& e) {
            log_cycle_failure(e.what());
        } catch (...) {
            log_cycle_failure("bilinmeyen hata");
        }
    }
}

}  // namespace nuvak
