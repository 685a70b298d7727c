#include "services/storage/storage.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/opener.hpp"
#include "services/keys/master_key.hpp"
#include "services/storage/listing_reader.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace nuvak::storage {

namespace {

std::string text_or_empty(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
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
            if (auto key = crypto::master_key_for_storage(user_)) key_ = std::move(*key);
        }
        return key_ ? &*key_ : nullptr;
    }

  private:
    std::optional<std::string> user_;
    bool fetched_ = false;
    std::optional<crypto::SecretBytes> key_;
};

// Calls `read` with the text of a stored file, opened first when sealed (the opened copy is wiped
// afterwards); false when there is no text or `read` refuses it.
template <class Read>
bool read_text(const std::string& bytes, KeyForCall& key, Read&& read) {
    if (bytes.empty()) return false;
    if (static_cast<unsigned char>(bytes[0]) != crypto::kEngineBlobVersion) return read(bytes);
    const std::span<const std::uint8_t> blob(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    if (!crypto::check_engine_blob_header(blob)) return false;
    const crypto::SecretBytes* k = key.get();
    if (!k) return false;
    auto opened = crypto::decrypt_engine_blob(*k, blob);
    if (!opened) return false;
    const bool ok = read(std::string_view(*opened));
    crypto::wipe_string(*opened);
    return ok;
}

// The listings read stored files as sorted documents (the index is walked in key order); a file
// answered as it is keeps the order its writer gave its members.
template <class Document>
std::optional<Document> parse_text(const std::string& bytes, KeyForCall& key) {
    std::optional<Document> out;
    read_text(bytes, key, [&](std::string_view text) {
        // Both readers also refuse invalid UTF-8.
        auto parsed = [&] {
            if constexpr (std::is_same_v<Document, ordered_json>)
                return util::parse_strict_ordered(text);
            else
                return util::parse_strict(text);
        }();
        if (parsed) out = std::move(*parsed);
        return out.has_value();
    });
    return out;
}

template <class Document = json>
std::optional<Document> read_json_file(const fs::path& path, KeyForCall& key) {
    auto bytes = util::read_file(path);
    if (!bytes) return std::nullopt;
    return parse_text<Document>(*bytes, key);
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
    explicit Folder(const char* dir) : dir_(::opendir(dir)) {}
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
        Folder folder(dir.c_str());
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
bool is_folder_no_follow(const dirent& e, const std::string& path) {
    if (e.d_type != DT_UNKNOWN) return e.d_type == DT_DIR;
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    return !ec && fs::is_directory(st);
}

// Entries named "*.json" (of any type), as a visit count; a folder that cannot be read has none.
std::uint64_t count_json_names(const char* dir) {
    Folder folder(dir);
    std::uint64_t n = 0;
    while (const dirent* e = folder.next()) {
        auto ext = util::file_extension(e->d_name);
        if (ext && *ext == "json") ++n;
    }
    return n;
}

// Paths joined under one folder in a single buffer, one name at a time: a listing joins thousands,
// and a path object for each would be built, split into its parts and dropped again.
class PathsUnder {
  public:
    explicit PathsUnder(const fs::path& dir) : path_((dir / "").native()), base_(path_.size()) {}

    // The folder's path joined with `name`, then `more` (which starts with a separator), kept
    // until the next call.
    const std::string& join(std::string_view name, std::string_view more = {}) {
        path_.resize(base_);
        path_.append(name).append(more);
        return path_;
    }

  private:
    std::string path_;
    std::size_t base_;
};

// What a run listing row shows of the run's meta, taken as read_run_meta takes the whole meta:
// run.json's `meta` when run.json reads; only when it does not, the legacy meta.json.
listing::RunMeta listed_run_meta(PathsUnder& runs, std::string_view id, KeyForCall& key) {
    std::optional<listing::RunMeta> meta;
    if (auto bytes = util::read_file(runs.join(id, "/run.json").c_str()))
        read_text(*bytes, key, [&](std::string_view text) {
            meta = listing::read_run_json_meta(text);
            return meta.has_value();
        });
    if (meta) return std::move(*meta);
    if (auto legacy = read_json_file<json>(runs.join(id, "/meta.json"), key))
        return listing::run_meta_of(*legacy);
    return {};
}

// A text moved into an answer, or null.
ordered_json take_text_or_null(std::optional<std::string>& text) {
    return text ? ordered_json(std::move(*text)) : ordered_json(nullptr);
}

}  // namespace

std::string path_text(const fs::path& path) {
    return util::to_utf8_lossy(path.native());
}

std::optional<ordered_json> read_json_file(const UserId& user, const fs::path& path) {
    KeyForCall key(user);
    return read_json_file<ordered_json>(path, key);
}

ordered_json read_run_meta(const UserId& user, std::string_view run_id) {
    KeyForCall key(user);
    return read_run_meta<ordered_json>(run_dir(user, run_id), key);
}

ordered_json patient_list(const UserId& user) {
    const fs::path user_folder = tree_dir(user);
    KeyForCall key(user);
    std::vector<listing::PatientEntry> entries;  // ascending byte order of the ids
    if (auto bytes = util::read_file(user_folder / ".index" / "patients.json"))
        read_text(*bytes, key, [&](std::string_view text) {
            if (auto read = listing::read_patient_index(text)) entries = std::move(*read);
            return true;
        });
    std::vector<std::uint64_t> visits(entries.size(), 0);
    PathsUnder patients(user_folder / "patients");
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (validate_id(entries[i].id))
            visits[i] = count_json_names(patients.join(entries[i].id, "/visits").c_str());
    // Latest visit first, entries without one last, each group in id order.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& x = entries[a].last_visit_ts;
        const auto& y = entries[b].last_visit_ts;
        return x && (!y || *x > *y);
    });
    ordered_json::array_t items;
    items.reserve(entries.size());
    for (const std::size_t i : order) {
        auto& e = entries[i];
        ordered_json::object_t row;  // members in the record's order
        row.reserve(5);
        // The parser refuses a document that is not UTF-8, so the id needs no repair.
        row.emplace_back("id", std::move(e.id));
        row.emplace_back("ad", take_text_or_null(e.ad));
        row.emplace_back("last_visit", take_text_or_null(e.last_visit));
        row.emplace_back("last_visit_ts", take_text_or_null(e.last_visit_ts));
        row.emplace_back("visit_count", visits[i]);
        items.emplace_back(std::move(row));
    }
    return ordered_json(std::move(items));
}

