// The start-up steps that touch the keychain and the keys: installing the secret store, removing
// the HBYS account list of earlier versions, moving the SMTP password into the keychain, and the
// default key's canary check, which stops the start when the key does not match the data.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/keychain.hpp"
#include "services/keys/keyring.hpp"

namespace nuvak {
class AppHandle;
class KeychainInflight;
class LedgerDb;
struct ConfigState;
}  // namespace nuvak

namespace nuvak::startup {

namespace key_startup_text {
inline constexpr std::string_view kHbysService = "nuvak.hbys";
inline constexpr std::string_view kEmailService = "nuvak.email";
inline constexpr std::string_view kCanaryOk = "[crypto] canary OK (default user)";
inline constexpr std::string_view kCanaryDeferred =
    "[crypto] cihaz anahtarı yalnız keychain'de; canary kontrolü başlangıçtan sonra yapılacak";
inline constexpr std::string_view kCanaryMismatchWarn =
    "[crypto] ⚠ KRİTİK: master key data ile UYUMSUZ (canary fail). Nuvak başlatılmadı. Veri sağlam "
    "— "
    "kullanıcı kararı gerekli.";
}  // namespace key_startup_text

// Puts `store` into the key service's slot and hands it back for AppState::secret_store.
std::shared_ptr<SecretStore> install_secret_store(std::shared_ptr<SecretStore> store);

// Removes `hbys.accounts` and `hbys.activeAccountId` from config.json and deletes the keychain
// entries (service nuvak.hbys) of the listed account ids. Every failure skips quietly; the next
// start repeats what is left. The file is replaced atomically: a torn config.json would cost the
// user every setting.
void migrate_legacy_hbys_accounts(SecretStore& store, const std::filesystem::path& config_path);

enum class SmtpMigration { NothingToDo, Moved, Failed };

// Moves a non-empty SMTP password into the keychain (service nuvak.email, account = the SMTP user
// name). On success `clear_and_save` empties the password in the settings record and saves it
// (it takes the settings lock itself: no lock is held while the keychain is asked). On failure
// the password stays where it is, so the next start tries again.
SmtpMigration migrate_smtp_password(SecretStore& store, const std::string& username,
                                    const std::string& password,
                                    const std::function<void()>& clear_and_save);

// That move after the start, on the keychain lane: a keychain that waits or does not answer
// holds no answer of the start. Tried again when a silent keychain answers again.
void start_smtp_move(AppHandle& app, std::shared_ptr<ConfigState> config,
                     std::shared_ptr<SecretStore> store,
                     std::shared_ptr<KeychainInflight> inflight);

enum class CanaryCheck {
    Ok,        // matched, or written for a fresh key
    Mismatch,  // the start must stop
    Error,     // logged; the start goes on
};

// Makes the credentials folder (0700), then checks the device key against its canary, or fetches
// (or makes) the key and writes the canary when there is none.
CanaryCheck check_default_canary();

// The explanation for standard error when the start stops on a canary mismatch.
std::string canary_mismatch_explanation();

// Whether the device key can be had from its key files, without asking the keychain.
bool device_key_in_files();

// The device key's start-up steps that wait on the keychain, when its key is in the keychain
// alone: posted to the runtime's keychain lane, so keychain commands come after them and nothing
// else waits. The canary check (a mismatch ends the program with status 2, as it stops a start),
// then the ledger's own file in place of the in-memory one. A try the keychain did not answer is
// posted again once its call has ended, or once a keychain found silent answers again; one that
// it refused leaves the ledger in memory. The ledger's commands sent at the start wait for the
// first try, but no longer than `answer_limit` once the keychain has shown it answers at all: a
// keychain whose call waits on a permission window holds no storage work.
void start_device_key_steps(
    AppHandle& app, std::shared_ptr<LedgerDb> ledger, std::shared_ptr<KeychainInflight> inflight,
    std::chrono::milliseconds answer_limit = KeychainStore::kDefaultAnswerLimit);

// Whether those steps found the canary not matching (the program then ends as a stopped start,
// its crash marker kept).
bool device_key_stopped();

}  // namespace nuvak::startup
