/*
 * Reads and writes the alarm rule document. Reading runs from parse_alarm_rules through
 * AlarmRules::from_json down to one reader per record. Each reader collects its members through
 * Fields, which keeps only the first failure, and each enclosing level prefixes that failure's
 * place with its key or list index, so the top reports one located message. Enumerations are read
 * and written through shared name tables, and writing emits every field so that an accepted
 * document reads back the same. load_alarm_rules and save_alarm_rules tie the document to the
 * per-user file.
 */
#include "services/alarms/alarm_rules.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "core/log.hpp"
#include "services/storage/storage_paths.hpp"
#include "util/fs.hpp"

namespace nuvak {

namespace {

constexpr std::string_view kLog = "nuvak_lib::services::alarms";

template <class T>
using Read = std::expected<T, std::string>;

// A reader's text and where in the document it belongs, so that the caller learns which rule and
// which field to mend: "rules[2].volume: invalid value: integer `300`, expected u8".
struct Failure {
    std::string place;  // "rules[2].volume"; empty at the value itself
    std::string reason;

    // One step further out: a member's key or a list's "[index]".
    Failure within(std::string_view step) && {
        // Example: a volume failure in the third rule first gains "volume", then "[2]" (giving
        // "[2].volume"), then "rules". An index joins without a dot, so the result is
        // "rules[2].volume".
        if (place.empty())
            place = std::string(step);
        else
            place = fmt::format("{}{}{}", step, place.starts_with('[') ? "" : ".", place);
        return std::move(*this);
    }
    std::string text() const { return place.empty() ? reason : place + ": " + reason; }
};

template <class T>
using Located = std::expected<T, Failure>;

// The two overloads let Fields::read accept readers that fail with plain text as well as readers
// that already return a located Failure.
Failure failure_of(std::string reason) {
    return Failure{{}, std::move(reason)};
}
Failure failure_of(Failure f) {
    return f;
}

// Each table's order is also the order in which an unknown-variant error lists the names.
constexpr std::array<std::pair<std::string_view, ConditionOp>, 8> kOps{{
    {"gt", ConditionOp::Gt},
    {"gte", ConditionOp::Gte},
    {"lt", ConditionOp::Lt},
    {"lte", ConditionOp::Lte},
    {"eq", ConditionOp::Eq},
    {"neq", ConditionOp::Neq},
    {"in", ConditionOp::In},
    {"notIn", ConditionOp::NotIn},
}};

constexpr std::array<std::pair<std::string_view, PlayMode>, 3> kPlayModes{{
    {"once", PlayMode::Once},
    {"periodic", PlayMode::Periodic},
    {"silent", PlayMode::Silent},
}};

constexpr std::array<std::pair<std::string_view, ConditionType>, 4> kConditionTypes{{
    {"maxWait", ConditionType::MaxWait},
    {"accumulation", ConditionType::Accumulation},
    {"department", ConditionType::Department},
    {"priority", ConditionType::Priority},
}};

constexpr std::array<std::pair<std::string_view, Schedule::Type>, 4> kScheduleTypes{{
    {"always", Schedule::Type::Always},
    {"timeRange", Schedule::Type::TimeRange},
    {"after", Schedule::Type::After},
    {"before", Schedule::Type::Before},
}};

template <class E, std::size_t N>
std::string_view name_of(const std::array<std::pair<std::string_view, E>, N>& table, E value) {
    for (const auto& [name, v] : table)
        if (v == value) return name;
    // The name is empty only when the value is missing from the table.
    return {};
}

template <class E, std::size_t N>
std::string variant_list(const std::array<std::pair<std::string_view, E>, N>& table) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        // Example for kPlayModes: `once`, `periodic` or `silent`.
        if (i) out += i + 1 == N ? " or " : ", ";
        out += fmt::format("`{}`", table[i].first);
    }
    return out;
}

