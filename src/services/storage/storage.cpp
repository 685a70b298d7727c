#include "services/storage/storage.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <utility>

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

// Stable sort, greatest text first, entries without the key last. Each entry's key is looked up
// once, not at every comparison (a listing of thousands compares each entry a dozen times).
void sort_desc_missing_last(std::vector<ordered_json>& items, const char* key) {
    struct Keyed {
        const std::string* key;  // none: no text under the key
        std::size_t index;
    };
    std::vector<Keyed> order;
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto it = items[i].find(key);
        const bool text = it != items[i].end() && it->is_string();
        order.push_back({text ? &it->get_ref<const std::string&>() : nullptr, i});
    }
    std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) {
        if (!a.key) return false;
        if (!b.key) return true;
        return *a.key > *b.key;
    });
    std::vector<ordered_json> sorted;
    sorted.reserve(items.size());
    for (const auto& k : order) sorted.push_back(std::move(items[k.index]));
    items = std::move(sorted);
}

// The key that opens sealed files, fetched when the first one is opened and kept for one call: a
// listing opens hundreds of files, and reading the key files for each would cost more than
// opening them. Wiped when the call ends.
class KeyForCall {
  public:
    explicit KeyForCall(std::optional<std::string> user) : user_(std::move(user)) {}

    const crypto::SecretBytes* get() {
        if (!fetched_) {
            fetched_ = true;
            if (auto key = crypto::master_key_for(user_)) key_ = std::move(*key);
        }
        return key_ ? &*key_ : nullptr;
    }

  private:
    std::optional<std::string> user_;
    bool fetched_ = false;
    std::optional<crypto::SecretBytes> key_;
};

