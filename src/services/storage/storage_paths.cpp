#include "services/storage/storage_paths.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/paths.hpp"
#include "util/utf8.hpp"

namespace nuvak::storage {

namespace {

std::mutex g_user_mutex;
std::optional<std::string> g_user;

}  // namespace

fs::path data_root() {
    if (const char* env = std::getenv("NUVAK_DATA_DIR"); env && util::is_valid_utf8(env)) {
        auto trimmed = util::trim(env);
        if (!trimmed.empty()) return fs::path(std::string(trimmed));
    }
    if (platform::home_dir()) return platform::app_data_dir() / "data";
    return fs::path("nuvak") / "data";
}

std::optional<std::string> current_user() {
    std::lock_guard lock(g_user_mutex);
    return g_user;
}

void set_current_user_id(std::optional<std::string> user) {
    std::lock_guard lock(g_user_mutex);
    g_user = std::move(user);
}

fs::path user_dir(std::string_view user_id) {
    return data_root() / "users" / std::string(user_id);
}

fs::path current_user_dir() {
    auto user = current_user();
    return user ? user_dir(*user) : data_root();
}

fs::path patient_index_path() {
    return current_user_dir() / ".index" / "patients.json";
}
fs::path patient_dir(std::string_view id) {
    return current_user_dir() / "patients" / std::string(id);
}
fs::path note_path(std::string_view id) {
    return patient_dir(id) / "notes.md";
}
fs::path visits_dir(std::string_view id) {
    return patient_dir(id) / "visits";
}
fs::path runs_dir() {
    return current_user_dir() / "runs";
}
fs::path run_dir(std::string_view id) {
    return runs_dir() / std::string(id);
}
fs::path run_json_path(std::string_view id) {
    return run_dir(id) / "run.json";
}
fs::path legacy_marker_path(std::string_view user_id) {
    return user_dir(user_id) / ".migrated-from-legacy";
}

std::expected<void, std::string> validate_patient_id(std::string_view id) {
    auto r = validate_id(id);
    if (r) return {};
    return std::unexpected(
        std::string(r.error() == IdError::Length ? kInvalidPatientId : kPatientIdViolation));
}

}  // namespace nuvak::storage
