// The data root, the current storage user and the paths of the per-user tree.
//
// Every path is resolved at the moment it is asked for, against the storage user current at that
// moment: the engine and background tasks read the user concurrently, so nothing is cached.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/fs.hpp"

namespace nuvak::storage {

namespace fs = std::filesystem;

inline constexpr std::string_view kInvalidPatientId = "Geçersiz hasta ID";
inline constexpr std::string_view kPatientIdViolation = "Hasta ID güvenlik ihlali";

// NUVAK_DATA_DIR (trimmed of Unicode white space) or `data` in the application folder; with no
// home folder, the relative `nuvak/data`.
fs::path data_root();

std::optional<std::string> current_user();
void set_current_user_id(std::optional<std::string> user);

fs::path user_dir(std::string_view user_id);
fs::path current_user_dir();

fs::path patient_index_path();
fs::path patient_dir(std::string_view patient_id);
fs::path note_path(std::string_view patient_id);
fs::path visits_dir(std::string_view patient_id);
fs::path runs_dir();
fs::path run_dir(std::string_view run_id);
fs::path run_json_path(std::string_view run_id);
fs::path legacy_marker_path(std::string_view user_id);

// The id rule of every name that becomes one path component (util/fs.hpp).
using util::IdError;
using util::validate_id;

// The id rule with the patient texts.
std::expected<void, std::string> validate_patient_id(std::string_view id);

}  // namespace nuvak::storage
