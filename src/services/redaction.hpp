// The one ordered list of redaction rules applied to every log record and to the engine's
// diagnostics before they are written anywhere.
#pragma once

#include <string>
#include <string_view>

namespace nuvak {

// Never fails; text that matches no rule comes back unchanged.
std::string redact(std::string_view text);

}  // namespace nuvak