// Reads an enumeration text; an unknown text names the variants it could have been.
template <class E, std::size_t N>
Read<E> read_variant(const json& v, const std::array<std::pair<std::string_view, E>, N>& table) {
    auto text = util::read_string(v);
    if (!text) return std::unexpected(text.error());
    for (const auto& [name, value] : table)
        if (name == *text) return value;
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected one of {}", *text, variant_list(table)));
}

// The members of one object, read with the document's rules: a missing required key is an error,
// and a present key is never null.
class Fields {
  public:
    // A non-object records the error at once, so every later get returns nullptr and each read
    // does nothing.
    Fields(const json& v, std::string_view what) : v_(v) {
        if (!v.is_object()) fail(failure_of(util::invalid_type(v, what)));
    }

    bool ok() const { return !error_; }
    const Failure& error() const { return *error_; }
    void fail(Failure e) {
        // Only the first failure is kept, and it is the one reported.
        if (!error_) error_ = std::move(e);
    }

    // The member, or nullptr when absent (and, for a required key, the error recorded; the
    // reader's text names the missing key).
    const json* get(std::string_view key, bool required) {
        // After any failure the remaining keys are not looked up, so a missing key is never
        // reported in place of an earlier bad value.
        if (error_) return nullptr;
        auto it = v_.find(key);
        if (it == v_.end()) {
            if (required) fail(failure_of(fmt::format("missing field `{}`", key)));
            return nullptr;
        }
        return &*it;
    }

    // Reads `key` into `out` when present; `out` keeps its default when the key is absent.
    template <class T, class F>
    void read(std::string_view key, bool required, T& out, F&& reader) {
        const json* m = get(key, required);
        if (!m) return;
        auto r = reader(*m);
        // The reader's failure is placed under this key before it is recorded.
        if (!r)
            fail(failure_of(std::move(r.error())).within(key));
        else
            out = std::move(*r);
    }

  private:
    const json& v_;
    std::optional<Failure> error_;
};

Read<std::string> read_text(const json& v) {
    return util::read_string(v);
}

Read<bool> read_flag(const json& v) {
    return util::read_bool(v);
}

Read<std::uint8_t> read_u8(const json& v) {
    auto r = util::read_u32(v);
    if (!r) {
        // An integer such as 300 or -1 is out of range and gets "invalid value"; a non-integer
        // such as a string gets the wrong-type text instead.
        if (v.is_number_integer() || v.is_number_unsigned())
            return std::unexpected(
                fmt::format("invalid value: {}, expected u8", util::describe(v)));
        return std::unexpected(util::invalid_type(v, "u8"));
    }
    if (*r > 255)
        return std::unexpected(fmt::format("invalid value: {}, expected u8", util::describe(v)));
    return static_cast<std::uint8_t>(*r);
}

// A finite number. JSON itself has no infinities, but a literal beyond the double range reads as
// one, and an infinity would be written back as null, which no reader accepts.
Read<double> read_finite(const json& v) {
    auto r = util::read_f64(v);
    if (!r) return r;
    if (!std::isfinite(*r))
        return std::unexpected(
            fmt::format("invalid value: {}, expected a finite f64", util::describe(v)));
    return r;
}

Read<float> read_f32(const json& v) {
    auto r = util::read_f64(v);
    if (!r) return std::unexpected(util::invalid_type(v, "f32"));
    const float f = static_cast<float>(*r);
    // A double can be finite and still overflow a float: 1e39 reads as a double but casts to an
    // infinite float, so it is refused.
    if (!std::isfinite(*r) || !std::isfinite(f))
        return std::unexpected(
            fmt::format("invalid value: {}, expected a finite f32", util::describe(v)));
    return f;
}

Located<Condition> read_condition(const json& v) {
    Fields f(v, "internally tagged enum Condition");
    Condition c;
    f.read("type", true, c.type, [](const json& t) { return read_variant(t, kConditionTypes); });
    f.read("op", true, c.op, [](const json& t) { return read_variant(t, kOps); });
    // The value is read according to the type just read. If reading the type failed, c.type stays
    // MaxWait, but Fields has already failed and skips the read.
    switch (c.type) {
        case ConditionType::MaxWait:
            f.read("value", true, c.minutes, read_finite);
            break;
        case ConditionType::Accumulation:
            f.read("value", true, c.count, util::read_u32);
            break;
        case ConditionType::Department:
        case ConditionType::Priority:
            f.read("value", true, c.names, util::read_string_list);
            break;
    }
    if (!f.ok()) return std::unexpected(f.error());
    return c;
}

