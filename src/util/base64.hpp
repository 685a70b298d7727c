// Standard base64 (RFC 4648 alphabet, "=" padding) with a strict decoder.
//
// Keys, salts and sealed blobs travel through the keychain, commands and the cloud as base64 and
// must decode canonically: padding required, no whitespace, no stray bits in the last symbol.
// Library decoders skip whitespace and accept non-canonical input, so decoding is done here.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvak::util {

// Padded, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The decoder's refusals read "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid padding" or "Invalid last symbol {byte}, offset {i}.".
std::expected<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text);

// Unpadded base64url (RFC 4648 section 5: "-" and "_", no "="), held to the same strictness.
std::expected<std::vector<std::uint8_t>, std::string> base64url_decode_nopad(std::string_view text);

}  // namespace nuvak::util
