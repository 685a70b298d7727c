// A saved HBYS keychain entry read from a task. The read takes its turn on the keychain lane with
// the keychain commands (the accounts panel's listing, the automatic login's account): the keychain
// refuses a second call for an entry whose first is still pending, so a login reading its password
// beside the panel reading the same one would fail as if a permission window were open.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "platform/keychain.hpp"

namespace nuvak::hbys {

Task<std::expected<std::optional<std::string>, KeychainError>> read_saved_secret(
    Runtime& runtime, std::shared_ptr<SecretStore> secrets, std::string account);

}  // namespace nuvak::hbys
