/*
 * Reads consultation records from JSON and writes them back for the windows. A record may come as
 * an object keyed by field name or as a positional array of 11 to 13 values. Both forms feed one
 * reader through a lookup function, which stops at the first missing or refused field.
 * parse_consultations keeps each element that reads and notes each one that does not, failing only
 * when nothing read. Views add the record's age in minutes and write the same thirteen names plus
 * ageMinutes.
 */
#include "services/consultation/consultation_record.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace nuvak::consultation {

namespace {

// These are the field names in reading order: an array's element i is the field kFields[i], and
// the same index names the field in error messages.
constexpr const char* kFields[] = {
    "id",          "receivedAt",     "department",       "patientRef", "priority",
    "status",      "requestingDept", "requestingBranch", "patientAge", "triage",
    "istemSebebi", "alarmTriggered", "notificationRead"};
// The first eleven fields must be present. alarmTriggered and notificationRead may be absent, and
// then keep what a default-constructed Consultation holds.
constexpr std::size_t kRequired = 11;
constexpr std::size_t kAll = 13;

// Only the exact lowercase strings are accepted; "Urgent" is refused with a message naming both
// allowed spellings.
std::expected<Priority, std::string> read_priority(const json& v) {
    auto text = util::read_string(v);
    if (!text) return std::unexpected(text.error());
    if (*text == "normal") return Priority::Normal;
    if (*text == "urgent") return Priority::Urgent;
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected `normal` or `urgent`", *text));
}

std::expected<Status, std::string> read_status(const json& v) {
    auto text = util::read_string(v);
    if (!text) return std::unexpected(text.error());
    if (*text == "pending") return Status::Pending;
    if (*text == "accepted") return Status::Accepted;
    if (*text == "cancelled") return Status::Cancelled;
    return std::unexpected(fmt::format(
        "unknown variant `{}`, expected one of `pending`, `accepted`, `cancelled`", *text));
}

// The value must first be a string; the RFC 3339 parser's own error then passes through unchanged.
std::expected<util::SysTime, std::string> read_instant(const json& v) {
    auto text = util::read_string(v);
    if (!text) return std::unexpected(text.error());
    return util::parse_rfc3339(*text);
}

// Reads the thirteen fields from a lookup that answers the value of a field, or null when the
// input does not have it.
template <class Lookup>
std::expected<Consultation, std::string> read_fields(Lookup field) {
    Consultation c;
    std::optional<std::string> error;
    // need reports only the first missing field: once an error is set, it answers null without
    // asking the lookup, so later fields are neither read nor reported.
    auto need = [&](std::size_t i) -> const json* {
        if (error) return nullptr;
        const json* v = field(i);
        if (!v) error = fmt::format("missing field `{}`", kFields[i]);
        return v;
    };
    // A refused value names its field: "patientAge: invalid value: …".
    auto take = [&](std::size_t i, auto result, auto& out) {
        // A later refusal never overwrites an earlier one, so the message names the first bad
        // field in kFields order.
        if (error) return;
        if (!result)
            error = fmt::format("{}: {}", kFields[i], result.error());
        else
            out = std::move(*result);
    };
    if (auto v = need(0)) take(0, util::read_string(*v), c.id);
    if (auto v = need(1)) take(1, read_instant(*v), c.receivedAt);
    if (auto v = need(2)) take(2, util::read_string(*v), c.department);
    if (auto v = need(3)) take(3, util::read_string(*v), c.patientRef);
    if (auto v = need(4)) take(4, read_priority(*v), c.priority);
    if (auto v = need(5)) take(5, read_status(*v), c.status);
    if (auto v = need(6)) take(6, util::read_string(*v), c.requestingDept);
    if (auto v = need(7)) take(7, util::read_string(*v), c.requestingBranch);
    if (auto v = need(8)) take(8, util::read_u32(*v), c.patientAge);
    if (auto v = need(9)) take(9, util::read_string(*v), c.triage);
    if (auto v = need(10)) take(10, util::read_string(*v), c.istemSebebi);
    // The optional fields bypass need, so a missing one is no error, but one present with a
    // non-boolean value is.
    if (!error)
        if (const json* v = field(11)) take(11, util::read_bool(*v), c.alarmTriggered);
    if (!error)
        if (const json* v = field(12)) take(12, util::read_bool(*v), c.notificationRead);
    if (error) return std::unexpected(*error);
    return c;
}

}  // namespace

std::string_view priority_text(Priority p) {
    // Any value other than Urgent is written as normal.
    return p == Priority::Urgent ? "urgent" : "normal";
}

std::string_view status_text(Status s) {
    switch (s) {
        case Status::Accepted:
            return "accepted";
        case Status::Cancelled:
            return "cancelled";
        case Status::Pending:
            break;
    }
    // Pending falls through the switch to this default.
    return "pending";
}

