// Alarm rules: what a rule says (when it may fire, on which consultations, how the web interface
// rings it), the strict reading of its JSON form, and the per-user file alarm-rules.json.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/storage/storage_paths.hpp"
#include "util/json.hpp"

namespace nuvak {

enum class PlayMode { Once, Periodic, Silent };

enum class ConditionOp { Gt, Gte, Lt, Lte, Eq, Neq, In, NotIn };

enum class ConditionType { MaxWait, Accumulation, Department, Priority };

// A condition holds the one value its type reads: `minutes` (maxWait), `count` (accumulation) or
// `names` (department, priority). Every operator is accepted on read; which ones have an effect
// is the evaluation's business.
struct Condition {
    ConditionType type = ConditionType::MaxWait;
    ConditionOp op = ConditionOp::Gt;
    double minutes = 0;
    std::uint32_t count = 0;
    std::vector<std::string> names;

    bool operator==(const Condition&) const = default;
};

// Local wall-clock times are kept as written ("HH:MM"); they are judged only when evaluated.
struct Schedule {
    enum class Type { Always, TimeRange, After, Before };
    Type type = Type::Always;
    std::string start;  // TimeRange, After
    std::string end;    // TimeRange, Before

    bool operator==(const Schedule&) const = default;
};

struct Rule {
    std::string id;
    std::string name;
    bool enabled = true;
    std::vector<Condition> conditions;
    std::string sound;
    std::uint8_t volume = 70;
    PlayMode play_mode = PlayMode::Once;
    float periodic_interval_sec = 3.0f;
    std::uint32_t periodic_count = 5;
    bool show_overlay = true;
    std::string color;
    Schedule schedule;

    bool operator==(const Rule&) const = default;
};

// The rule document. The order of `rules` is their priority: evaluation and the active alarms
// follow it.
struct AlarmRules {
    static constexpr std::string_view kRecordName = "AlarmRules";

    std::vector<Rule> rules;

    // The strict reading shared by the file and the command argument: keys are case-sensitive,
    // unknown keys are ignored, null is refused everywhere, integers must be JSON integers in
    // range, and any error rejects the whole document. Numbers that a 32-bit float (or a double)
    // cannot hold finitely are refused too, so that every document accepted can be written back
    // and read again.
    static std::expected<AlarmRules, std::string> from_json(const json& v);

    // Every field, defaults included, in the file's key order.
    ordered_json to_json() const;

    bool operator==(const AlarmRules&) const = default;
};

// The file's text: two-space indentation, no newline at the end.
std::string alarm_rules_text(const AlarmRules& doc);

// The text read as one strict JSON document (duplicate keys and trailing text refused).
std::expected<AlarmRules, std::string> parse_alarm_rules(std::string_view text);

// alarm-rules.json in `user`'s folder (the data root for nobody).
std::filesystem::path alarm_rules_path(const storage::UserId& user);

// `user`'s rules, or no rules when the file is missing or cannot be read. Never fails and never
// writes; an unreadable or invalid file is logged as a warning.
AlarmRules load_alarm_rules(const storage::UserId& user);

// Writes the rules to alarm_rules_path(user) (replacing the file atomically, so a crash never
// leaves a torn file that would read as "no rules"); the operating system's error text on failure.
std::optional<std::string> save_alarm_rules(const storage::UserId& user, const AlarmRules& doc);

}  // namespace nuvak
