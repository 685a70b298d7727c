// What the listings show of a stored document, read straight from the parser's events: only the
// few members a listing row holds are kept, and nothing else of the document is built. A document
// is still accepted or refused exactly as the strict reader accepts or refuses it (syntax, UTF-8,
// repeated keys, nesting, byte order mark, trailing text), so a damaged file lists as it always
// has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace nuvak::storage::listing {

// The members of a run's meta that a run listing row shows.
struct RunMeta {
    bool present = false;       // the meta is there and not null: the run reads
    bool object = false;        // the meta is a map; the members below are read only then
    std::string automation_id;  // "" unless a text
    std::optional<std::string> category;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::uint64_t patient_count = 0;  // 0 unless a non-negative integer
};

// The meta of a run.json text: none when the strict reader refuses the text; not present when the
// document is not a map or has no `meta`.
std::optional<RunMeta> read_run_json_meta(std::string_view text);

// The same members of a meta already read as a whole (a legacy meta.json).
RunMeta run_meta_of(const json& meta);

// One entry of the patient index with the members a patient listing row shows (none unless a
// text).
struct PatientEntry {
    std::string id;
    std::optional<std::string> ad;
    std::optional<std::string> last_visit;
    std::optional<std::string> last_visit_ts;
};

// The entries of a patient index text in ascending byte order of their ids; none when the strict
// reader refuses the text; no entries when the document is not a map.
std::optional<std::vector<PatientEntry>> read_patient_index(std::string_view text);

}  // namespace nuvak::storage::listing
