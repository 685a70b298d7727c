// The alarm service: the current user's rules and the alarm state, the evaluation of the rules
// against the consultation store, and the state changes the alarm commands make.
//
// Locks. Each of the rules, the state and the consultation store has its own lock, held only to
// copy data in or out and never while another of them is taken. One evaluation lock is taken
// before any of them and held over a whole read-compute-write cycle: by every evaluation, by the
// state-changing commands and by the reload for a new storage user. Without it a loop tick that
// copied the state before a snooze and wrote after it would silently drop the snooze, and the
// alarm would ring again.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/doctor.hpp"
#include "core/doctor_scope.hpp"
#include "services/alarms/alarm_rules.hpp"
#include "services/alarms/alarm_state.hpp"
#include "util/time.hpp"

namespace nuvak {

inline constexpr std::string_view kAlarmLog = "nuvak_lib::services::alarms";

// The names the program ends with when a critical section of the rules or the state lock fails.
inline constexpr std::string_view kRulesLock = "alarm rules mutex";
inline constexpr std::string_view kStateLock = "alarm state mutex";

// Logs the broken lock's name and ends the program: the data behind it may be half-changed.
[[noreturn]] void lock_broken(std::string_view name) noexcept;

// The program's lock convention: an exception escaping a critical section ends the program with
// the lock's name instead of leaving the data half-changed behind a lock that others go on using.
template <class F>
auto with_alarm_lock(std::mutex& m, std::string_view name, F&& f) noexcept {
    std::lock_guard guard(m);
    try {
        return f();
    } catch (...) {
        lock_broken(name);
    }
}

// What an alarm reads of one stored consultation.
struct AlarmConsultation {
    std::string id;
    util::SysTime received_at;
    std::string department;
    bool urgent = false;  // priority "urgent"; "normal" otherwise
    bool pending = false;
    bool notification_read = false;
};

// The alarms' view of the consultation store: the store's records copied out under its lock, and
// the read mark that a dismissal sets.
class ConsultationAccess {
  public:
    virtual ~ConsultationAccess() = default;
    // Every stored consultation, in the order the store yields them.
    virtual std::vector<AlarmConsultation> copy_consultations() = 0;
    // Sets the read mark on every stored consultation with one of these ids; others are skipped.
    virtual void mark_read(const std::vector<std::string>& ids) = 0;
};

// Where an evaluation takes "now" and the local minute of the day of an instant (in the zone of
// TZ, else the system's).
struct AlarmClock {
    std::function<util::SysTime()> now;
    std::function<int(util::SysTime)> local_minute;
};
AlarmClock system_alarm_clock();

// Proof that the caller holds the service's evaluation lock.
class EvaluationLock {
  public:
    explicit EvaluationLock(std::mutex& m) : lock_(m) {}

  private:
    std::unique_lock<std::mutex> lock_;
};

class AlarmService {
  public:
    // `consultations` may be empty: then there is nothing to ring for and nothing to mark.
    AlarmService(std::shared_ptr<ConsultationAccess> consultations, AlarmRules rules,
                 AlarmClock clock = system_alarm_clock());

    EvaluationLock lock_evaluation() { return EvaluationLock(eval_mutex_); }

    AlarmRules rules() const;
    void replace_rules(AlarmRules rules);
    AlarmState state() const;
    void replace_state(AlarmState state);

    std::vector<AlarmConsultation> copy_consultations() const;
    void mark_read(const std::vector<std::string>& ids) const;
    const AlarmClock& clock() const { return clock_; }

    // The end of the turn the rules belong to: no rule and no alarm. Waits for no evaluation.
    void forget_turn();
    // Keeps the registration of the rules in place with their doctor's scope; the one before
    // it (a turn whose rules were replaced) is taken back.
    void keep_turn(std::optional<doctor::Scope::Enlisted> enlisted);

  private:
    std::mutex turn_mutex_;  // held only to swap the registration
    std::optional<doctor::Scope::Enlisted> turn_;
    std::shared_ptr<ConsultationAccess> consultations_;
    AlarmClock clock_;
    std::mutex eval_mutex_;  // taken first, see above
    mutable std::mutex rules_mutex_;
    AlarmRules rules_;
    mutable std::mutex state_mutex_;
    AlarmState state_;
};

// --- Evaluation -----------------------------------------------------------------------------

// One evaluation: rebuilds the active alarms and drops expired snoozes; writes the state and
// answers true when it changed, answers false and writes nothing otherwise. Emits nothing.
bool evaluate_alarms(AlarmService& svc);
bool evaluate_alarms(AlarmService& svc, const EvaluationLock& held);

// A copy of the stored state.
AlarmState snapshot_alarm_state(const AlarmService& svc);

// "H:M" (further ":…" parts ignored) as a minute of the day; nothing when invalid. Each part is a
// signed 32-bit decimal (optional sign, digits only); valid times are 0..23 and 0..59.
std::optional<int> parse_hhmm(std::string_view text);

// Whether the schedule admits a local minute of the day (0..1439). A time that cannot be read
// admits every minute rather than silencing the rule.
bool schedule_matches(const Schedule& schedule, int minute_of_day);

bool compare_op(ConditionOp op, double measured, double limit);

// Whether every accumulation condition admits the count (true when there is none).
bool accumulation_holds(const std::vector<Condition>& conditions, std::size_t count);

// Whether the consultation meets every maxWait, department and priority condition of the rule.
bool consultation_matches_rule(const Rule& rule, const AlarmConsultation& c, util::SysTime now);

// The consultations of `active` that match the rule, in their order.
std::vector<const AlarmConsultation*> matching_consultations(
    const std::vector<AlarmConsultation>& active, const Rule& rule, util::SysTime now);

// --- State changes (the alarm commands) -----------------------------------------------------
// Each takes the evaluation lock, changes the state, re-evaluates and answers the state.

void mark_consultations_read(const AlarmService& svc, const std::vector<std::string>& ids);

AlarmState dismiss_alarm(AlarmService& svc, std::string_view rule_id);
AlarmState dismiss_all_alarms(AlarmService& svc);
// Fails (state untouched) when the snooze end cannot be computed.
std::expected<AlarmState, std::string> snooze_alarm(AlarmService& svc, std::string_view rule_id,
                                                    std::int64_t minutes);
AlarmState cancel_alarm_snooze(AlarmService& svc, std::string_view rule_id);

// Saves the rules into `user`'s folder and then replaces them in memory; the state is left for
// the next tick. The operating system's error text when the file cannot be written (memory
// unchanged).
std::optional<std::string> set_alarm_rules(AlarmService& svc, const storage::UserId& user,
                                           AlarmRules rules);

// After a storage-user switch: the rules of `turn`'s doctor in place of the old ones, and no
// alarm at all. The rules and alarms are that turn's: its end clears them, before the next turn
// begins.
void reload_alarms_for(const std::shared_ptr<AlarmService>& svc, const doctor::Binding& turn);

// The snooze failure for a `minutes` whose end cannot be computed.
inline constexpr std::string_view kSnoozeOutOfRange = "Erteleme süresi aralık dışında: {} dakika";

}  // namespace nuvak
