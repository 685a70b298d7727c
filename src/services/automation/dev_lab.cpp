/*
 * Manages development packages. Installing checks a working folder for a manifest with dev set to
 * true and an id, then replaces dev-automations/<id> with a copy of the folder. Listing reads each
 * installed folder's manifest. Run listings gather a package's run folders from every allowed
 * output root, with their _meta.json and file names. The checkpoint calls read or delete
 * checkpoint.json in the folder packages::checkpoint_dir names for a user. Each failure comes back
 * as a message string.
 */
#include "services/automation/dev_lab.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "services/automation/packages.hpp"
#include "services/automation/run_outputs.hpp"
#include "util/fs.hpp"
#include "util/json_member.hpp"

namespace nuvak::dev_lab {

namespace fs = std::filesystem;

namespace {

std::string os_text(const std::error_code& ec) {
    return util::os_error_text(ec);
}

using util::text_member;

// Only an object whose "dev" member is the JSON boolean true counts; a string "true" or the number
// 1 does not.
bool is_dev(const ordered_json& manifest) {
    if (!manifest.is_object()) return false;
    auto it = manifest.find("dev");
    return it != manifest.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// The six text keys are always present: missing members fall back to fixed defaults (empty id and
// description, a placeholder name, version 0.0.0), and icon and output fall back to null;
// configSchema is copied only when the manifest has one.
ordered_json package_summary(const ordered_json& manifest) {
    auto or_null = [](std::optional<std::string> s) {
        return s ? ordered_json(*s) : ordered_json(nullptr);
    };
    ordered_json s = ordered_json::object();
    s["id"] = text_member(manifest, "id").value_or("");
    s["name"] = text_member(manifest, "name").value_or("(adı yok)");
    s["version"] = text_member(manifest, "version").value_or("0.0.0");
    s["description"] = text_member(manifest, "description").value_or("");
    s["icon"] = or_null(text_member(manifest, "icon"));
    s["output"] = or_null(text_member(manifest, "output"));
    if (manifest.is_object())
        if (auto it = manifest.find("configSchema"); it != manifest.end())
            s["configSchema"] = *it;  // the author's order of the fields
    return s;
}

// Every check runs before anything on disk changes: the manifest exists, the index file passes,
// the JSON is strict and valid, dev is true, the manifest has an id, and safe_package_path accepts
// the target under the base.
std::expected<ordered_json, std::string> install_package(const fs::path& source_dir) {
    auto base = packages::dev_automations_dir();
    if (!base) return std::unexpected(base.error());
    auto manifest_path = source_dir / "manifest.json";
    if (!packages::path_exists(manifest_path))
        return std::unexpected(std::string("Seçilen klasörde manifest.json bulunamadı."));
    if (auto index = packages::check_index_file(source_dir); !index)
        return std::unexpected(index.error());
    auto text = packages::read_manifest_file(manifest_path);
    if (!text) return std::unexpected(text.error());
    auto manifest = util::parse_strict_ordered(*text);
    if (!manifest) return std::unexpected(std::string("manifest.json geçersiz JSON."));
    if (!is_dev(*manifest))
        return std::unexpected(std::string("Dev Lab paketinde manifest.dev: true zorunludur."));
    auto id = text_member(*manifest, "id");
    if (!id) return std::unexpected(std::string("manifest.json'da 'id' alanı bulunamadı."));
    auto target = packages::safe_package_path(*base, *id);
    if (!target) return std::unexpected(target.error());
    std::error_code ec;
    // The previous install is deleted before the copy starts, so if the copy then fails no package
    // is left under this id.
    if (packages::path_exists(*target)) {
        fs::remove_all(*target, ec);
        if (ec) return std::unexpected(packages::describe_remove_error(ec));
    }
    if (auto copy = packages::copy_package_dir(source_dir, *target))
        return std::unexpected(packages::describe_copy_error(copy));
    return package_summary(*manifest);
}

// Unlike install_package, this returns an error when the package is missing.
std::expected<void, std::string> remove_package(std::string_view id) {
    auto base = packages::dev_automations_dir();
    if (!base) return std::unexpected(base.error());
    auto target = packages::safe_package_path(*base, id);
    if (!target) return std::unexpected(target.error());
    if (!packages::path_exists(*target))
        return std::unexpected(fmt::format("Paket bulunamadı: {}", id));
    std::error_code ec;
    fs::remove_all(*target, ec);
    if (ec) return std::unexpected(fmt::format("Silme başarısız: {}", os_text(ec)));
    return {};
}

// A missing base folder gives an empty list, not an error. A folder without a readable, valid dev
// manifest that carries an id is skipped silently.
std::expected<std::vector<ordered_json>, std::string> list_packages() {
    auto base = packages::dev_automations_dir();
    if (!base) return std::unexpected(base.error());
    std::vector<ordered_json> out;
    if (!packages::path_exists(*base)) return out;
    auto folders = util::visible_entries(*base, fs::file_type::directory);
    if (!folders) return std::unexpected(os_text(folders.error()));
    for (const auto& folder : *folders) {
        auto text = packages::read_manifest_file(folder / "manifest.json");
        if (!text) continue;
        auto manifest = util::parse_strict_ordered(*text);
        if (!manifest || !is_dev(*manifest) || !text_member(*manifest, "id")) continue;
        out.push_back(package_summary(*manifest));
    }
    return out;
}

// The id is checked before it is joined to each root as a path component.
std::expected<std::vector<ordered_json>, std::string> list_runs(std::string_view package_id) {
    if (!packages::is_safe_id(package_id))
        return std::unexpected(std::string("Geçersiz paket id."));
    std::vector<ordered_json> runs;
    for (const auto& root : outputs::allowed_output_roots()) {
        auto dir = root.dir / std::string(package_id);
        if (!packages::path_exists(dir)) continue;
        auto folders = util::visible_entries(dir, fs::file_type::directory);
        // A listing failure in any root ends the whole call and drops the runs already gathered.
        if (!folders) return std::unexpected(os_text(folders.error()));
        for (const auto& folder : *folders) {
            std::string name = folder.filename().string();
            // meta stays null when _meta.json is missing or is not valid JSON, so one broken run
            // does not hide the others.
            ordered_json meta = nullptr;
            if (auto text = util::read_file(folder / "_meta.json"))
                if (auto parsed = util::parse_strict_ordered(*text)) meta = std::move(*parsed);
            ordered_json files = ordered_json::array();
            for (const auto& f : outputs::list_run_files(folder))
                files.push_back(f.is_dir ? f.name + "/" : f.name);
            ordered_json run = ordered_json::object();
            run["runId"] = name;
            run["dir"] = folder.string();
            run["modifiedAt"] = packages::format_file_time(folder).value_or("");
            run["meta"] = std::move(meta);
            run["files"] = std::move(files);
            runs.push_back(std::move(run));
        }
    }
    // Sorts by a descending string comparison of modifiedAt. The sort is stable, so equal times
    // keep root order and then listing order; runs with "" sort last.
    std::ranges::stable_sort(runs, [](const ordered_json& a, const ordered_json& b) {
        return a["modifiedAt"].get_ref<const std::string&>() >
               b["modifiedAt"].get_ref<const std::string&>();
    });
    return runs;
}

// There are three outcomes: an error from checkpoint_dir; null when no folder is named or the file
// is absent; otherwise the parsed file. An unreadable or invalid file is an error, not null.
std::expected<ordered_json, std::string> get_checkpoint(const std::optional<std::string>& user,
                                                        std::string_view package_id) {
    auto dir = packages::checkpoint_dir(user, package_id);
    if (!dir) return std::unexpected(dir.error());
    if (!*dir) return ordered_json(nullptr);
    auto file = **dir / "checkpoint.json";
    if (!packages::path_exists(file)) return ordered_json(nullptr);
    auto text = util::read_file(file);
    if (!text) return std::unexpected(os_text(text.error()));
    auto parsed = util::parse_strict_ordered(*text);
    if (!parsed)
        return std::unexpected(fmt::format("Checkpoint JSON parse hatası: {}", parsed.error()));
    return std::move(*parsed);
}

// A missing folder or file counts as success, so clearing twice is harmless. Only the file is
// removed; the folder stays.
std::expected<void, std::string> clear_checkpoint(const std::optional<std::string>& user,
                                                  std::string_view package_id) {
    auto dir = packages::checkpoint_dir(user, package_id);
    if (!dir) return std::unexpected(dir.error());
    if (!*dir) return {};
    auto file = **dir / "checkpoint.json";
    if (!packages::path_exists(file)) return {};
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return std::unexpected(fmt::format("Checkpoint silinemedi: {}", os_text(ec)));
    return {};
}

}  // namespace nuvak::dev_lab
