// The consultation watch's one shared object: the consultation store, the running poll's
// configuration and generation, night duty with its sleep prevention, the running-automation
// counter that makes the poll wait, and the re-login watchdog's bookkeeping.
//
// Locks: `store`, `polling` and `sleep_assertion` are RecoveringMutexes taken one at a time and
// never across an await; `reauth` is a plain mutex, also never held across an await or while
// another lock of the service is held. None of them is held while the system is asked for the
// sleep prevention. `night_duty_pass_mutex` guards only the two flags beside it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "platform/power.hpp"
#include "services/consultation/consultation_events.hpp"
#include "services/consultation/consultation_fetch.hpp"
#include "services/consultation/consultation_record.hpp"
#include "services/consultation/consultation_store.hpp"
#include "services/consultation/recovering_mutex.hpp"
#include "services/engine/duty_watch.hpp"
#include "services/engine/sidecar.hpp"

namespace nuvak {

class AppHandle;
class SecretStore;

namespace consultation {

namespace text {
inline constexpr std::string_view kNoHbysUrl = "HBYS URL ayarlanmamış";
inline constexpr std::string_view kDevToolsDisabled = "Dev tools disabled in release build";
}  // namespace text

struct PollingConfig {
    std::string account_id;
    std::string base_url;
    std::uint64_t interval_secs = 60;
    std::uint32_t birim_id = 0;
};

struct ReauthState {
    std::optional<std::chrono::steady_clock::time_point> next_allowed_at;
    std::uint32_t attempts = 0;
    std::uint32_t doctors_unavailable = 0;  // saturating
    bool in_progress = false;
    bool blocked = false;
};

// The night-duty sleep prevention while it is held: the request it was made with and the
// assertions taken. Releasing it releases each of them once.
struct SleepAssertionRequest {
    std::string reason;
    std::string app_name;
    std::string identifier;
    bool prevent_display_sleep = false;
    bool prevent_idle_system_sleep = true;
    bool prevent_system_sleep = true;
};

class SleepAssertion {
  public:
    SleepAssertion(SleepAssertionRequest request, std::shared_ptr<platform::PowerAssertions> power,
                   std::vector<platform::PowerAssertions::Handle> handles)
        : request_(std::move(request)), power_(std::move(power)), handles_(std::move(handles)) {}
    SleepAssertion(SleepAssertion&& o) noexcept
        : request_(std::move(o.request_)),
          power_(std::move(o.power_)),
          handles_(std::exchange(o.handles_, {})) {}
    SleepAssertion& operator=(SleepAssertion&&) = delete;
    ~SleepAssertion() { release(); }

    void release();
    const SleepAssertionRequest& request() const { return request_; }

  private:
    SleepAssertionRequest request_;
    std::shared_ptr<platform::PowerAssertions> power_;
    std::vector<platform::PowerAssertions::Handle> handles_;
};

// The night-duty request.
SleepAssertionRequest night_duty_request();

}  // namespace consultation

// Held in a shared_ptr: polling and night duty hand their tasks a share of it.
class ConsultationService : public DutyWatch,
                            public std::enable_shared_from_this<ConsultationService> {
  public:
    // Waits between polls; tests give one that records the durations.
    using Sleeper = std::function<Task<void>(std::chrono::seconds)>;
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

    // What polling reaches besides the service: the engine, the keychain (handed on to the
    // re-login watchdog) and the application's events and runtime.
    struct Links {
        std::shared_ptr<SidecarService> sidecar;
        std::shared_ptr<SecretStore> secrets;
        AppHandle* app = nullptr;
    };

    explicit ConsultationService(std::shared_ptr<platform::PowerAssertions> power =
                                     platform::make_system_power_assertions());

    // ---- the face the commands and other rooms use; each takes the locks it needs ----

    // The stored records as the windows see them, in the order they first arrived.
    std::vector<consultation::ConsultationView> snapshot();
    // Sets the doctor's read mark; false when no record has the id.
    bool mark_read(std::string_view id, bool read);
    // Empties the store, remembered read marks included.
    void clear();
    std::size_t pending_count();
    // Merges one fetched list at steady_now(); see ConsultationStore::merge.
    std::size_t merge(const std::vector<consultation::Consultation>& fetched);

    // Starts (or restarts) polling; fails with "HBYS URL ayarlanmamış" and changes nothing
    // when the address is blank.
    std::expected<void, std::string> start_polling(Links links, const std::string& hbys_url,
                                                   std::string account_id, std::uint32_t birim_id,
                                                   std::optional<std::uint64_t> interval_secs);
    // Ends polling and gives the sleep prevention back; answers at once.
    void stop_polling(Runtime& runtime);
    // Sets night duty; the sleep prevention follows off the caller's thread.
    void set_night_duty(Runtime& runtime, bool enabled);
    // One fetch now, outside the poll's rhythm: the number of pending records it holds, or the
    // failure's text.
    Task<std::expected<std::uint64_t, std::string>> fetch_now(
        std::shared_ptr<SidecarService> sidecar, AppHandle& app, std::string hbys_url,
        std::string account_id, std::uint32_t birim_id);

    // ---- the watch's own state: the poll, night duty and the watchdog of this folder ----

    std::shared_ptr<Guarded<consultation::ReauthState>> reauth =
        std::make_shared<Guarded<consultation::ReauthState>>();
    consultation::RecoveringMutex<consultation::ConsultationStore> store;
    consultation::RecoveringMutex<std::optional<consultation::PollingConfig>> polling;
    consultation::RecoveringMutex<std::optional<consultation::SleepAssertion>> sleep_assertion;
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> night_duty{false};

    // The passes that bring the sleep prevention in line with polling and night duty run one at
    // a time off the command lane; a request made while one runs gets one more pass after it.
    std::mutex night_duty_pass_mutex;
    bool night_duty_pass_running = false;
    bool night_duty_pass_again = false;

    std::shared_ptr<platform::PowerAssertions> power;
    Sleeper sleeper;  // default: a timer on the calling task's executor
    SteadyNow steady_now = [] { return std::chrono::steady_clock::now(); };

    bool consultation_watch_active() override;
};

namespace consultation {

using ::nuvak::ConsultationService;

// The service's merge and snapshot, as free functions.
std::size_t merge_consultations(ConsultationService& service,
                                const std::vector<Consultation>& fetched);
std::vector<ConsultationView> snapshot_consultations(ConsultationService& service);

// consultation_fetch_now: the number of pending records in this fetch.
Task<std::expected<std::uint64_t, std::string>> fetch_now(
    std::shared_ptr<ConsultationService> service, std::shared_ptr<SidecarService> sidecar,
    AppHandle& app, std::string hbys_url, std::string account_id, std::uint32_t birim_id);

}  // namespace consultation
}  // namespace nuvak
