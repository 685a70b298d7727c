// The data root, the change of the storage user and the paths of the per-user tree.
//
// Every path names the tree of the user it is given: the caller passes the doctor its work was
// bound to (a command's at its arrival, a run's at its start), never whoever is signed in when the
// path happens to be asked for. Nothing is cached: the data root is read each time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/fs.hpp"

namespace nuvak::storage {

namespace fs = std::filesystem;

inline constexpr std::string_view kInvalidPatientId = "Geçersiz hasta ID";
inline constexpr std::string_view kPatientIdViolation = "Hasta ID güvenlik ihlali";

// NUVAK_DATA_DIR (trimmed of Unicode white space) or `data` in the application folder; with no
// home folder, the relative `nuvak/data`.
fs::path data_root();

// Whose tree: a doctor's user id, or none (nobody signed in: the paths name the data root).
using UserId = std::optional<std::string>;

// Every write into a doctor's tree asks first: with no doctor, paths would name the data root,
// which belongs to nobody (the legacy migration copies it into whoever signs in first).
std::expected<void, std::string> require_user(const UserId& user);

// A change of the storage user: the doctor signed out, or another one signed in.
struct UserChange {
    std::optional<std::string> previous;
    std::optional<std::string> current;
};

// Sets the storage user. When it differs from the one before, the observers hear the change on
// the calling thread, in the order they were registered, once the leaving doctor's scope has
// ended and before the new user is in place (doctor::change_to); the same user again is no
// change. Answers whether the user changed.
bool set_current_user_id(std::optional<std::string> user);

// What the previous doctor left in memory (the consultation watch, the hospital session) belongs
// to that doctor alone: the rooms that keep it register here at setup and end it on a change.
// Observers must not block and must not set the storage user.
using UserChangeObserver = std::function<void(const UserChange&)>;

// Hears every later change until it is destroyed.
class UserChangeSubscription {
  public:
    explicit UserChangeSubscription(UserChangeObserver observer);
    ~UserChangeSubscription();
    UserChangeSubscription(const UserChangeSubscription&) = delete;
    UserChangeSubscription& operator=(const UserChangeSubscription&) = delete;

  private:
    std::uint64_t id_;
};

fs::path user_dir(std::string_view user_id);
// The user's folder; the data root for nobody.
fs::path tree_dir(const UserId& user);

fs::path patient_index_path(const UserId& user);
fs::path patient_dir(const UserId& user, std::string_view patient_id);
fs::path note_path(const UserId& user, std::string_view patient_id);
fs::path visits_dir(const UserId& user, std::string_view patient_id);
fs::path runs_dir(const UserId& user);
fs::path run_dir(const UserId& user, std::string_view run_id);
fs::path run_json_path(const UserId& user, std::string_view run_id);
fs::path legacy_marker_path(std::string_view user_id);

// The id rule of every name that becomes one path component (util/fs.hpp).
using util::IdError;
using util::validate_id;

// The id rule with the patient texts.
std::expected<void, std::string> validate_patient_id(std::string_view id);

}  // namespace nuvak::storage
