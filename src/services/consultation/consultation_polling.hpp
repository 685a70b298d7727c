// Polling the HBYS for the consultations of one unit, and night duty, which keeps the machine
// awake while the poll runs (ConsultationService's start_polling, stop_polling and
// set_night_duty). Each start of polling raises the generation and spawns one poll task; an
// older task ends at its next check. Here: the rhythm of the poll.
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

namespace consultation {

inline constexpr std::uint64_t kDefaultIntervalSecs = 60;
inline constexpr std::uint64_t kMinIntervalSecs = 5;
// A sleep never lasts longer than this, whatever interval was asked for.
inline constexpr std::int64_t kMaxSleepSecs = 86400;

// 60 when absent, otherwise at least 5.
std::uint64_t effective_interval(std::optional<std::uint64_t> interval_secs);

// The spread: c = round-half-away(I × 0.1); I plus a uniform whole number in [−c, +c], at least 5
// and at most one day.
std::int64_t poll_sleep_seconds(std::uint64_t interval, std::mt19937_64& rng);

}  // namespace consultation
}  // namespace nuvak