// The listings read stored files as sorted documents (the index is walked in key order); a file
// answered as it is keeps the order its writer gave its members.
template <class Document>
std::optional<Document> parse_text(std::string bytes, KeyForCall& key) {
    if (bytes.empty()) return std::nullopt;
    if (static_cast<unsigned char>(bytes[0]) == crypto::kEngineBlobVersion) {
        const std::span<const std::uint8_t> blob(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (!crypto::check_engine_blob_header(blob)) return std::nullopt;
        const crypto::SecretBytes* k = key.get();
        if (!k) return std::nullopt;
        auto opened = crypto::decrypt_engine_blob(*k, blob);
        if (!opened) return std::nullopt;
        bytes.assign(opened->begin(), opened->end());
        std::fill(opened->begin(), opened->end(), std::uint8_t{0});
    }
    // Both readers also refuse invalid UTF-8.
    auto parsed = [&] {
        if constexpr (std::is_same_v<Document, ordered_json>)
            return util::parse_strict_ordered(bytes);
        else
            return util::parse_strict(bytes);
    }();
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

template <class Document = json>
std::optional<Document> read_json_file(const fs::path& path, KeyForCall& key) {
    auto bytes = util::read_file(path);
    if (!bytes) return std::nullopt;
    return parse_text<Document>(std::move(*bytes), key);
}

template <class Document = json>
Document read_run_meta(const fs::path& run_folder, KeyForCall& key) {
    if (auto run = read_json_file<Document>(run_folder / "run.json", key)) {
        if (!run->is_object()) return nullptr;
        auto meta = run->find("meta");
        return meta != run->end() ? std::move(*meta) : Document(nullptr);
    }
    if (auto legacy = read_json_file<Document>(run_folder / "meta.json", key))
        return std::move(*legacy);
    return nullptr;
}

// A folder read straight from its directory stream: names and the types the stream reports, no
// path object per entry.
class Folder {
  public:
    explicit Folder(const fs::path& dir) : dir_(::opendir(dir.c_str())) {}
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Folder(Folder&& o) noexcept : dir_(std::exchange(o.dir_, nullptr)) {}
    Folder& operator=(Folder&&) = delete;
    ~Folder() {
        if (dir_) ::closedir(dir_);
    }

    // A folder that does not exist lists as nothing (none); one that exists but cannot be listed
    // is an error with the system's text.
    static std::expected<std::optional<Folder>, std::string> open(const fs::path& dir) {
        std::error_code ec;
        (void)fs::status(dir, ec);
        if (ec) return std::optional<Folder>();
        Folder folder(dir);
        if (!folder.dir_) return std::unexpected(util::os_error_text(errno));
        return std::optional<Folder>(std::move(folder));
    }

    // The next entry other than "." and "..", or none at the end, on a read error or when the
    // folder could not be opened.
    const dirent* next() {
        while (const dirent* e = dir_ ? ::readdir(dir_) : nullptr) {
            const std::string_view name = e->d_name;
            if (name != "." && name != "..") return e;
        }
        return nullptr;
    }

  private:
    DIR* dir_;
};

// The entry's own type, never following a link; asked of the file system only when the stream
// does not tell.
bool is_folder_no_follow(const dirent& e, const fs::path& path) {
    if (e.d_type != DT_UNKNOWN) return e.d_type == DT_DIR;
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    return !ec && fs::is_directory(st);
}

// Entries named "*.json" (of any type), as a visit count; a folder that cannot be read has none.
std::uint64_t count_json_names(const fs::path& dir) {
    Folder folder(dir);
    std::uint64_t n = 0;
    while (const dirent* e = folder.next()) {
        auto ext = util::file_extension(e->d_name);
        if (ext && *ext == "json") ++n;
    }
    return n;
}

}  // namespace

std::string path_text(const fs::path& path) {
    return util::to_utf8_lossy(path.native());
}

std::optional<ordered_json> read_json_file(const fs::path& path) {
    KeyForCall key(current_user());
    return read_json_file<ordered_json>(path, key);
}

ordered_json read_run_meta(std::string_view run_id) {
    KeyForCall key(current_user());
    return read_run_meta<ordered_json>(run_dir(run_id), key);
}

ordered_json patient_list() {
    const auto user = current_user();
    const fs::path user_folder = user ? user_dir(*user) : data_root();
    KeyForCall key(user);
    json index =
        read_json_file(user_folder / ".index" / "patients.json", key).value_or(json::object());
    if (!index.is_object()) index = json::object();
    const fs::path patients = user_folder / "patients";
    std::vector<ordered_json> items;
    items.reserve(index.size());
    for (auto it = index.begin(); it != index.end(); ++it) {  // std::map: ascending byte order
        const json& v = it.value();
        std::uint64_t visits = 0;
        if (validate_id(it.key())) visits = count_json_names(patients / it.key() / "visits");
        ordered_json entry = ordered_json::object();  // members in the record's order
        entry["id"] = util::to_utf8_lossy(it.key());
        entry["ad"] = v.is_object() ? text_or_null(v, "ad") : json(nullptr);
        entry["last_visit"] = v.is_object() ? text_or_null(v, "lastVisit") : json(nullptr);
        entry["last_visit_ts"] = v.is_object() ? text_or_null(v, "lastVisitTs") : json(nullptr);
        entry["visit_count"] = visits;
        items.push_back(std::move(entry));
    }
    sort_desc_missing_last(items, "last_visit_ts");
    return ordered_json(std::move(items));
}

std::expected<ordered_json, std::string> patient_list_visits(std::string_view patient_id) {
    if (!validate_id(patient_id)) return ordered_json::array();
    const fs::path dir = visits_dir(patient_id);
    auto folder = Folder::open(dir);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return ordered_json::array();
    KeyForCall key(current_user());
    std::vector<ordered_json> items;
    while (const dirent* e = (*folder)->next()) {
        const std::string_view name = e->d_name;
        auto ext = util::file_extension(name);
        if (!ext || *ext != "json") continue;
        const fs::path file = dir / name;
        json record = read_json_file(file, key).value_or(json(nullptr));
        ordered_json entry = ordered_json::object();  // members in the record's order
        entry["run_id"] = util::to_utf8_lossy(name.substr(0, name.size() - 5));
        entry["automation_id"] = record.is_object() ? text_or_empty(record, "automationId") : "";
        entry["ts"] = record.is_object() ? text_or_empty(record, "ts") : "";
        entry["path"] = path_text(file);
        items.push_back(std::move(entry));
    }
    std::stable_sort(items.begin(), items.end(), [](const ordered_json& a, const ordered_json& b) {
        return a["ts"].get_ref<const std::string&>() > b["ts"].get_ref<const std::string&>();
    });
    return ordered_json(std::move(items));
}

std::expected<ordered_json, std::string> run_list() {
    const fs::path runs = runs_dir();
    auto folder = Folder::open(runs);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return ordered_json::array();
    KeyForCall key(current_user());
    std::vector<ordered_json> items;
    while (const dirent* e = (*folder)->next()) {
        const std::string_view name = e->d_name;
        const fs::path dir = runs / name;
        if (!is_folder_no_follow(*e, dir)) continue;
        json meta = validate_id(name) ? read_run_meta(dir, key) : json(nullptr);
        ordered_json entry = ordered_json::object();  // members in the record's order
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
        entry["path"] = path_text(dir);
        items.push_back(std::move(entry));
    }
    sort_desc_missing_last(items, "started_at");
    return ordered_json(std::move(items));
}

json run_read_patient_ids(std::string_view run_id) {
    if (!validate_id(run_id)) return json::array();
    if (auto run = read_json_file(run_json_path(run_id))) {
        if (run->is_object()) {
            auto it = run->find("patientIds");
            if (it != run->end() && it->is_array()) {
                json out = json::array();
                for (const auto& e : *it)
                    if (e.is_string()) out.push_back(e.get<std::string>());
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
