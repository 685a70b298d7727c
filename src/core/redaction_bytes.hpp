// The redaction rules between the patterns and the bytes: each rule of the rule table over the
// runs and bytes that the one pass (redaction_scan.hpp) found, writing what its pattern writes.
// Each function names the pattern it stands for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/redaction_scan.hpp"

namespace nuvak::redaction {

// Applies the rules over digits before the long ids to `s` as `scan` found it; false when none
// matched. The runs are left marked for write_out.
bool digit_rules(std::string_view s, Scan& scan);

// The text with every span the rules over digits took replaced by its marker; with `with_ids`,
// the long ids too, found in the same pass among the runs left. The runs stay as they are.
void write_out(std::string_view s, const Runs& runs, const Features& f, bool with_ids,
               std::string& out);

// The long ids rule over the runs of `scan`; false when it matched nothing (`out` is then
// unchanged).
bool long_ids(std::string_view s, const Scan& scan, std::string& out);

// The rule of the rule table at index `rule`, between those over digits and the long ids (the
// e-mail, key=value, spoken password and scheme rules), into `out`, its spans into `edits`;
// false when it matched nothing.
bool apply_bytes(std::size_t rule, std::string_view s, std::string& out, std::vector<Edit>& edits);

}  // namespace nuvak::redaction
