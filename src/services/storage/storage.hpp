// Reading the per-user tree: the one reader of a possibly sealed JSON file, and the listings the
// storage commands answer. Reads never create anything and never log: whatever cannot be read,
// unsealed, decoded or parsed reads as absent.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "services/storage/storage_paths.hpp"
#include "util/json.hpp"

namespace nuvak::storage {

inline constexpr std::string_view kInvalidRunPath = "Geçersiz run yolu";
inline constexpr std::string_view kInvalidUserId = "Geçersiz kullanıcı ID";

// Whole file; 0x01 first byte: sealed under `user`'s key; then UTF-8 and any JSON.
std::optional<ordered_json> read_json_file(const UserId& user, const fs::path& path);

// The run's meta: run.json's `meta` when run.json reads as an object (null without one); only
// when run.json is absent, the legacy meta.json; else null.
ordered_json read_run_meta(const UserId& user, std::string_view run_id);

// The listings and reads of `user`'s tree (the data root for nobody).
ordered_json patient_list(const UserId& user);
std::expected<ordered_json, std::string> patient_list_visits(const UserId& user,
                                                             std::string_view patient_id);
std::expected<ordered_json, std::string> run_list(const UserId& user);
json run_read_patient_ids(const UserId& user, std::string_view run_id);
std::expected<void, std::string> run_delete(const UserId& user, std::string_view run_id);

// Creates `user`'s folder when missing and opens it with the default application; the answer is
// the folder's path as text, the error the OS's or the opener's text.
std::expected<std::string, std::string> open_data_dir(const UserId& user);

// A path as answer text: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& path);

}  // namespace nuvak::storage
