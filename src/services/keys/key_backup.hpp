// Key backup: a user's master key sealed under a key-encryption key derived (Argon2id) from the
// user's password, so the key can come back on a new machine or after every local source is lost.
// The native side only builds and opens backups; the web interface carries them to the cloud.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/keys/crypto.hpp"
#include "services/keys/master_key.hpp"
#include "util/json.hpp"

namespace nuvak::crypto {

struct KdfParams {
    std::string algo;
    std::uint32_t version = 0;
    std::string salt;
    std::uint32_t memKiB = 0;
    std::uint32_t iterations = 0;
    std::uint32_t parallelism = 0;
    std::uint32_t keyLen = 0;

    // All seven members required; others ignored.
    static constexpr std::string_view kRecordName = "KdfParams";  // in the command table
    static std::expected<KdfParams, std::string> from_json(const json& v);
    ordered_json to_json() const;
};

// What a new backup is made with.
inline constexpr std::string_view kKdfAlgo = "argon2id";
inline constexpr std::uint32_t kKdfVersion = 0x13;
inline constexpr std::uint32_t kKdfMemKiB = 65536;
inline constexpr std::uint32_t kKdfIterations = 3;
inline constexpr std::uint32_t kKdfParallelism = 1;
inline constexpr std::size_t kSaltLen = 16;

// Upper bounds for parameters read from a stored backup: a downloaded backup must not be able to
// allocate gigabytes or run for hours.
inline constexpr std::uint32_t kMaxMemKiB = 262'144;
inline constexpr std::uint32_t kMaxIterations = 16;
inline constexpr std::uint32_t kMaxParallelism = 8;

namespace backup_text {
inline constexpr std::string_view kBlobDecode = "blob base64 decode fail: ";
inline constexpr std::string_view kRestoreUnavailable = "keychain erişilemiyor — restore ertelendi";
inline constexpr std::string_view kRestoreCorrupt =
    "keychain entry bozuk — restore otomatik yapılmaz, manuel onarım gerekli";
inline constexpr std::string_view kRecoveredNot32 = "kurtarılan master key 32 byte değil";
inline constexpr std::string_view kKeyLen = "KEK uzunluğu 32 olmalı";
}  // namespace backup_text

struct KeyBackup {
    std::string blob;  // base64 of the whole EngineBlob
    KdfParams kdf_params;
    ordered_json to_json() const;
};

// The 32-byte key-encryption key; the password copy handed to Argon2 is wiped.
std::expected<SecretBytes, CryptoError> derive_kek(std::string_view password,
                                                   const KdfParams& params);

std::expected<KeyBackup, CryptoError> build_key_backup(const UserId& user,
                                                       std::string_view password);

// The last backup built for the user whose upload is not known to have succeeded, kept beside the
// user's key files (mode 0600, in the 0700 credentials folder): a later start, which has no
// password to seal a new one with, uploads it. It is forgotten only once the cloud holds that same
// backup: the cloud's may be another one, sealed under an older password.
std::filesystem::path pending_backup_path(const UserId& user);
std::expected<void, CryptoError> keep_pending_backup(const UserId& user, const KeyBackup& backup);
// None when nothing is kept or the kept file cannot be read as a backup.
std::optional<KeyBackup> pending_backup(const UserId& user);
// Forgets the kept backup only when it is the one whose `blob` the cloud is known to hold; a
// backup built since stays kept.
void forget_pending_backup(const UserId& user, std::string_view blob);

// Only when no source of the user's key exists here; the error is the full rejection text.
std::expected<void, std::string> restore_master_key(const UserId& user, std::string_view password,
                                                    std::string_view blob, const KdfParams& params);

}  // namespace nuvak::crypto
