// The install secret and the identifiers derived from it. The secret never leaves the device;
// what is sent are per-purpose identifiers that reveal nothing of it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nuvak::install_id {

using Secret = std::array<std::uint8_t, 32>;

// The process-wide install secret (read or made on first use; never fails).
Secret install_secret();

// HMAC-SHA256(secret, purpose), first 16 bytes shaped as a version-4 UUID text. Pure.
std::string derive_install_uuid(std::span<const std::uint8_t, 32> secret, std::string_view purpose);

}  // namespace nuvak::install_id
