// Sealing and opening files of the per-user tree (EngineBlob under a user's master key).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nuvak::storage::sealed {

using Key = std::array<std::uint8_t, 32>;

// The master key of a user, or of no user; the error is the key service's text.
std::expected<Key, std::string> key_for(const std::optional<std::string>& user);
// The master key of the current storage user.
std::expected<Key, std::string> current_user_key();

// EngineBlob opening and sealing; the error is the blob service's text.
std::expected<std::string, std::string> open_blob(std::string_view bytes, const Key& key);
std::expected<std::string, std::string> seal_blob(std::string_view plain, const Key& key);

// The opened bytes of a sealed file (first byte 0x01), or none when there is no key for the
// current storage user or the blob does not open under it.
std::optional<std::string> open_for_current_user(std::string_view bytes);

}  // namespace nuvak::storage::sealed
