// Automation package folders: where installed and development packages and the engine's resume
// checkpoints live, the two id tests, the safe join of an id to its base folder, the package
// copy routines, and the installs from a folder or a package file (.nvx).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/fs.hpp"
#include "util/json.hpp"

namespace nuvak::packages {

namespace fs = std::filesystem;

inline constexpr std::string_view kNoHome = "Home dizini bulunamadı.";
// The marketplace commands' wording of the same failure.
inline constexpr std::string_view kNoHomeMarketplace = "Home dizini bulunamadı";
inline constexpr std::string_view kUnsafeIdText = "Güvensiz paket id: {}";
inline constexpr std::string_view kRootUnresolvedText = "Kök dizin çözülemedi: {}";
inline constexpr std::string_view kTargetUnresolvedText = "Hedef dizin çözülemedi: {}";
inline constexpr std::string_view kOutsideBaseText = "Paket dizini beklenen konumda değil";

// $HOME when set and not empty, else the account database's home folder.
std::optional<fs::path> home_dir();

// ~/.config/nuvak/automations, or none without a home folder (callers pick the text).
std::optional<fs::path> automations_dir();
// ~/.config/nuvak/dev-automations.
std::expected<fs::path, std::string> dev_automations_dir();
// The doctor's checkpoint folder of an automation: ~/.config/nuvak/checkpoints/<user>/<id>, each
// part joined safely. Resume points are the doctor's: on a computer that several doctors share,
// one doctor's must never be resumed or deleted by another. Nobody signed in has none; the folder
// per automation that everyone once shared (~/.config/nuvak/dev-state/<id>) is nobody's.
std::expected<std::optional<fs::path>, std::string> checkpoint_dir(
    const std::optional<std::string>& user, std::string_view id);

// Not empty; ASCII letters, digits, "-" and "_" only.
bool is_safe_id(std::string_view id);
// One plain path component: not empty, no "/", "\" or "..", not ".", no control character
// (such an id would split the log lines it appears in) ("Güvensiz paket id: {}").
std::expected<void, std::string> check_package_id(std::string_view id);

// The folder of `id` under `base`: a missing one is the plain join (the caller creates it); an
// existing one is canonicalised and must lie under the canonical base.
std::expected<fs::path, std::string> safe_package_path(const fs::path& base, std::string_view id);

// Whether the path's metadata can be read, links followed.
bool path_exists(const fs::path& path);

// A package folder's index.js must be a file of its own: the copy takes regular files only, and a
// link, a pipe or a device would leave the package installed without it.
inline constexpr std::string_view kIndexMissingText = "Seçilen klasörde index.js bulunamadı.";
inline constexpr std::string_view kIndexNotFileText = "index.js düz bir dosya değil.";
std::expected<void, std::string> check_index_file(const fs::path& source_dir);

using util::is_within;

// Copies a tree, creating the target. Symbolic links are skipped (with a warning in the log): a
// link in a working folder must not pull a file from elsewhere (a key, a secret) into the
// package. The first error ends the copy; what was copied stays. copy_package_dir also skips
// folders named ".git" and "node_modules".
std::error_code copy_package_dir(const fs::path& source, const fs::path& target);
std::error_code copy_dir_recursive(const fs::path& source, const fs::path& target);

// The modification time (links followed) as RFC 3339 UTC with "+00:00" and 0/3/6/9 fraction
// digits; none when unreadable or before 1970.
std::optional<std::string> format_file_time(const fs::path& path);

std::string describe_remove_error(const std::error_code& ec);  // "Eski paket silinemedi: {}"
std::string describe_copy_error(const std::error_code& ec);    // "Kopyalama başarısız: {}"

// ---- installs, delete and checkpoints ---------------------------------------------------------

// Copies the top-level regular files of a package folder into automations/<manifest id>.
std::expected<std::string, std::string> install_from_folder(const fs::path& source_dir);

// Guards of the package file reader against archives that would fill the memory or the disk;
// counted on the bytes actually read, never on what the archive declares. The manifest is held
// in memory and parsed whole, so its own cap is far below that of the other entries.
struct NvxLimits {
    std::uint64_t max_entry_bytes = 256ull << 20;
    std::uint64_t max_total_bytes = 1ull << 30;
    std::uint64_t max_entries = 20000;
    std::uint64_t max_manifest_bytes = 1ull << 20;
};

// A package folder's manifest.json, read as the package file's manifest is: the file itself and
// nothing else (a link, a folder, a pipe or a device is refused, and nothing waits on it), at
// most `max_bytes`. The error is the text the install commands answer.
inline constexpr std::string_view kManifestLinkText =
    "manifest.json bir bağlantı; paketin kendi dosyası olmalı.";
inline constexpr std::string_view kManifestNotFileText = "manifest.json düz bir dosya değil.";
inline constexpr std::string_view kManifestTooBigText =
    "manifest.json çok büyük (en fazla {} KiB).";
std::expected<std::string, std::string> read_manifest_file(
    const fs::path& file, std::uint64_t max_bytes = NvxLimits{}.max_manifest_bytes);

class PackageFileError {
  public:
    enum class Kind {
        Read,
        Zip,
        ManifestMissing,
        ManifestParse,
        UnsupportedFormat,
        PathTraversal,
        Io
    };
    PackageFileError(Kind kind, std::string detail = {})
        : kind_(kind), detail_(std::move(detail)) {}
    Kind kind() const { return kind_; }
    std::string display() const;

  private:
    Kind kind_;
    std::string detail_;
};

// Unpacks a package file into a private temporary folder and moves it to automations/<id>. Only a
// regular file is read (a pipe or a device would hold the caller); an archive that names one
// entry twice (after normalising the names) is refused, so the manifest that was checked is the
// one that lands.
std::expected<std::string, std::string> install_from_nvx(const fs::path& nvx_path,
                                                         const NvxLimits& limits = {});

// Removes automations/<id>.
std::expected<void, std::string> delete_installed(std::string_view id);

struct Checkpoint {
    std::string key;
    std::optional<std::string> updated_at;
};
// The checkpoint files of the folder, ascending by key (bytes).
std::vector<Checkpoint> list_checkpoints(const fs::path& dir);
bool is_checkpoint_name(std::string_view name);

// ResumeState of `user`'s checkpoints as JSON: {hasCheckpoint, updatedAt, checkpoints:[{key,
// updatedAt}]}; none for nobody.
std::expected<ordered_json, std::string> resume_state(const std::optional<std::string>& user,
                                                      std::string_view id);
// Deletes the selected checkpoints of `user` (all when `keys` is absent) and answers how many.
std::expected<std::uint64_t, std::string> resume_clear(
    const std::optional<std::string>& user, std::string_view id,
    const std::optional<std::vector<std::string>>& keys);

}  // namespace nuvak::packages
