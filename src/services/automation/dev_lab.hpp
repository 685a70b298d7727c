// The developer lab: development packages installed from a working folder into their own folder,
// their runs in the output roots and their main checkpoint.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace nuvak::dev_lab {

// PackageSummary of a manifest: id, name, version, description, icon, output, configSchema.
ordered_json package_summary(const ordered_json& manifest);

// Copies the working folder into dev-automations/<id> (replacing it) and answers its summary.
std::expected<ordered_json, std::string> install_package(const std::filesystem::path& source_dir);
std::expected<void, std::string> remove_package(std::string_view id);
std::expected<std::vector<ordered_json>, std::string> list_packages();
// DevRunEntry objects of every output root, newest first.
std::expected<std::vector<ordered_json>, std::string> list_runs(std::string_view package_id);
// checkpoint.json of the package in `user`'s checkpoint folder as JSON, or null (also for nobody).
std::expected<ordered_json, std::string> get_checkpoint(const std::optional<std::string>& user,
                                                        std::string_view package_id);
std::expected<void, std::string> clear_checkpoint(const std::optional<std::string>& user,
                                                  std::string_view package_id);

}  // namespace nuvak::dev_lab
