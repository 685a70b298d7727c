// UTF-8 helpers: validation, lossy repair, Unicode trimming and code-point counting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvak::util {

bool is_valid_utf8(std::string_view text);

// The offset of the first byte of the first invalid sequence, or none when `text` is valid UTF-8
// (no overlong forms, no surrogates, nothing above U+10FFFF).
std::optional<std::size_t> utf8_error_offset(std::string_view text);

// Every way of computing utf8_error_offset that this processor can run (the byte-by-byte one
// first); the one in use is among them. All give the same answers: for tests.
struct Utf8Variant {
    const char* name;
    std::optional<std::size_t> (*error_offset)(std::string_view text);
};
std::vector<Utf8Variant> utf8_variants();

// A valid UTF-8 copy of `text`: each maximal ill-formed subsequence becomes one U+FFFD (the
// Unicode "best practice" for replacement, so every decoder we talk to agrees on the result).
std::string to_utf8_lossy(std::string_view text);

// Removes leading and/or trailing characters with the Unicode White_Space property.
// Invalid bytes are never removed.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Whether the text holds a control character: C0 (NUL and line breaks among them), DEL, or C1
// (U+0080 to U+009F). Such a text splits or disguises the log line it is written into.
bool has_control_char(std::string_view text);

// The longest prefix of valid UTF-8 text holding at most `max_chars` code points.
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace nuvak::util