std::expected<Consultation, std::string> Consultation::from_json(const json& value) {
    // Keys are looked up by name, so their order and any extra keys do not matter.
    if (value.is_object()) {
        return read_fields([&](std::size_t i) -> const json* {
            auto it = value.find(kFields[i]);
            return it == value.end() ? nullptr : &*it;
        });
    }
    if (value.is_array()) {
        // A length of 11 leaves both booleans absent and 12 leaves notificationRead absent. A
        // length of 10 or 14 is refused before any field is read.
        if (value.size() < kRequired || value.size() > kAll)
            return std::unexpected(fmt::format("invalid length {}, expected {} to {} elements",
                                               value.size(), kRequired, kAll));
        return read_fields(
            [&](std::size_t i) -> const json* { return i < value.size() ? &value[i] : nullptr; });
    }
    return std::unexpected(util::invalid_type(value, "struct Consultation"));
}

std::expected<ConsultationList, std::string> parse_consultations(const json& value) {
    // Anything but an array fails the whole list; after that, elements are judged one at a time.
    if (!value.is_array()) return std::unexpected(util::invalid_type(value, "a sequence"));
    ConsultationList out;
    out.records.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto c = Consultation::from_json(value[i]);
        if (c) {
            out.records.push_back(std::move(*c));
            continue;
        }
        // The element too: "[2].triage: …", "[2]: missing field `triage`".
        const bool in_field =
            !c.error().starts_with("missing field") && !c.error().starts_with("invalid ");
        out.skipped.push_back({i, fmt::format("[{}]{}{}", i, in_field ? "." : ": ", c.error())});
    }
    // An empty array gives an empty list. If every element of a non-empty array failed, the first
    // element's reason becomes the error, e.g. "[0]: missing field `id`".
    if (out.records.empty() && !out.skipped.empty())
        return std::unexpected(std::move(out.skipped.front().reason));
    return out;
}

// A receivedAt later than now would give a negative count, which is shown as 0 minutes.
ConsultationView to_consultation_view(const Consultation& c, util::SysTime now) {
    // The same count as the alarms' maxWait, so the list and the alarm agree on every date.
    return ConsultationView{
        c, std::max<std::int64_t>(util::whole_minutes_between(c.receivedAt, now), 0)};
}

// Only the structure is described, never a scalar's value, so a payload's shape can be logged
// without its contents.
std::string describe_json_shape(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
            return "<null>";
        case json::value_t::boolean:
            return "<bool>";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return "<number>";
        case json::value_t::string:
            return "<string>";
        case json::value_t::binary:
            return "<binary>";
        case json::value_t::array:
            if (value.empty()) return "[0]";
            // Only the first element is described: three numbers give "[3; ilk=<number>]".
            return fmt::format("[{}; ilk={}]", value.size(), describe_json_shape(value.front()));
        case json::value_t::object: {
            // nlohmann's json keeps object keys in std::map order: ascending bytes.
            std::string keys;
            for (const auto& [key, _] : value.items()) {
                if (!keys.empty()) keys += ',';
                keys += key;
            }
            return "{" + keys + "}";
        }
    }
    // This is reached only for a type outside the listed cases.
    return "<null>";
}

namespace {
// The fourteen members in order (json keeps them sorted; ordered_json as written here).
template <class J>
J view_object(const ConsultationView& view) {
    const Consultation& c = view.record;
    J o = J::object();
    // ordered_json keeps these keys in the order they are assigned here.
    o["id"] = c.id;
    o["receivedAt"] = util::rfc3339_auto_z(c.receivedAt);
    o["department"] = c.department;
    o["patientRef"] = c.patientRef;
    o["priority"] = priority_text(c.priority);
    o["status"] = status_text(c.status);
    o["requestingDept"] = c.requestingDept;
    o["requestingBranch"] = c.requestingBranch;
    o["patientAge"] = c.patientAge;
    o["triage"] = c.triage;
    o["istemSebebi"] = c.istemSebebi;
    o["alarmTriggered"] = c.alarmTriggered;
    o["notificationRead"] = c.notificationRead;
    o["ageMinutes"] = view.ageMinutes;
    return o;
}
}  // namespace

ordered_json view_to_json(const ConsultationView& view) {
    return view_object<ordered_json>(view);
}

// Each element goes through the same view_object as view_to_json, so a single view and a list
// carry identical members.
ordered_json views_to_json(const std::vector<ConsultationView>& views) {
    ordered_json array = ordered_json::array();
    for (const auto& v : views) array.push_back(view_object<ordered_json>(v));
    return array;
}

}  // namespace nuvak::consultation
