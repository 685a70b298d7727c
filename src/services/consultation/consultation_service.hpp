// The consultation watch's one shared object. For now it carries what the automation runs and
// the engine restart rely on: the running-automation counter that makes the poll wait while a run
// is open, and whether the watch is on (a poll configured or night duty switched on).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace nuvak {

// What the running poll was started with.
struct PollingConfig {
    std::string account_id;
    std::string base_url;
    std::uint64_t interval_secs = 0;
    std::uint32_t birim_id = 0;
};

class ConsultationService {
  public:
    // Automation runs whose engine request is open. Raised with a sequentially consistent add
    // before a run waits for the engine; lowered only through end_automation_run.
    std::atomic<std::uint64_t> running_automations{0};
    std::atomic<bool> night_duty{false};

    // The poll's configuration; none while no poll runs.
    std::optional<PollingConfig> polling();
    void set_polling(std::optional<PollingConfig> config);

    // A poll is configured or night duty is on: the engine is then not restarted for a package
    // change, so the watch never loses its HBYS session.
    bool consultation_watch_active();

    // Counter of automation runs.
    void begin_automation_run();
    void end_automation_run();
    // What the poll asks before each fetch: it waits while this is true.
    bool automation_running() const;

  private:
    std::mutex polling_mutex_;  // held only to copy or replace polling_
    std::optional<PollingConfig> polling_;
};

// Lowers `counter` by one unless it reads zero, with a compare-and-swap loop: a plain read and
// subtract could race another decrement and wrap the counter to 2^64-1, which would keep the
// poll waiting for ever.
void decrement_unless_zero(std::atomic<std::uint64_t>& counter);

}  // namespace nuvak
