// The saved HBYS passwords and the automatic-login mark of earlier versions, kept by hospital user
// name alone ("nuvak.hbys" / "<user name>", "_active_username"), moved to the doctors they belong
// to: a copy for each doctor whose account list names the user, then the old entry goes. An entry
// no doctor's list names stays as it is, until a doctor saves that account and a later start moves
// it.
//
// Every step can be cut short (the program killed, the keychain gone): the old entry goes only
// once every copy is in, and a copy never replaces an entry the doctor already has, so the next
// start finishes the move from wherever it stopped.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>

#include "platform/keychain.hpp"

namespace nuvak {

class KeychainInflight;
class Runtime;

namespace hbys {

struct LegacyMove {
    std::size_t copied = 0;   // entries written for a doctor
    std::size_t removed = 0;  // old entries gone
};

// One pass over `users_dir` (one folder per doctor). Stops at the first keychain failure.
std::expected<LegacyMove, KeychainError> move_legacy_entries(
    SecretStore& secrets, const std::filesystem::path& users_dir);

// The pass of a start, on the keychain lane before any keychain command of the page: a doctor's
// first read finds the moved entries. A keychain that does not answer: moved once it answers
// again, else at the next start.
void start_legacy_entry_move(Runtime& runtime, std::shared_ptr<SecretStore> secrets,
                             std::filesystem::path users_dir,
                             std::shared_ptr<KeychainInflight> inflight);

}  // namespace hbys
}  // namespace nuvak
