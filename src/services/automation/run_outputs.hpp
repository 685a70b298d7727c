// Where automation runs leave their output folders, and the reading of those folders: the run
// list, a run's files, and the path test that guards opening them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "services/storage/output_paths.hpp"
#include "services/storage/storage_paths.hpp"
#include "util/json.hpp"

namespace nuvak::outputs {

// How far a file count walks before it gives a lower bound.
struct CountLimits {
    std::size_t max_depth = 8;
    std::uint64_t max_files = 100000;
};
// Adds the run's files below `dir` to `counter`; answers whether the count stopped at a limit.
bool count_run_files(const std::filesystem::path& dir, std::uint64_t& counter,
                     const CountLimits& limits = {}, std::size_t depth = 0);

struct RunFileEntry {
    std::string name;
    std::filesystem::path path;
    bool is_dir = false;
    std::uint64_t size_bytes = 0;
    std::uint64_t child_count = 0;
    std::string modified_at;  // empty when unknown
    ordered_json to_json() const;
};
// A run folder's entries: folders first, then files, each by name (bytes).
std::vector<RunFileEntry> list_run_files(const std::filesystem::path& dir,
                                         const CountLimits& limits = {});

// "2025-01-31T08-05-09-123Z__a1b2" -> "2025-01-31T08:05:09.123+00:00".
std::optional<std::string> start_time_from_run_name(std::string_view name);

// Every run of every output root as RunSummary objects, newest first; never fails. A run whose
// "_run.json" names another storage user (`userId`) than `user` is left out.
std::vector<ordered_json> list_runs(const storage::UserId& user, const CountLimits& limits = {});

// Whether `path` (canonicalised; a missing one fails) lies in a run folder of an output root,
// <root>/<automation>/<run>/…, that list_runs shows to `user`: a doctor reaches by path only the
// runs listed to them.
bool is_in_run_of(const storage::UserId& user, const std::filesystem::path& path);

// The files of a run folder listed to `user`.
std::expected<std::vector<RunFileEntry>, std::string> run_files(const storage::UserId& user,
                                                                const std::filesystem::path& dir);

// Opens a file or folder of a run listed to `user` with the desktop's default application.
std::expected<void, std::string> open_output(const storage::UserId& user,
                                             const std::filesystem::path& path);

}  // namespace nuvak::outputs
