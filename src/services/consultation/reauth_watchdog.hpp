// The silent re-login watchdog: when a poll finds the HBYS session lost, one watchdog task makes
// at most one attempt to log in again with the active account's saved credentials, with a
// back-off between attempts on the monotonic clock (which stands still while the machine
// sleeps). The password goes only into the engine payload; it is never logged nor put into an
// event.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/doctor.hpp"
#include "core/runtime.hpp"
#include "services/consultation/consultation_service.hpp"
#include "services/hbys/hbys_accounts.hpp"

namespace nuvak {

class AppHandle;
class SecretStore;
class SidecarService;

namespace consultation {

inline constexpr std::uint32_t kReauthMaxAttempts = 3;
inline constexpr std::array<std::uint64_t, 3> kReauthBackoffSecs = {30, 120, 600};
inline constexpr std::array<std::uint64_t, 3> kDoctorsBackoffSecs = {900, 1800, 3600};

namespace text {
inline constexpr std::string_view kKeyringRead = "keyring read: ";
inline constexpr std::string_view kNoActiveAccount = "Kayıtlı HBYS hesabı yok (keychain boş)";
inline constexpr std::string_view kNoAccountMeta = "Hesap meta'sı bulunamadı: ";
inline constexpr std::string_view kNoCandidates =
    "Hesap meta'sında aday doktor listesi boş — otomatik giriş yapılamaz";
inline constexpr std::string_view kNoPassword = "Şifre keychain'de yok: ";
inline constexpr std::string_view kAttachFailed = "Otomatik giriş başarısız";
}  // namespace text

struct WatchdogDeps {
    std::shared_ptr<Guarded<ReauthState>> reauth;
    std::shared_ptr<SidecarService> sidecar;
    std::shared_ptr<SecretStore> secrets;
    AppHandle* app = nullptr;
    // The doctor whose poll lost the session (the binding the watch was started with) and the
    // scope of their turn, carried from the poll (looked up by the binding when none is given):
    // the login is theirs, and ends unseen once their scope has.
    doctor::Binding doctor;
    std::shared_ptr<doctor::Scope> scope;
    ConsultationService::SteadyNow now = [] { return std::chrono::steady_clock::now(); };
    // The doctor's accounts.
    std::function<std::vector<hbys::HbysAccount>(const std::string& doctor)> accounts =
        [](const std::string& doctor) { return hbys::load_hbys_accounts(doctor); };
};

// How one attempt ended.
struct AttemptOutcome {
    bool success = false;
    std::optional<std::string> code;
    std::string error;
};

// Step 1 under the lock: the attempt number when an attempt may start now (and marks it in
// progress), none when it must not.
std::optional<std::uint32_t> begin_reauth_attempt(ReauthState& state,
                                                  std::chrono::steady_clock::time_point now);

// The state change of an ended attempt and the event to emit (name, payload).
std::pair<std::string, json> finish_reauth_attempt(ReauthState& state, std::uint32_t attempt,
                                                   const AttemptOutcome& outcome,
                                                   std::chrono::steady_clock::time_point now);

// The state change when no login is saved to try with (no active account, or one without its
// profile, doctors or password) and the event to emit, which says so (no try was made, none was
// used up): no attempt is counted, and none starts until a poll succeeds.
std::pair<std::string, json> finish_without_saved_login(ReauthState& state,
                                                        const std::string& error);

Task<void> run_reauth_watchdog(WatchdogDeps deps, std::string account_id, std::string url,
                               std::string reason);

}  // namespace consultation
}  // namespace nuvak
