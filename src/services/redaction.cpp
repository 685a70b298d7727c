// Placeholder until the rule list lands: passes text through unchanged.
#include "services/redaction.hpp"

namespace nuvak {

std::string redact(std::string_view text) { return std::string(text); }

}  // namespace nuvak
