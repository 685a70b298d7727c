// Polling the HBYS for the consultations of one unit, and night duty, which keeps the machine
// awake while the poll runs. Each start of polling raises the generation and spawns one poll
// task; an older task ends at its next check.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "core/runtime.hpp"
#include "services/consultation/consultation_service.hpp"

namespace nuvak {

class AppHandle;
class SecretStore;
class SidecarService;

namespace consultation {

inline constexpr std::uint64_t kDefaultIntervalSecs = 60;
inline constexpr std::uint64_t kMinIntervalSecs = 5;
// A sleep never lasts longer than this, whatever interval was asked for.
inline constexpr std::int64_t kMaxSleepSecs = 86400;

// What a poll task holds for its whole life.
struct PollDeps {
    std::shared_ptr<ConsultationService> service;
    std::shared_ptr<SidecarService> sidecar;
    std::shared_ptr<SecretStore> secrets;  // only handed on to the watchdog
    AppHandle* app = nullptr;
};

// 60 when absent, otherwise at least 5.
std::uint64_t effective_interval(std::optional<std::uint64_t> interval_secs);

// The spread: c = round-half-away(I × 0.1); I plus a uniform whole number in [−c, +c], at least 5
// and at most one day.
std::int64_t poll_sleep_seconds(std::uint64_t interval, std::mt19937_64& rng);

// The body of consultation_start_polling: fails with "HBYS URL ayarlanmamış" (nothing changes).
std::expected<void, std::string> start_polling(PollDeps deps, const std::string& hbys_url,
                                               std::string account_id, std::uint32_t birim_id,
                                               std::optional<std::uint64_t> interval_secs);
// Removes the polling configuration and gives the sleep prevention back at once (releasing
// never waits for the system). The caller then asks for a night-duty pass, which undoes a take
// that was under way.
void stop_polling(ConsultationService& service);
// Sets night duty and asks for a night-duty pass; answers at once.
void set_night_duty(std::shared_ptr<ConsultationService> service, Runtime& runtime, bool enabled);

// One night-duty pass: takes or gives back the sleep prevention so that it is held exactly while
// a polling configuration is set and night duty is on. Taking it asks the system and may block
// for the platform's time limit; a failure is logged and polling goes on. Blocking: run it
// through request_night_duty.
void apply_night_duty(ConsultationService& service);

// Runs night-duty passes on the runtime's blocking pool, one at a time, until one ran after the
// last request; answers at once.
void request_night_duty(std::shared_ptr<ConsultationService> service, Runtime& runtime);

Task<void> run_poll_loop(PollDeps deps, std::string account_id, std::uint64_t generation);
Task<void> sleep_poll_interval(ConsultationService& service, std::uint64_t interval);

}  // namespace consultation
}  // namespace nuvak
