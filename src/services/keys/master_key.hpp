// Master keys: one 32-byte key per user and one for no user (the device's own key), each kept in
// three places at once — a keychain entry (service "nuvak.master"), a primary and a backup key file
// in the credentials folder — with a canary beside them that tells whether the key in hand is still
// the key the data was sealed with. Every other module obtains keys only through these functions;
// nothing is cached and no key ever reaches the log.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/keychain.hpp"
#include "services/keys/crypto.hpp"

namespace nuvak::crypto {

// A user id, or none for the device's own key.
using UserId = std::optional<std::string>;

inline constexpr std::string_view kMasterService = "nuvak.master";
// Sealed into every canary. Never change it: canaries written with it must keep matching.
inline constexpr std::string_view kCanaryMarker = "nuvak-canary-v1-ok";

enum class KeyState { Present, AllSourcesMissing, KeyringUnavailable, Corrupt };
std::string_view key_state_name(KeyState s);

namespace key_text {
inline constexpr std::string_view kGeneratedWarn =
    "[crypto] ⚠ Yeni legacy/default master key üretildi (user_id=None). İlk kurulum olmalı; "
    "değilse saha incident log'una bakın.";
// The same event on a device that never had a key (no canary of one): the first start.
inline constexpr std::string_view kFirstDeviceKey =
    "[crypto] cihaz anahtarı oluşturuldu (ilk kurulum)";
inline constexpr std::string_view kSlotEmpty =
    "init_keyring kurulum sırasında çağrılmalı (anahtar deposu kurulmadan anahtar istendi)";
inline constexpr std::string_view kBadUserId = "geçersiz kullanıcı kimliği";
inline constexpr std::string_view kReservedUserId =
    "kullanıcı kimliği \"default\" kullanılamaz (cihaz anahtarına ayrılmış)";
inline constexpr std::string_view kCanaryWriteKey = "canary write: key 32 byte değil";
inline constexpr std::string_view kCanaryVerifyKey = "canary verify: key 32 byte değil";
inline constexpr std::string_view kNot32 = "master key not 32 bytes";
inline constexpr std::string_view kProvisionUnavailable =
    "provision: keychain erişilemiyor — üretim ertelendi";
inline constexpr std::string_view kProvisionCorrupt =
    "provision: keychain entry bozuk — manuel onarım gerekli, üretilmedi";
}  // namespace key_text

// The one credentials folder of the program: `credentials` in the application folder (key
// files, canaries, the cloud last-user file and cached profiles). Names the folder only.
std::filesystem::path credentials_dir();
// Makes the credentials folder and gives it mode 0700; errors are ignored. Returns its path.
std::filesystem::path ensure_credentials_dir();

// "user:<id>" or "default".
std::string keychain_account(const UserId& user);
struct KeyFilePaths {
    std::filesystem::path primary;
    std::filesystem::path backup;
};
KeyFilePaths key_file_paths(const UserId& user);
std::filesystem::path canary_path(const UserId& user);
std::filesystem::path legacy_key_path();

// The id rule for ids that become file names (1 to 64 bytes of UTF-8; no "/", "\", ".." or NUL),
// plus "default", which names the device key's own files. Refusals are InvalidData.
std::expected<void, CryptoError> check_user_id(const UserId& user);

// `None` or `Some("<id>")` with quotes and backslashes escaped, as the error details show users.
std::string fmt_user(const UserId& user);

// The bare text of a keychain error, as carried inside key errors.
std::string fmt_keychain_error(const KeychainError& e);

// Exactly 32 readable bytes, else none.
std::optional<SecretBytes> read_key_file(const std::filesystem::path& path);
// Without `replace`, anything already at the path is left alone (success). Written through a
// 0600 temporary file, flushed, then renamed.
std::expected<void, CryptoError> write_key_file(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> key, bool replace);

// The process-wide store slot, filled once at start-up.
void init_keyring(std::shared_ptr<SecretStore> store);
// The installed store; asking before init_keyring is a programming fault and stops the process.
std::shared_ptr<SecretStore> keyring_handle();

// Fetch: key files first (repairing a missing one), then the keychain (re-creating missing files),
// for no user the legacy key file, and finally a new device key.
std::expected<SecretBytes, CryptoError> get_master_key(const UserId& user);
// Keychain entry, primary file, backup file, canary — stopping at the first failure.
std::expected<void, CryptoError> store_master_key(SecretStore& store, std::string_view account,
                                                  const std::filesystem::path& primary,
                                                  const std::filesystem::path& backup,
                                                  std::span<const std::uint8_t> key);
std::expected<SecretBytes, CryptoError> generate_master_key(SecretStore& store,
                                                            std::string_view account,
                                                            const std::filesystem::path& primary,
                                                            const std::filesystem::path& backup);

// Written atomically: a canary torn by a crash would stop every later start.
std::expected<void, CryptoError> write_canary(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> key);
// true: the canary matches; false: there is no canary. The canary is read before the key.
std::expected<bool, CryptoError> verify_canary(const UserId& user);
// Which sources hold a key; reads only. The only error is a refused user id.
std::expected<KeyState, CryptoError> probe_key_state(const UserId& user);
// Probe, then generate (nothing stored) or fetch and check the canary (something stored).
std::expected<SecretBytes, CryptoError> provision_master_key(const UserId& user);

std::expected<SecretBytes, CryptoError> default_master_key();
std::expected<SecretBytes, CryptoError> master_key_for(const UserId& user);
// The same for storage work (a lane of its own, which a keychain must never hold): a key in the
// keychain alone is read in turn after a call in flight for its entry (the first sign-in's key
// being written beside it), and no read waits longer than the keychain's answer limit, whatever
// it waits on.
std::expected<SecretBytes, CryptoError> master_key_for_storage(const UserId& user);

std::expected<Bytes, CryptoError> encrypt_with_default_key(std::string_view text);
// The text, and whether a key other than the device key opened it (user keys from files only).
std::expected<std::pair<std::string, bool>, CryptoError> decrypt_with_known_keys(
    std::span<const std::uint8_t> blob, const std::vector<std::string>& user_ids);

}  // namespace nuvak::crypto