std::expected<ordered_json, std::string> patient_list_visits(const UserId& user,
                                                             std::string_view patient_id) {
    if (!validate_id(patient_id)) return ordered_json::array();
    const fs::path dir = visits_dir(user, patient_id);
    auto folder = Folder::open(dir);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return ordered_json::array();
    KeyForCall key(user);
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

std::expected<ordered_json, std::string> run_list(const UserId& user) {
    const fs::path runs = runs_dir(user);
    auto folder = Folder::open(runs);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return ordered_json::array();
    KeyForCall key(user);
    PathsUnder paths(runs);
    struct Run {
        std::string id;
        listing::RunMeta meta;
    };
    std::vector<Run> found;
    while (const dirent* e = (*folder)->next()) {
        const std::string_view name = e->d_name;
        if (!is_folder_no_follow(*e, paths.join(name))) continue;
        found.push_back({std::string(name), validate_id(name) ? listed_run_meta(paths, name, key)
                                                              : listing::RunMeta{}});
    }
    // Latest start first, runs without one last, each group in folder order.
    std::stable_sort(found.begin(), found.end(), [](const Run& a, const Run& b) {
        const auto& x = a.meta.started_at;
        const auto& y = b.meta.started_at;
        return x && (!y || *x > *y);
    });
    ordered_json::array_t items;
    items.reserve(found.size());
    for (auto& [id, meta] : found) {
        ordered_json::object_t row;  // members in the record's order
        row.reserve(8);
        row.emplace_back("run_id", util::to_utf8_lossy(id));
        row.emplace_back("automation_id", std::move(meta.automation_id));
        row.emplace_back("category", take_text_or_null(meta.category));
        row.emplace_back("started_at", take_text_or_null(meta.started_at));
        row.emplace_back("finished_at", take_text_or_null(meta.finished_at));
        row.emplace_back("patient_count", meta.patient_count);
        row.emplace_back("readable", meta.present);
        row.emplace_back("path", util::to_utf8_lossy(paths.join(id)));
        items.emplace_back(std::move(row));
    }
    return ordered_json(std::move(items));
}

json run_read_patient_ids(const UserId& user, std::string_view run_id) {
    if (!validate_id(run_id)) return json::array();
    if (auto run = read_json_file(user, run_json_path(user, run_id))) {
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
    auto legacy = read_json_file(user, run_dir(user, run_id) / "patient-ids.json");
    if (!legacy || !legacy->is_array()) return json::array();
    for (const auto& e : *legacy)
        if (!e.is_string()) return json::array();
    return *legacy;
}

std::expected<void, std::string> run_delete(const UserId& user, std::string_view run_id) {
    if (!validate_id(run_id)) return std::unexpected(std::string(kInvalidRunPath));
    if (auto doctor = require_user(user); !doctor) return doctor;
    fs::path root = data_root().lexically_normal();
    fs::path dir = run_dir(user, run_id).lexically_normal();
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

std::expected<std::string, std::string> open_data_dir(const UserId& user) {
    const fs::path dir = tree_dir(user);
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
