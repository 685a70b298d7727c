// Strict reading of a value cut out of a larger JSON text.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace nuvak::util {

// parse_strict_ordered for a value that sits inside `enclosing` arrays and objects of a larger
// text: they count against kMaxJsonDepth, so the value is refused for its depth exactly when the
// whole text would be. Refusals name positions in `text`, not in the larger text.
std::expected<ordered_json, std::string> parse_strict_ordered_nested(std::string_view text,
                                                                     std::size_t enclosing);

}  // namespace nuvak::util
