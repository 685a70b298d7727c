// Sealing and opening files of the per-user tree (EngineBlob under a user's master key).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "services/keys/crypto.hpp"

namespace nuvak::storage::sealed {

using Key = crypto::SecretBytes;

// The master key of a user, or of no user; the error is the key service's text.
std::expected<Key, std::string> key_for(const std::optional<std::string>& user);

// EngineBlob opening and sealing; the error is the blob service's text.
std::expected<std::string, std::string> open_blob(std::string_view bytes, const Key& key);
std::expected<std::string, std::string> seal_blob(std::string_view plain, const Key& key);

}  // namespace nuvak::storage::sealed
