/*
 * Resolves the data root and builds each path of a per-user tree from a given UserId, and keeps
 * the process-wide list of observers of storage-user changes. set_current_user_id passes
 * doctor::change_to a callback that receives the leaving binding and records its user as the
 * previous one. The callback copies the observers out under the list's lock and calls each after
 * releasing it. A subscription adds itself under a fresh id when constructed and removes that id
 * when destroyed. Every tree path builds on tree_dir, so no user names the data root itself.
 */
#include "services/storage/storage_paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/doctor.hpp"
#include "core/doctor_scope.hpp"
#include "platform/paths.hpp"
#include "util/utf8.hpp"

namespace nuvak::storage {

namespace {

// Lock rule: the observer list's lock is never held together with the doctor's lock, and never
// while an observer runs (observers are copied out first). Never destroyed: a subscription held
// in another file's static may end after this file's statics.
struct Observers {
    std::mutex mutex;
    // Ids are pre-incremented before use, so the first subscription gets 1 and ids stay distinct
    // for the life of the process.
    std::uint64_t next = 0;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const UserChangeObserver>>> list;
};

Observers& observers() {
    static auto* held = new Observers;
    return *held;
}

}  // namespace

fs::path data_root() {
    // The variable counts only when it is valid UTF-8 and not empty after trimming; a value of
    // only spaces falls through to the application folder.
    if (const char* env = std::getenv("NUVAK_DATA_DIR"); env && util::is_valid_utf8(env)) {
        auto trimmed = util::trim(env);
        if (!trimmed.empty()) return fs::path(std::string(trimmed));
    }
    if (platform::home_dir()) return platform::app_data_dir() / "data";
    return fs::path("nuvak") / "data";
}

std::expected<void, std::string> require_user(const UserId& user) {
    if (!user) return std::unexpected(std::string(doctor::kNoDoctor));
    return {};
}

bool set_current_user_id(std::optional<std::string> user) {
    // previous stays empty unless change_to runs the callback, which fills it from the leaving
    // binding before any observer hears the change.
    UserChange change{.previous = std::nullopt, .current = user};
    auto ending = [&change](const doctor::Binding& leaving) {
        change.previous = leaving.user;
        std::vector<std::shared_ptr<const UserChangeObserver>> heard;
        {
            auto& o = observers();
            std::lock_guard lock(o.mutex);
            // Copying the shared pointers keeps each observer alive while it runs, even if its
            // subscription is destroyed meanwhile.
            for (const auto& [id, observer] : o.list) heard.push_back(observer);
        }
        for (const auto& observer : heard) (*observer)(change);
    };
    return doctor::change_to(std::move(user), ending).has_value();
}

UserChangeSubscription::UserChangeSubscription(UserChangeObserver observer) {
    auto held = std::make_shared<const UserChangeObserver>(std::move(observer));
    auto& o = observers();
    std::lock_guard lock(o.mutex);
    id_ = ++o.next;
    o.list.emplace_back(id_, std::move(held));
}

UserChangeSubscription::~UserChangeSubscription() {
    auto& o = observers();
    std::lock_guard lock(o.mutex);
    // Ids are never reused, so this erases only this subscription's entry.
    std::erase_if(o.list, [this](const auto& entry) { return entry.first == id_; });
}

fs::path user_dir(std::string_view user_id) {
    return data_root() / "users" / std::string(user_id);
}

fs::path tree_dir(const UserId& user) {
    return user ? user_dir(*user) : data_root();
}

fs::path patient_index_path(const UserId& user) {
    return tree_dir(user) / ".index" / "patients.json";
}
fs::path patient_dir(const UserId& user, std::string_view id) {
    return tree_dir(user) / "patients" / std::string(id);
}
fs::path note_path(const UserId& user, std::string_view id) {
    return patient_dir(user, id) / "notes.md";
}
fs::path visits_dir(const UserId& user, std::string_view id) {
    return patient_dir(user, id) / "visits";
}
fs::path runs_dir(const UserId& user) {
    return tree_dir(user) / "runs";
}
fs::path run_dir(const UserId& user, std::string_view id) {
    return runs_dir(user) / std::string(id);
}
fs::path run_json_path(const UserId& user, std::string_view id) {
    return run_dir(user, id) / "run.json";
}
fs::path legacy_marker_path(std::string_view user_id) {
    return user_dir(user_id) / ".migrated-from-legacy";
}

std::expected<void, std::string> validate_patient_id(std::string_view id) {
    auto r = validate_id(id);
    if (r) return {};
    // A Length error maps to the invalid-id text, and any other error maps to the violation text.
    return std::unexpected(
        std::string(r.error() == IdError::Length ? kInvalidPatientId : kPatientIdViolation));
}

}  // namespace nuvak::storage
