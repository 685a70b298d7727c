// A doctor signed in for the life of a test: the storage user every write needs.
#pragma once

#include <optional>
#include <string>

#include "services/storage/storage_paths.hpp"

namespace nuvak::testing {

// Signed in at construction, signed out at the end.
class SignedIn {
  public:
    explicit SignedIn(std::string user) { storage::set_current_user_id(std::move(user)); }
    ~SignedIn() { storage::set_current_user_id(std::nullopt); }
    SignedIn(const SignedIn&) = delete;
    SignedIn& operator=(const SignedIn&) = delete;
};

}  // namespace nuvak::testing
