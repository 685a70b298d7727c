// One consultation request as the HBYS reports it through the engine, the view of it sent to the
// web interface (with its age in minutes), and the short shape text that parse errors carry.
// Consultations live in memory only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/time.hpp"

namespace nuvak::consultation {

enum class Priority { Normal, Urgent };
enum class Status { Pending, Accepted, Cancelled };

struct Consultation {
    std::string id;
    util::SysTime receivedAt{};
    std::string department;
    std::string patientRef;
    Priority priority = Priority::Normal;
    Status status = Status::Pending;
    std::string requestingDept;
    std::string requestingBranch;
    std::uint32_t patientAge = 0;
    std::string triage;
    std::string istemSebebi;
    bool alarmTriggered = false;
    bool notificationRead = false;

    // One element: an object with the keys above (unknown keys dropped), or an array of the
    // thirteen values in field order (the two trailing marks may be left out).
    static std::expected<Consultation, std::string> from_json(const json& value);
    bool operator==(const Consultation&) const = default;
};

struct ConsultationView {
    Consultation record;
    std::int64_t ageMinutes = 0;  // never negative
};

// A fetched element that was left out: its place in the list and the reader's reason, the
// place written in front ("[2]: missing field `triage`", "[2].patientAge: invalid value: …").
struct SkippedRecord {
    std::size_t place = 0;
    std::string reason;
    bool operator==(const SkippedRecord&) const = default;
};

struct ConsultationList {
    std::vector<Consultation> records;
    std::vector<SkippedRecord> skipped;
};

// One element that cannot be read never costs the others: it is left out and named in
// `skipped`. Refused: anything that is not a list, and a list none of whose elements reads (the
// first one's reason): stored as an empty list, it would sweep every pending request away.
std::expected<ConsultationList, std::string> parse_consultations(const json& value);

// Whole minutes from receivedAt to now, truncated toward zero; 0 for a time in the future.
ConsultationView to_consultation_view(const Consultation& c, util::SysTime now);

// A short text of a value's shape without its content: <null>, <bool>, <number>, <string>,
// [0], [N; ilk=<shape of the first>], {sorted,keys}.
std::string describe_json_shape(const json& value);

// The fourteen keys of a view, in order; receivedAt ends in "Z".
ordered_json view_to_json(const ConsultationView& view);
ordered_json views_to_json(const std::vector<ConsultationView>& views);

std::string_view priority_text(Priority p);
std::string_view status_text(Status s);

}  // namespace nuvak::consultation
