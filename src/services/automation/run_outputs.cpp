/*
 * Lists the run folders of every allowed output root, reads each run's "_run.json", and builds one
 * summary object per run, keeping only runs whose metadata names no owner or the given user.
 * list_runs walks <root>/<automation>/<run>. run_meta reads metadata leniently, and run_summary
 * fills each missing field from the run name, the folder's modification time, a bounded file count
 * or the dev-automations folder. is_in_run_of maps any path back to its run folder through the
 * canonical root, so run_files and open_output apply the same ownership test the list does.
 * Counting and listing skip dot-names, "_run.json" and symbolic links.
 */
#include "services/automation/run_outputs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "services/automation/packages.hpp"
#include "services/storage/storage_paths.hpp"
#include "util/fs.hpp"
#include "util/json_member.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace nuvak::outputs {

namespace fs = std::filesystem;

namespace {

// The sub-folders of `dir` that can hold runs, in listing order; an unreadable folder has none.
std::vector<fs::path> run_folders(const fs::path& dir) {
    // An error from the listing becomes an empty list, so one unreadable root or automation folder
    // drops only its own runs and never fails the whole list.
    return util::visible_entries(dir, fs::file_type::directory).value_or(std::vector<fs::path>{});
}

using util::text_member;

// A non-negative JSON integer (never a float).
std::optional<std::uint64_t> count_member(const json& meta, std::string_view key) {
    auto it = meta.find(key);
    if (it == meta.end()) return std::nullopt;
    // Only JSON integers pass: -3, 2.5 and the text "5" all fall through to none.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// Maps missing text to JSON null, so every summary key is present even when the metadata lacks it.
ordered_json or_null(const std::optional<std::string>& s) {
    return s ? ordered_json(*s) : ordered_json(nullptr);
}

// A missing or unreadable file, invalid JSON, and a non-object such as an array all give an empty
// object; such a run then has no owner and is listed to everyone.
json run_meta(const fs::path& run) {
    if (auto text = util::read_file(run / "_run.json")) {
        if (auto parsed = util::parse_strict(*text); parsed && parsed->is_object())
            return std::move(*parsed);
    }
    return json::object();
}

// A run whose metadata names the storage user it ran for belongs to that doctor alone; a run
// that names none (older runs, another engine) stays listed to everyone, as before.
bool listed_to(const json& meta, const std::optional<std::string>& user) {
    auto owner = text_member(meta, "userId");
    // With nobody signed in (`user` empty), only runs that name no owner pass, since an engaged
    // owner never equals an empty optional.
    return !owner || owner == user;
}

// startedAt falls back from the metadata to the run name, then to the folder's modification time;
// e.g. a run "2025-01-31T08-05-09-123Z__a1b2" without startedAt gets
// "2025-01-31T08:05:09.123+00:00".
ordered_json run_summary(const fs::path& run, json meta, const fs::path& automation_dir,
                         bool legacy, const CountLimits& limits) {
    std::string run_id = run.filename().string();
    std::string automation_id =
        text_member(meta, "automationId").value_or(automation_dir.filename().string());
    auto started = text_member(meta, "startedAt");
    if (!started) started = start_time_from_run_name(run_id);
    if (!started) started = packages::format_file_time(run);

    std::optional<std::uint64_t> progress = count_member(meta, "progress");
    // A recorded progress of 250 is reported as 100.
    if (progress) progress = std::min<std::uint64_t>(*progress, 100);
    std::uint64_t file_count = 0;
    bool truncated = false;
    // A fileCount from the metadata is taken as is and never marked truncated; only without it are
    // the files walked, and a truncated walk gives a lower bound.
    if (auto n = count_member(meta, "fileCount"))
        file_count = *n;
    else
        truncated = count_run_files(run, file_count, limits);

    // An explicit boolean wins; otherwise only a safe id is joined to the dev folder, so a
    // metadata id such as "../x" never forms a path. A failed folder lookup leaves dev false.
    bool dev = false;
    if (auto it = meta.find("dev"); it != meta.end() && it->is_boolean()) {
        dev = it->get<bool>();
    } else if (packages::is_safe_id(automation_id)) {
        if (auto dir = packages::dev_automations_dir())
            dev = packages::path_exists(*dir / automation_id);
    }

    ordered_json s = ordered_json::object();
    s["runId"] = run_id;
    s["automationId"] = automation_id;
    s["automationName"] = or_null(text_member(meta, "automationName"));
    s["category"] = or_null(text_member(meta, "category"));
    s["startedAt"] = or_null(started);
    s["finishedAt"] = or_null(text_member(meta, "finishedAt"));
    s["status"] = or_null(text_member(meta, "status"));
    s["progress"] = progress ? ordered_json(*progress) : ordered_json(nullptr);
    s["fileCount"] = file_count;
    s["fileCountTruncated"] = truncated;
    // The run path as built from the root, not canonicalised.
    s["dir"] = run.string();
    s["legacy"] = legacy;
    s["dev"] = dev;
    return s;
}

}  // namespace

bool count_run_files(const fs::path& dir, std::uint64_t& counter, const CountLimits& limits,
                     std::size_t depth) {
    // The top call has depth 0; with max_depth 8, a folder nine levels down is not read and marks
    // the count truncated.
    if (depth > limits.max_depth) return true;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // An unreadable folder adds nothing and is not reported as truncated.
    if (ec) return false;
    bool truncated = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // `counter` is shared across the recursion, so max_files bounds the whole tree, including
        // whatever the caller had already counted.
        if (counter >= limits.max_files) return true;
        std::string name = it->path().filename().string();
        // Hidden entries and "_run.json" are skipped at every depth, not only in the run folder
        // itself.
        if (name.starts_with('.') || name == "_run.json") continue;
        std::error_code type_ec;
        // symlink_status does not follow links, so a link is neither counted nor entered and
        // cannot lead the walk out of the run or into a loop.
        auto st = it->symlink_status(type_ec);
        if (type_ec) continue;
        if (fs::is_directory(st)) {
            // The recursion is evaluated before `||`, so it always runs, and a truncation anywhere
            // below sticks.
            truncated = count_run_files(it->path(), counter, limits, depth + 1) || truncated;
        } else if (fs::is_regular_file(st)) {
            ++counter;
        }
    }
    return truncated;
}

