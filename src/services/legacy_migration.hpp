// One-time copy of the earlier single-user tree (patients, runs, .index directly in the data root)
// into a user's folder, re-sealed under that user's key.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace nuvak::legacy {

// The MigrationReport: {migrated_files, skipped_existing, legacy_data_present, errors}.
// Rejects only a user id that fails the id rule.
std::expected<json, std::string> migrate_legacy_data_for_user(std::string_view user_id);

}  // namespace nuvak::legacy
