// One-time copy of the earlier single-user tree (patients, runs, .index directly in the data root)
// into a user's folder, re-sealed under that user's key.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace nuvak::legacy {

// Lines of the report's `errors`; a per-file line is "<source path>: <step message>".
namespace migration_text {
inline constexpr std::string_view kMarker = "migrated";
inline constexpr std::string_view kLegacyKey = "legacy key: ";
inline constexpr std::string_view kUserKey = "user key: ";
inline constexpr std::string_view kReadDir = "read_dir {}: {}";
inline constexpr std::string_view kCreateDir = "create_dir_all {}: {}";
inline constexpr std::string_view kRead = "read: ";
inline constexpr std::string_view kDecrypt = "decrypt: ";
inline constexpr std::string_view kReEncrypt = "re-encrypt: ";
inline constexpr std::string_view kPlainEncrypt = "plaintext encrypt: ";
inline constexpr std::string_view kMkdir = "mkdir {}: {}";
inline constexpr std::string_view kWrite = "write: ";
inline constexpr std::string_view kFolderLink = "folder link not followed";
inline constexpr std::string_view kFileLink = "file link not followed";
inline constexpr std::string_view kMarkerFailed = "marker yazılamadı: ";
}  // namespace migration_text

// The MigrationReport: {migrated_files, skipped_existing, legacy_data_present, errors}.
// Rejects only a user id that fails the id rule.
std::expected<ordered_json, std::string> migrate_legacy_data_for_user(std::string_view user_id);

}  // namespace nuvak::legacy