ordered_json RunFileEntry::to_json() const {
    ordered_json j = ordered_json::object();
    j["name"] = name;
    j["path"] = path.string();
    j["isDir"] = is_dir;
    j["sizeBytes"] = size_bytes;
    j["childCount"] = child_count;
    j["modifiedAt"] = modified_at;
    return j;
}

// Each folder gets its own fresh child_count walk from depth 0. The truncation flag of that walk
// is dropped, so a large folder's child_count can be a lower bound.
std::vector<RunFileEntry> list_run_files(const fs::path& dir, const CountLimits& limits) {
    std::vector<RunFileEntry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with('.') || name == "_run.json") continue;
        std::error_code type_ec;
        auto st = it->symlink_status(type_ec);
        if (type_ec) continue;
        RunFileEntry e{.name = name, .path = it->path()};
        if (fs::is_directory(st)) {
            e.is_dir = true;
            count_run_files(it->path(), e.child_count, limits);
        } else if (fs::is_regular_file(st)) {
            auto size = fs::file_size(it->path(), type_ec);
            // A size that cannot be read is reported as 0.
            e.size_bytes = type_ec ? 0 : size;
        } else {
            // Links, pipes, devices and sockets are left out of the listing.
            continue;
        }
        e.modified_at = packages::format_file_time(it->path()).value_or("");
        out.push_back(std::move(e));
    }
    std::ranges::sort(out, [](const RunFileEntry& a, const RunFileEntry& b) {
        // Folders before files, then names compared byte by byte.
        if (a.is_dir != b.is_dir) return a.is_dir;
        return a.name < b.name;
    });
    return out;
}

