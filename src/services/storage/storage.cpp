#include "services/storage/storage.hpp"

#include <algorithm>

#include "platform/opener.hpp"
#include "services/keys/master_key.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace nuvak::storage {

namespace {

json text_or_null(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? *it : json(nullptr);
}

std::string text_or_empty(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Stable sort, greatest text first, entries without the key last.
void sort_desc_missing_last(std::vector<json>& items, const char* key) {
    std::stable_sort(items.begin(), items.end(), [key](const json& a, const json& b) {
        const json& ka = a[key];
        const json& kb = b[key];
        if (!ka.is_string()) return false;
        if (!kb.is_string()) return true;
        return ka.get_ref<const std::string&>() > kb.get_ref<const std::string&>();
    });
}

std::optional<json> parse_text(std::string bytes) {
    if (bytes.empty()) return std::nullopt;
    if (static_cast<unsigned char>(bytes[0]) == crypto::kEngineBlobVersion) {
        auto opened = crypto::decrypt_engine_blob_for_user(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, current_user());
        if (!opened) return std::nullopt;
        bytes.assign(opened->begin(), opened->end());
        std::fill(opened->begin(), opened->end(), std::uint8_t{0});
    }
    auto parsed = util::parse_strict(bytes);  // also refuses invalid UTF-8
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// A folder that does not exist lists as nothing (none); one that exists but cannot be listed is
// an error with the system's text.
std::expected<std::optional<fs::directory_iterator>, std::string> open_listing(
    const fs::path& dir) {
    std::error_code ec;
    (void)fs::status(dir, ec);
    if (ec) return std::optional<fs::directory_iterator>();
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(util::os_error_text(ec));
    return std::optional<fs::directory_iterator>(std::move(it));
}

}  // namespace

std::string path_text(const fs::path& path) {
    return util::to_utf8_lossy(path.native());
}

std::optional<json> read_json_file(const fs::path& path) {
    auto bytes = util::read_file(path);
    if (!bytes) return std::nullopt;
    return parse_text(std::move(*bytes));
}

json read_run_meta(std::string_view run_id) {
    if (auto run = read_json_file(run_json_path(run_id))) {
        if (run->is_object() && run->contains("meta")) return (*run)["meta"];
        return nullptr;
    }
    if (auto legacy = read_json_file(run_dir(run_id) / "meta.json")) return *legacy;
    return nullptr;
}

json patient_list() {
    json index = read_json_file(patient_index_path()).value_or(json::object());
    if (!index.is_object()) index = json::object();
    std::vector<json> items;
    for (auto it = index.begin(); it != index.end(); ++it) {  // std::map: ascending byte order
        const json& v = it.value();
        std::uint64_t visits = 0;
        if (validate_id(it.key())) {
            std::error_code ec;
            for (fs::directory_iterator d(visits_dir(it.key()), ec), end; !ec && d != end;
                 d.increment(ec)) {
                std::string name = d->path().filename().native();
                auto ext = util::file_extension(name);
                if (ext && *ext == "json") ++visits;
            }
        }
        json entry;
        entry["id"] = util::to_utf8_lossy(it.key());
        entry["ad"] = v.is_object() ? text_or_null(v, "ad") : json(nullptr);
        entry["last_visit"] = v.is_object() ? text_or_null(v, "lastVisit") : json(nullptr);
        entry["last_visit_ts"] = v.is_object() ? text_or_null(v, "lastVisitTs") : json(nullptr);
        entry["visit_count"] = visits;
        items.push_back(std::move(entry));
    }
    sort_desc_missing_last(items, "last_visit_ts");
    return json(items);
}

std::expected<json, std::string> patient_list_visits(std::string_view patient_id) {
    if (!validate_id(patient_id)) return json::array();
    auto listing = open_listing(visits_dir(patient_id));
    if (!listing) return std::unexpected(listing.error());
    if (!*listing) return json::array();
    fs::directory_iterator d = std::move(**listing);
    std::error_code ec;
    std::vector<json> items;
    for (fs::directory_iterator end; d != end; d.increment(ec)) {
        if (ec) break;
        std::string name = d->path().filename().native();
        auto ext = util::file_extension(name);
        if (!ext || *ext != "json") continue;
        json record = read_json_file(d->path()).value_or(json(nullptr));
        json entry;
        entry["run_id"] = util::to_utf8_lossy(std::string_view(name).substr(0, name.size() - 5));
        entry["automation_id"] = record.is_object() ? text_or_empty(record, "automationId") : "";
        entry["ts"] = record.is_object() ? text_or_empty(record, "ts") : "";
        entry["path"] = path_text(d->path());
        items.push_back(std::move(entry));
    }
    std::stable_sort(items.begin(), items.end(), [](const json& a, const json& b) {
        return a["ts"].get_ref<const std::string&>() > b["ts"].get_ref<const std::string&>();
    });
    return json(items);
}

std::expected<json, std::string> run_list() {
    auto listing = open_listing(runs_dir());
    if (!listing) return std::unexpected(listing.error());
    if (!*listing) return json::array();
    fs::directory_iterator d = std::move(**listing);
    std::error_code ec;
    std::vector<json> items;
    for (fs::directory_iterator end; d != end; d.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        auto st = fs::symlink_status(d->path(), sec);
        if (sec || !fs::is_directory(st)) continue;
        std::string name = d->path().filename().native();
        json meta = validate_id(name) ? read_run_meta(name) : json(nullptr);
        json entry;
        entry["run_id"] = util::to_utf8_lossy(name);
        bool obj = meta.is_object();
        entry["automation_id"] = obj ? text_or_empty(meta, "automationId") : "";
        entry["category"] = obj ? text_or_null(meta, "category") : json(nullptr);
        entry["started_at"] = obj ? text_or_null(meta, "startedAt") : json(nullptr);
        entry["finished_at"] = obj ? text_or_null(meta, "finishedAt") : json(nullptr);
        std::uint64_t count = 0;
        if (obj) {
            auto it = meta.find("hastaSayisi");
            if (it != meta.end() && it->is_number_unsigned())
                count = it->get<std::uint64_t>();
            else if (it != meta.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
                count = static_cast<std::uint64_t>(it->get<std::int64_t>());
        }
        entry["patient_count"] = count;
        entry["readable"] = !meta.is_null();
        entry["path"] = path_text(d->path());
        items.push_back(std::move(entry));
    }
    sort_desc_missing_last(items, "started_at");
    return json(items);
}

json run_read_patient_ids(std::string_view run_id) {
    if (!validate_id(run_id)) return json::array();
    if (auto run = read_json_file(run_json_path(run_id))) {
        if (run->is_object()) {
            auto it = run->find("patientIds");
            if (it != run->end() && it->is_array()) {
                json out = json::array();
                for (const auto& e : *it)
                    if (e.is_string()) out.push_back(e);
                return out;
            }
        }
    }
    auto legacy = read_json_file(run_dir(run_id) / "patient-ids.json");
    if (!legacy || !legacy->is_array()) return json::array();
    for (const auto& e : *legacy)
        if (!e.is_string()) return json::array();
    return *legacy;
}

std::expected<void, std::string> run_delete(std::string_view run_id) {
    if (!validate_id(run_id)) return std::unexpected(std::string(kInvalidRunPath));
    fs::path root = data_root().lexically_normal();
    fs::path dir = run_dir(run_id).lexically_normal();
    auto rel = dir.lexically_relative(root);
    if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".")
        return std::unexpected(std::string(kInvalidRunPath));
    std::error_code ec;
    (void)fs::symlink_status(dir, ec);
    if (ec) return {};
    fs::remove_all(dir, ec);  // removes links, never follows them
    if (ec) return std::unexpected(util::os_error_text(ec));
    return {};
}

std::expected<std::string, std::string> open_data_dir() {
    const fs::path dir = current_user_dir();
    std::error_code ec;
    (void)fs::status(dir, ec);
    if (ec) {
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected(util::os_error_text(ec));
    }
    if (auto opened = platform::open_with_default_app(dir.native()); !opened)
        return std::unexpected(opened.error().display());
    return path_text(dir);
}

}  // namespace nuvak::storage
