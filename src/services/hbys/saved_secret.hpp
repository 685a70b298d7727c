// A doctor's saved HBYS keychain entries read from a task. The read takes its turn on the keychain
// lane with the keychain commands (the accounts panel's listing, the automatic login's account):
// the keychain refuses a second call for an entry whose first is still pending, so a login reading
// its password beside the panel reading the same one would fail as if a permission window were
// open.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "platform/keychain.hpp"

namespace nuvak::hbys {

// The doctor's saved password of `username`; none unless the doctor's own account list names
// `username`: a password of another doctor is never read, whatever name it is asked by.
Task<std::expected<std::optional<std::string>, KeychainError>> read_saved_secret(
    Runtime& runtime, std::shared_ptr<SecretStore> secrets, std::string doctor,
    std::string username);

// The doctor's automatic-login account (the mark), as saved.
Task<std::expected<std::optional<std::string>, KeychainError>> read_active_account(
    Runtime& runtime, std::shared_ptr<SecretStore> secrets, std::string doctor);

}  // namespace nuvak::hbys
