// The consultation watch's one shared object: the consultation store, the running poll's
// configuration and generation, night duty with its sleep prevention, and the re-login
// watchdog's bookkeeping, behind the face its callers use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/doctor.hpp"
#include "core/doctor_scope.hpp"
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

// Held in a shared_ptr: polling and night duty hand their tasks a share of it. Callers use the
// face below; the state is the watch's own.
class ConsultationService : public DutyWatch,
                            public std::enable_shared_from_this<ConsultationService> {
  public:
    // Waits between polls; tests give one that records the durations.
    using Sleeper = std::function<Task<void>(std::chrono::seconds)>;
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

    // What polling reaches besides the service: the engine, the keychain (handed on to the
    // re-login watchdog), the application's events and runtime, and the doctor whose watch it
    // is (the binding the command took): every fetch and re-login of the poll is theirs. The
    // scope of that doctor's turn is carried with it: taken once when the call arrived (by
    // start_polling when the caller gave none), the poll registers with it, races it and tells
    // the windows within it without looking it up again.
    struct Links {
        std::shared_ptr<SidecarService> sidecar;
        std::shared_ptr<SecretStore> secrets;
        AppHandle* app = nullptr;
        doctor::Binding doctor;
        std::shared_ptr<doctor::Scope> scope;
    };

    explicit ConsultationService(std::shared_ptr<platform::PowerAssertions> power =
                                     platform::make_system_power_assertions());

    // ---- the face the commands and other rooms use; each takes the locks it needs ----

    // The stored records as the windows see them, in the order they first arrived.
    std::vector<consultation::ConsultationView> snapshot();
    // Calls `read` with the stored records, in the order they first arrived, under the store's
    // lock: for a reader that copies only what it needs (the alarms). `read` must not call back
    // into the service.
    void read_records(
        const std::function<void(const consultation::ConsultationStore::Records&)>& read);
    // Sets the doctor's read mark; false when no record has the id.
    bool mark_read(std::string_view id, bool read);
    // Marks every stored record of these ids read, under one lock; unknown ids are passed over.
    void mark_read(const std::vector<std::string>& ids);
    // Empties the store, remembered read marks included.
    void clear();
    std::size_t pending_count();
    // Merges one fetched list at steady_now(); see ConsultationStore::merge.
    std::size_t merge(const std::vector<consultation::Consultation>& fetched);

    // The watch is the doctor's whose work last filled it (a poll they started, a fetch they
    // asked for): it registers with the scope of that doctor's turn, whose end ends it
    // (end_watch). False, and nothing registered, when that scope has ended.
    bool serve(const doctor::Binding& doctor, Runtime& runtime);
    bool serve(const doctor::Binding& doctor, const std::shared_ptr<doctor::Scope>& scope,
               Runtime& runtime);

    // Starts (or restarts) polling for the doctor of `links`; fails with "HBYS URL ayarlanmamış"
    // and changes nothing when the address is blank, and with doctor::kDoctorChanged when that
    // doctor's scope has ended.
    std::expected<void, std::string> start_polling(Links links, const std::string& hbys_url,
                                                   std::string account_id, std::uint32_t birim_id,
                                                   std::optional<std::uint64_t> interval_secs);
    // Ends polling and gives the sleep prevention back; answers at once.
    void stop_polling(Runtime& runtime);
    // Sets night duty; the sleep prevention follows off the caller's thread.
    void set_night_duty(Runtime& runtime, bool enabled);
    // The doctor whose watch this was has left (the end of their scope runs it): polling stops
    // and with it night duty's sleep prevention, the re-login bookkeeping starts over, and the
    // store and its read marks are emptied; a fetch still on its way merges only within that
    // scope, so it is dropped when it comes back. Night duty itself is the window's setting,
    // which the window turns off for the next doctor. Answers at once.
    void end_watch(Runtime& runtime);
    // One fetch now, outside the poll's rhythm, for `asked_for` (bound when the command
    // arrived): the number of pending records it holds, or the failure's text.
    Task<std::expected<std::uint64_t, std::string>> fetch_now(
        std::shared_ptr<SidecarService> sidecar, AppHandle& app, doctor::Binding asked_for,
        std::string hbys_url, std::string account_id, std::uint32_t birim_id);

    bool consultation_watch_active() override;

  private:
    friend struct ConsultationServiceTestAccess;  // the test tree's window on the state below

    // ---- polling and night duty (consultation_polling.cpp) ----

    // One task per start of polling; it ends at the first check after a newer start or a stop.
    static Task<void> run_poll_loop(std::shared_ptr<ConsultationService> self, Links links,
                                    std::string account_id, std::uint64_t generation);
    // One cycle up to its wait: false when the task is to end.
    Task<bool> poll_cycle(const Links& links, const std::string& account_id,
                          std::uint64_t generation, bool& unreachable_reported,
                          std::uint64_t& interval);
    Task<void> sleep_poll_interval(std::uint64_t interval);
    // The same wait with its fault as its outcome, for a race (which waits for the first wait
    // that ends well).
    static Task<std::exception_ptr> wait_between_polls(std::shared_ptr<ConsultationService> self,
                                                       std::uint64_t interval);

    // Whether the sleep prevention is wanted: a polling configuration is set and night duty on.
    bool night_duty_wanted();
    // Gives the sleep prevention back at once, if it is held.
    void release_sleep_prevention();
    // One night-duty pass: takes or gives back the sleep prevention so that it is held exactly
    // while night_duty_wanted(). Taking it asks the system and may block for the platform's time
    // limit; a failure is logged and polling goes on. Blocking: run it through
    // request_night_duty.
    void apply_night_duty();
    // Runs night-duty passes on the runtime's blocking pool, one at a time, until one ran after
    // the last request; answers at once.
    void request_night_duty(Runtime& runtime);
    static Task<void> night_duty_passes(std::shared_ptr<ConsultationService> self,
                                        Runtime& runtime);

    // Locks: `store_`, `polling_` and `sleep_assertion_` are RecoveringMutexes taken one at a
    // time and never across an await; `reauth_` is a plain mutex, also never held across an await
    // or while another lock of the service is held. None of them is held while the system is
    // asked for the sleep prevention. `night_duty_pass_mutex_` guards only the two flags beside
    // it.
    std::shared_ptr<Guarded<consultation::ReauthState>> reauth_ =
        std::make_shared<Guarded<consultation::ReauthState>>();
    consultation::RecoveringMutex<consultation::ConsultationStore> store_;
    consultation::RecoveringMutex<std::optional<consultation::PollingConfig>> polling_;
    consultation::RecoveringMutex<std::optional<consultation::SleepAssertion>> sleep_assertion_;
    std::atomic<std::uint64_t> generation_{0};
    // The registration with the scope of the doctor the watch serves, and that doctor's turn.
    // `serve_mutex_` guards only these two and is never held while a stop runs.
    std::mutex serve_mutex_;
    std::optional<std::uint64_t> served_turn_;
    doctor::Scope::Enlisted served_;
    std::atomic<bool> night_duty_{false};

    // The passes that bring the sleep prevention in line with polling and night duty run one at
    // a time off the command lane; a request made while one runs gets one more pass after it.
    std::mutex night_duty_pass_mutex_;
    bool night_duty_pass_running_ = false;
    bool night_duty_pass_again_ = false;

    std::shared_ptr<platform::PowerAssertions> power_;
    Sleeper sleeper_;  // default: a timer on the calling task's executor
    SteadyNow steady_now_ = [] { return std::chrono::steady_clock::now(); };
};

namespace consultation {

using ::nuvak::ConsultationService;

// consultation_fetch_now: the number of pending records in this fetch.
Task<std::expected<std::uint64_t, std::string>> fetch_now(
    std::shared_ptr<ConsultationService> service, std::shared_ptr<SidecarService> sidecar,
    AppHandle& app, doctor::Binding asked_for, std::string hbys_url, std::string account_id,
    std::uint32_t birim_id);

}  // namespace consultation
}  // namespace nuvak