Located<Schedule> read_schedule(const json& v) {
    Fields f(v, "internally tagged enum Schedule");
    Schedule s;
    f.read("type", true, s.type, [](const json& t) { return read_variant(t, kScheduleTypes); });
    // start and end are required only for the types that use them; for the other types they are
    // not read even when present.
    if (f.ok() && (s.type == Schedule::Type::TimeRange || s.type == Schedule::Type::After))
        f.read("start", true, s.start, read_text);
    if (f.ok() && (s.type == Schedule::Type::TimeRange || s.type == Schedule::Type::Before))
        f.read("end", true, s.end, read_text);
    if (!f.ok()) return std::unexpected(f.error());
    return s;
}

template <class T, class F>
Located<std::vector<T>> read_list(const json& v, F&& one) {
    // The first bad element ends the read, and its failure is prefixed with "[i]".
    if (!v.is_array()) return std::unexpected(failure_of(util::invalid_type(v, "a sequence")));
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        auto r = one(v[i]);
        if (!r) return std::unexpected(std::move(r.error()).within(fmt::format("[{}]", i)));
        out.push_back(std::move(*r));
    }
    return out;
}

Located<Rule> read_rule(const json& v) {
    Fields f(v, "struct Rule");
    Rule r;
    // Only id and name are required; absent optional keys leave the Rule's defaults, such as
    // volume 70.
    f.read("id", true, r.id, read_text);
    f.read("name", true, r.name, read_text);
    f.read("enabled", false, r.enabled, read_flag);
    f.read("conditions", false, r.conditions,
           [](const json& c) { return read_list<Condition>(c, read_condition); });
    f.read("sound", false, r.sound, read_text);
    f.read("volume", false, r.volume, read_u8);
    f.read("playMode", false, r.play_mode,
           [](const json& m) { return read_variant(m, kPlayModes); });
    f.read("periodicIntervalSec", false, r.periodic_interval_sec, read_f32);
    f.read("periodicCount", false, r.periodic_count, util::read_u32);
    f.read("showOverlay", false, r.show_overlay, read_flag);
    f.read("color", false, r.color, read_text);
    f.read("schedule", false, r.schedule, read_schedule);
    if (!f.ok()) return std::unexpected(f.error());
    return r;
}

// A 32-bit float as the double whose shortest text is the float's shortest text (0.1f is written
// 0.1, not 0.10000000149011612).
double shortest_double(float f) {
    std::array<char, 64> buf{};
    // One byte is held back for the terminator written below; if formatting fails, the plain
    // widening is used.
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size() - 1, f);
    if (ec != std::errc{}) return static_cast<double>(f);
    *end = '\0';
    return std::strtod(buf.data(), nullptr);
}

ordered_json condition_json(const Condition& c) {
    ordered_json o;
    for (const auto& [name, t] : kConditionTypes)
        if (t == c.type) o["type"] = name;
    o["op"] = name_of(kOps, c.op);
    // Only the value field for the condition's type is written, mirroring read_condition.
    switch (c.type) {
        case ConditionType::MaxWait:
            // Held as a float in the document so that integral values keep their ".0".
            o["value"] = static_cast<double>(c.minutes);
            break;
        case ConditionType::Accumulation:
            o["value"] = c.count;
            break;
        case ConditionType::Department:
        case ConditionType::Priority:
            o["value"] = c.names;
            break;
    }
    return o;
}

