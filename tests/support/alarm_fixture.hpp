// Alarm tests: a consultation store the alarms can read and mark, a clock the test sets, and a
// service built on both.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/alarms/alarm_service.hpp"
#include "util/time.hpp"

namespace nuvak::testing {

// An ordered in-memory store: records stay in insertion order, so the alarms' id lists are
// predictable.
class MemoryConsultations : public ConsultationAccess {
  public:
    std::vector<AlarmConsultation> copy_consultations() override {
        std::lock_guard l(m_);
        ++copies_;
        cv_.notify_all();
        if (failures_ > 0) {
            --failures_;
            throw std::runtime_error("store unreadable");
        }
        return records_;
    }
    // The next `n` copies fail with an exception (an evaluation that breaks half-way).
    void fail_next(int n) {
        std::lock_guard l(m_);
        failures_ = n;
    }

    // Evaluations so far (each copies the store once).
    int copies() {
        std::lock_guard l(m_);
        return copies_;
    }
    // Waits until at least `n` evaluations have read the store; false after `limit`, which only
    // bounds a failing test.
    bool wait_copies(int n, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, limit, [&] { return copies_ >= n; });
    }
    void mark_read(const std::vector<std::string>& ids) override {
        std::lock_guard l(m_);
        for (auto& r : records_)
            if (std::find(ids.begin(), ids.end(), r.id) != ids.end()) r.notification_read = true;
    }

    void put(AlarmConsultation c) {
        std::lock_guard l(m_);
        for (auto& r : records_)
            if (r.id == c.id) {
                r = std::move(c);
                return;
            }
        records_.push_back(std::move(c));
    }
    void set(std::vector<AlarmConsultation> all) {
        std::lock_guard l(m_);
        records_ = std::move(all);
    }
    std::vector<AlarmConsultation> all() {
        std::lock_guard l(m_);
        return records_;
    }
    bool is_read(const std::string& id) {
        std::lock_guard l(m_);
        for (const auto& r : records_)
            if (r.id == id) return r.notification_read;
        return false;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<AlarmConsultation> records_;
    int copies_ = 0;
    int failures_ = 0;
};

// Wall-clock time the test sets; the local minute of the day is set apart from it, so schedules
// do not depend on the machine's zone.
class ManualClock {
  public:
    util::SysTime now() const {
        std::lock_guard l(m_);
        return now_;
    }
    void set(util::SysTime t) {
        std::lock_guard l(m_);
        now_ = t;
    }
    void advance(std::chrono::nanoseconds d) {
        std::lock_guard l(m_);
        now_ += d;
    }
    void set_minute(int m) {
        std::lock_guard l(m_);
        minute_ = m;
    }
    int minute() const {
        std::lock_guard l(m_);
        return minute_;
    }

    AlarmClock clock() {
        return {[this] { return now(); }, [this](util::SysTime) { return minute(); }};
    }

  private:
    mutable std::mutex m_;
    util::SysTime now_{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} +
                       std::chrono::hours(9)};
    int minute_ = 9 * 60;
};

inline AlarmConsultation pending(std::string id, util::SysTime received,
                                 std::string department = "Acil", bool urgent = false) {
    return {std::move(id), received, std::move(department), urgent, true, false};
}

inline Condition max_wait(ConditionOp op, double minutes) {
    return {.type = ConditionType::MaxWait, .op = op, .minutes = minutes};
}
inline Condition accumulation(ConditionOp op, std::uint32_t count) {
    return {.type = ConditionType::Accumulation, .op = op, .count = count};
}
inline Condition department(ConditionOp op, std::vector<std::string> names) {
    return {.type = ConditionType::Department, .op = op, .names = std::move(names)};
}
inline Condition priority(ConditionOp op, std::vector<std::string> names) {
    return {.type = ConditionType::Priority, .op = op, .names = std::move(names)};
}

inline Rule rule(std::string id, std::vector<Condition> conditions, bool overlay = true) {
    Rule r;
    r.name = "Kural " + id;
    r.id = std::move(id);
    r.conditions = std::move(conditions);
    r.show_overlay = overlay;
    return r;
}

struct AlarmRig {
    std::shared_ptr<MemoryConsultations> store = std::make_shared<MemoryConsultations>();
    ManualClock clock;
    std::shared_ptr<AlarmService> svc;

    explicit AlarmRig(std::vector<Rule> rules = {}) {
        svc = std::make_shared<AlarmService>(store, AlarmRules{std::move(rules)}, clock.clock());
    }
    void set_rules(std::vector<Rule> rules) { svc->replace_rules(AlarmRules{std::move(rules)}); }
    util::SysTime now() const { return clock.now(); }
    AlarmInstant now_at() const { return AlarmInstant::from(clock.now()); }
};

}  // namespace nuvak::testing