// Trace of "2025-01-31T08-05-09-123Z__a1b2": cut at "__", date "2025-01-31", time "08-05-09-123"
// after the Z is removed, four pieces, then "2025-01-31T08:05:09.123Z" is parsed and reformatted.
// A name without "__" is used whole, and a time with three pieces such as "08-05-09Z" gives none.
std::optional<std::string> start_time_from_run_name(std::string_view name) {
    name = name.substr(0, name.find("__"));
    auto t = name.find('T');
    if (t == name.npos) return std::nullopt;
    auto date = name.substr(0, t);
    auto time = name.substr(t + 1);
    if (!time.ends_with('Z')) return std::nullopt;
    time.remove_suffix(1);
    std::vector<std::string_view> pieces;
    for (;;) {
        auto dash = time.find('-');
        pieces.push_back(time.substr(0, dash));
        if (dash == time.npos) break;
        time.remove_prefix(dash + 1);
    }
    if (pieces.size() != 4) return std::nullopt;
    auto text = fmt::format("{}T{}:{}:{}.{}Z", date, pieces[0], pieces[1], pieces[2], pieces[3]);
    auto parsed = util::parse_rfc3339(text);
    if (!parsed) return std::nullopt;
    return util::rfc3339_auto_offset(*parsed);
}

std::vector<ordered_json> list_runs(const storage::UserId& user, const CountLimits& limits) {
    std::vector<ordered_json> runs;
    for (const auto& root : allowed_output_roots()) {
        std::error_code ec;
        // A root that is missing or not a folder is skipped.
        if (!fs::is_directory(root.dir, ec)) continue;
        for (const auto& automation : run_folders(root.dir))
            for (const auto& run : run_folders(automation)) {
                auto meta = run_meta(run);
                if (!listed_to(meta, user)) continue;
                runs.push_back(run_summary(run, std::move(meta), automation, root.legacy, limits));
            }
    }
    // startedAt texts are compared byte by byte, descending, and nulls go last. Stability keeps
    // ties in root and folder order.
    std::ranges::stable_sort(runs, [](const ordered_json& a, const ordered_json& b) {
        const auto& x = a["startedAt"];
        const auto& y = b["startedAt"];
        if (x.is_null()) return false;
        if (y.is_null()) return true;
        return x.get_ref<const std::string&>() > y.get_ref<const std::string&>();
    });
    return runs;
}

// Canonicalising resolves links, so a link inside a run is judged by its target. The first root
// that contains the path decides, and the function returns there.
bool is_in_run_of(const storage::UserId& user, const fs::path& path) {
    std::error_code ec;
    const auto canonical = fs::canonical(path, ec);
    if (ec) return false;
    for (const auto& root : allowed_output_roots()) {
        const auto base = fs::canonical(root.dir, ec);
        if (ec || !util::is_within(canonical, base)) continue;
        // The run folder is the second part below the root; the root and an automation's folder
        // hold every doctor's runs.
        const auto below = canonical.lexically_relative(base);
        // E.g. <root>/auto/run/out/a.txt gives run <root>/auto/run. The root itself or <root>/auto
        // has fewer than two parts (the root alone yields "."), so it is refused.
        auto part = below.begin();
        fs::path run = base;
        for (int depth = 0; depth < 2; ++depth, ++part) {
            if (part == below.end() || part->empty() || *part == "." || *part == "..") return false;
            run /= *part;
        }
        // A file sitting directly at the run level is not a run folder and is refused.
        if (!fs::is_directory(run, ec)) return false;
        return listed_to(run_meta(run), user);
    }
    return false;
}

std::expected<std::vector<RunFileEntry>, std::string> run_files(const storage::UserId& user,
                                                                const fs::path& dir) {
    // The ownership test comes before any existence check, so a path outside the user's runs gets
    // the same answer whether or not it exists.
    if (!is_in_run_of(user, dir)) return std::unexpected(std::string(kBadPathText));
    if (!packages::path_exists(dir)) return std::vector<RunFileEntry>{};
    return list_run_files(dir);
}

std::expected<void, std::string> open_output(const storage::UserId& user, const fs::path& path) {
    if (!is_in_run_of(user, path)) return std::unexpected(std::string(kBadPathText));
    if (!packages::path_exists(path)) return std::unexpected(std::string(kMissingPathText));
    auto opened = platform::open_with_default_app(path.string());
    // The opener's failure text is passed through as the answer.
    if (!opened) return std::unexpected(opened.error().display());
    return {};
}

}  // namespace nuvak::outputs