ordered_json schedule_json(const Schedule& s) {
    ordered_json o;
    o["type"] = name_of(kScheduleTypes, s.type);
    // start and end appear only for the types that read_schedule reads them for, so the written
    // form reads back unchanged.
    if (s.type == Schedule::Type::TimeRange || s.type == Schedule::Type::After)
        o["start"] = s.start;
    if (s.type == Schedule::Type::TimeRange || s.type == Schedule::Type::Before) o["end"] = s.end;
    return o;
}

// Every field is written, defaults included; ordered_json keeps insertion order, which is the
// file's key order.
ordered_json rule_json(const Rule& r) {
    ordered_json o;
    o["id"] = r.id;
    o["name"] = r.name;
    o["enabled"] = r.enabled;
    ordered_json conditions = ordered_json::array();
    for (const auto& c : r.conditions) conditions.push_back(condition_json(c));
    o["conditions"] = std::move(conditions);
    o["sound"] = r.sound;
    o["volume"] = r.volume;
    o["playMode"] = name_of(kPlayModes, r.play_mode);
    // Written through shortest_double so that the text matches the float that read_f32 produced.
    o["periodicIntervalSec"] = shortest_double(r.periodic_interval_sec);
    o["periodicCount"] = r.periodic_count;
    o["showOverlay"] = r.show_overlay;
    o["color"] = r.color;
    o["schedule"] = schedule_json(r.schedule);
    return o;
}

}  // namespace

std::expected<AlarmRules, std::string> AlarmRules::from_json(const json& v) {
    Fields f(v, "struct AlarmRules");
    AlarmRules doc;
    f.read("rules", true, doc.rules, [](const json& l) { return read_list<Rule>(l, read_rule); });
    // Inner errors are located Failures; only here are they flattened to "place: reason" text.
    if (!f.ok()) return std::unexpected(f.error().text());
    return doc;
}

ordered_json AlarmRules::to_json() const {
    ordered_json list = ordered_json::array();
    for (const auto& r : rules) list.push_back(rule_json(r));
    ordered_json o;
    o["rules"] = std::move(list);
    return o;
}

std::string alarm_rules_text(const AlarmRules& doc) {
    // Indents by 2, writes non-ASCII as is, and replaces invalid UTF-8 instead of throwing, so
    // writing a document does not fail on bad text.
    return doc.to_json().dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::expected<AlarmRules, std::string> parse_alarm_rules(std::string_view text) {
    // A syntax error returns the parser's text, with no place attached.
    auto parsed = util::parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    return AlarmRules::from_json(*parsed);
}

std::filesystem::path alarm_rules_path(const storage::UserId& user) {
    return storage::tree_dir(user) / "alarm-rules.json";
}

AlarmRules load_alarm_rules(const storage::UserId& user) {
    const auto path = alarm_rules_path(user);
    auto text = util::read_file(path);
    if (!text) {
        // A user who never saved rules has no file: that is the normal case, not worth a line.
        if (text.error() != std::errc::no_such_file_or_directory)
            log::warn(kLog, "[alarms] kural dosyası okunamadı, kural yok sayıldı: {}",
                      util::os_error_text(text.error()));
        return {};
    }
    // An invalid document yields no rules at all, not the rules before the bad one, because
    // from_json rejects the whole document.
    auto doc = parse_alarm_rules(*text);
    if (!doc) {
        // The file is left as it is: the user's next save replaces it.
        log::warn(kLog, "[alarms] kural dosyası geçersiz, kural yok sayıldı: {}", doc.error());
        return {};
    }
    return std::move(*doc);
}

std::optional<std::string> save_alarm_rules(const storage::UserId& user, const AlarmRules& doc) {
    // The user check runs before any folder is created, so a refused user leaves nothing on disk.
    if (auto doctor = storage::require_user(user); !doctor) return doctor.error();
    const auto path = alarm_rules_path(user);
    // create_directories succeeds when the folder already exists, so only a real failure returns
    // here.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return util::os_error_text(ec);
    }
    auto written = util::write_file_atomic(path, alarm_rules_text(doc));
    if (!written) return util::os_error_text(written.error());
    // nullopt means success; any text is an error.
    return std::nullopt;
}

}  // namespace nuvak
