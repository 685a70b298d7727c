// UTF-8 validation that says where the first bad sequence starts.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace nuvak::util {

// The offset of the first byte of the first invalid sequence, or none when `text` is valid UTF-8
// (no overlong forms, no surrogates, nothing above U+10FFFF).
std::optional<std::size_t> utf8_error_offset(std::string_view text);

}  // namespace nuvak::util
