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
#include <unordered_map>
#include <vector>

#include "core/runtime.hpp"
#include "platform/power.hpp"
#include "services/consultation/consultation_record.hpp"
#include "services/consultation/recovering_mutex.hpp"
#include "services/engine/sidecar.hpp"

namespace nuvak {

class AppHandle;
class SecretStore;

namespace consultation {

namespace text {
inline constexpr std::string_view kNoHbysUrl = "HBYS URL ayarlanmamış";
inline constexpr std::string_view kDevToolsDisabled = "Dev tools disabled in release build";
}  // namespace text

// The store keeps the order in which records first arrived, so that readers (and the alarm
// state built from them) see a stable order.
class ConsultationStore {
  public:
    const std::vector<Consultation>& records() const { return records_; }
    Consultation* find(std::string_view id);
    // The record's place in records(), if it is stored.
    std::optional<std::size_t> position(std::string_view id) const;
    Consultation& at(std::size_t position) { return records_[position]; }
    void insert(Consultation c);
    // Keeps the records for which `keep` is true, in order, compacting in place: the index moves
    // only the entries of records that changed place.
    void retain(const std::function<bool(const Consultation&)>& keep);
    // The same, asked by the place each record had before the call.
    void retain_positions(const std::function<bool(std::size_t)>& keep);
    // Empties the store, remembered read marks included.
    void clear();
    std::size_t size() const { return records_.size(); }

    // The doctor's read marks of pending requests that vanished from the HBYS's list, kept in
    // memory for a day: one empty answer after a glitch must not make every dismissed request
    // ring again when the list comes back.
    void remember_read_mark(std::string id, std::chrono::steady_clock::time_point vanished_at);
    // Whether a request that is back had been read; its remembered mark is used up.
    bool recall_read_mark(std::string_view id);
    // Drops the marks remembered for longer than kReadMarkMemory.
    void forget_read_marks_before(std::chrono::steady_clock::time_point now);

  private:
    // Looked up with a string_view without making a string of it.
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept {
            return std::hash<std::string_view>{}(id);
        }
    };
    std::vector<Consultation> records_;
    std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> index_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point, IdHash, std::equal_to<>>
        vanished_read_;
};

// How long the read mark of a vanished request is kept.
inline constexpr std::chrono::hours kReadMarkMemory{24};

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

class ConsultationService {
  public:
    // Waits between polls; tests give one that records the durations.
    using Sleeper = std::function<Task<void>(std::chrono::seconds)>;
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

    explicit ConsultationService(std::shared_ptr<platform::PowerAssertions> power =
                                     platform::make_system_power_assertions());

    std::shared_ptr<Guarded<consultation::ReauthState>> reauth =
        std::make_shared<Guarded<consultation::ReauthState>>();
    consultation::RecoveringMutex<consultation::ConsultationStore> store;
    consultation::RecoveringMutex<std::optional<consultation::PollingConfig>> polling;
    consultation::RecoveringMutex<std::optional<consultation::SleepAssertion>> sleep_assertion;
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> running_automations{0};
    std::atomic<bool> night_duty{false};

    // The passes that bring the sleep prevention in line with polling and night duty run one at
    // a time off the command lane; a request made while one runs gets one more pass after it.
    std::mutex night_duty_pass_mutex;
    bool night_duty_pass_running = false;
    bool night_duty_pass_again = false;

    std::shared_ptr<platform::PowerAssertions> power;
    Sleeper sleeper;  // default: a timer on the calling task's executor
    SteadyNow steady_now = [] { return std::chrono::steady_clock::now(); };

    bool consultation_watch_active();

    // An automation run opened or ended in the engine: the poll defers while any is open. The
    // count never goes below zero, so an unpaired end cannot make it wrap to "always running".
    void automation_started();
    void automation_finished();
};

namespace consultation {

using ::nuvak::ConsultationService;

// ---- store ----------------------------------------------------------------------------------

// Merges one fetched list and answers how many of the records it names are stored as pending
// afterwards (a list that repeats an id counts it once, as the store holds it once).
std::size_t merge_consultations(ConsultationService& service,
                                const std::vector<Consultation>& fetched);
std::vector<ConsultationView> snapshot_consultations(ConsultationService& service);
std::size_t count_pending(const std::vector<Consultation>& list);

// ---- events ---------------------------------------------------------------------------------

// Events never fail their caller: a name the shell refuses is dropped.
void emit_json_event(AppHandle& app, std::string_view name, const ordered_json& payload);
void emit_consultations_updated(AppHandle& app, const std::vector<ConsultationView>& views);
// Now, as the `at` of events ("…+00:00").
std::string event_time();

// ---- fetch ----------------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kFetchTimeout{300000};

// The consultation.fetch request: payload {accountId, baseUrl, birimId}.
Task<std::expected<ordered_json, SidecarError>> fetch_consultations(
    std::shared_ptr<SidecarService> sidecar, std::string account_id, std::string base_url,
    std::uint32_t birim_id);

struct ParseFailure {
    std::string error;  // the reader's message
    std::string shape;  // of the whole payload
};
// `payload.consultations` when the payload is an object, else null, read as a list.
std::expected<std::vector<Consultation>, ParseFailure> read_fetch_payload(const json& payload);

// consultation_fetch_now: the number of pending records in this fetch.
Task<std::expected<std::uint64_t, std::string>> fetch_now(
    std::shared_ptr<ConsultationService> service, std::shared_ptr<SidecarService> sidecar,
    AppHandle& app, std::string hbys_url, std::string account_id, std::uint32_t birim_id);

}  // namespace consultation
}  // namespace nuvak
