/*
 * Protects a user's master key with a password and recovers it. build_key_backup derives a
 * key-encryption key from the password with Argon2id under a fresh salt, then seals the master key
 * as an EngineBlob, returned in base64 with the parameters needed to repeat the derivation.
 * restore_master_key reverses this, but only when no key source exists for the user. A backup can
 * also wait in a pending file beside the key file until forget_pending_backup removes it.
 */
#include "services/keys/key_backup.hpp"

#include <argon2.h>
#include <fmt/format.h>

#include <cctype>

#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/record_fields.hpp"

namespace nuvak::crypto {

namespace {

// Each entry pairs a JSON key with a member; one table drives both reading and writing, so the two
// agree on names.
constexpr auto kKdfFields = std::tuple{
    util::field("algo", &KdfParams::algo),
    util::field("version", &KdfParams::version),
    util::field("salt", &KdfParams::salt),
    util::field("memKiB", &KdfParams::memKiB),
    util::field("iterations", &KdfParams::iterations),
    util::field("parallelism", &KdfParams::parallelism),
    util::field("keyLen", &KdfParams::keyLen),
};

constexpr auto kBackupFields = std::tuple{
    util::field("blob", &KeyBackup::blob),
    util::field("kdfParams", &KeyBackup::kdf_params),
};

}  // namespace

std::expected<KdfParams, std::string> KdfParams::from_json(const json& v) {
    util::ObjectReader r(v, "struct KdfParams");
    KdfParams p;
    util::read_fields(r, p, kKdfFields);
    if (!r.ok()) return std::unexpected(r.error());
    return p;
}

ordered_json KdfParams::to_json() const {
    ordered_json j = ordered_json::object();
    util::write_fields(j, *this, kKdfFields);
    return j;
}

ordered_json KeyBackup::to_json() const {
    ordered_json j = ordered_json::object();
    util::write_fields(j, *this, kBackupFields);
    return j;
}

namespace {

CryptoError param_error(std::string_view what) {
    return CryptoError::invalid_data(fmt::format("argon2 params: {}", what));
}

// libargon2 words its errors with a capital letter ("Salt is too short").
std::string argon2_text(int code) {
    std::string s = argon2_error_message(code);
    // Lowercasing the first letter lets the text follow a lowercase prefix; an empty message stays
    // empty.
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

}  // namespace

std::expected<SecretBytes, CryptoError> derive_kek(std::string_view password, const KdfParams& p) {
    // Checks run in a fixed order: algorithm name, key length, salt encoding, then cost
    // parameters. The first check that fails decides the error.
    if (p.algo != kKdfAlgo)
        return std::unexpected(
            CryptoError::invalid_data(fmt::format("desteklenmeyen KDF algo: {}", p.algo)));
    if (p.keyLen != kKeyLen)
        return std::unexpected(CryptoError::invalid_data(std::string(backup_text::kKeyLen)));
    auto salt = util::base64_decode_strict(p.salt);
    if (!salt)
        return std::unexpected(
            CryptoError::invalid_data(fmt::format("salt base64 decode fail: {}", salt.error())));

    const std::uint64_t parallelism = p.parallelism;
    // parallelism is widened to 64 bits so that multiplying it by 8 cannot overflow. Memory must
    // be at least 8 KiB per lane: with parallelism 4, memKiB 31 fails and 32 passes.
    if (p.memKiB < 8 || p.memKiB < 8 * parallelism)
        return std::unexpected(param_error("memory cost is too small"));
    if (p.iterations < 1) return std::unexpected(param_error("time cost is too small"));
    if (p.parallelism < 1) return std::unexpected(param_error("not enough threads"));
    // These lower bounds mirror libargon2's own limits and wording in lowercase; the kMax caps
    // that follow bound the cost a stored parameter set can demand.
    if (p.parallelism >= (1u << 24)) return std::unexpected(param_error("too many threads"));
    if (p.memKiB > kMaxMemKiB) return std::unexpected(param_error("memory cost is too large"));
    if (p.iterations > kMaxIterations)
        return std::unexpected(param_error("time cost is too large"));
    if (p.parallelism > kMaxParallelism) return std::unexpected(param_error("too many threads"));

    SecretBytes kek(kKeyLen);
    // The password is copied into SecretBytes so the copy handed to libargon2 can be wiped
    // afterwards.
    SecretBytes pwd(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
    // An empty password or salt is passed as a pointer to a dummy byte with length zero, so
    // libargon2 always gets a non-null pointer.
    std::uint8_t empty = 0;
    argon2_context ctx{};
    ctx.out = kek.data();
    ctx.outlen = static_cast<std::uint32_t>(kek.size());
    ctx.pwd = pwd.empty() ? &empty : pwd.data();
    ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
    ctx.salt = salt->empty() ? &empty : salt->data();
    ctx.saltlen = static_cast<std::uint32_t>(salt->size());
    ctx.t_cost = p.iterations;
    ctx.m_cost = p.memKiB;
    ctx.lanes = p.parallelism;
    ctx.threads = p.parallelism;
    ctx.version = ARGON2_VERSION_13;  // the stored `version` is informational only
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    // The password copy is wiped before the result code is checked, so it is also cleared on
    // failure.
    pwd.wipe();
    if (rc != ARGON2_OK)
        return std::unexpected(
            CryptoError::cipher(fmt::format("argon2 türetme fail: {}", argon2_text(rc))));
    return kek;
}

std::expected<KeyBackup, CryptoError> build_key_backup(const UserId& user,
                                                       std::string_view password) {
    auto key = master_key_for(user);
    if (!key) return std::unexpected(key.error());
    std::array<std::uint8_t, kSaltLen> salt{};
    // A fresh salt per backup means two backups of the same key under the same password still
    // differ.
    if (auto r = random_bytes(salt); !r) return std::unexpected(r.error());
    KdfParams params{
        std::string(kKdfAlgo), kKdfVersion,     util::base64_encode(salt),          kKdfMemKiB,
        kKdfIterations,        kKdfParallelism, static_cast<std::uint32_t>(kKeyLen)};
    auto kek = derive_kek(password, params);
    if (!kek) return std::unexpected(kek.error());
    auto blob = encrypt_engine_blob(*kek, *key);
    // The KEK is wiped as soon as sealing is done, before either outcome is returned.
    kek->wipe();
    if (!blob) return std::unexpected(blob.error());
    return KeyBackup{util::base64_encode(*blob), std::move(params)};
}

std::filesystem::path pending_backup_path(const UserId& user) {
    auto path = key_file_paths(user).primary;
    // The pending file sits beside the primary key file, with only its extension changed.
    path.replace_extension(".pending-backup");
    return path;
}

std::expected<void, CryptoError> keep_pending_backup(const UserId& user, const KeyBackup& backup) {
    if (auto ok = check_user_id(user); !ok) return std::unexpected(ok.error());
    ensure_credentials_dir();
    auto written = util::write_file_atomic(pending_backup_path(user), backup.to_json().dump());
    if (!written) return std::unexpected(CryptoError::io(written.error().message()));
    return {};
}

std::optional<KeyBackup> pending_backup(const UserId& user) {
    // Every failure, whether an invalid user, a missing file or malformed JSON, yields nullopt, so
    // callers cannot tell an absent backup from a damaged one.
    if (!check_user_id(user)) return std::nullopt;
    auto text = util::read_file(pending_backup_path(user));
    if (!text) return std::nullopt;
    auto parsed = util::parse_strict(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    util::ObjectReader r(*parsed, "struct KeyBackup");
    KeyBackup backup;
    util::read_fields(r, backup, kBackupFields);
    if (!r.ok()) return std::nullopt;
    return backup;
}

void forget_pending_backup(const UserId& user, std::string_view blob) {
    auto kept = pending_backup(user);
    // The file is removed only while it still holds the given blob, so a newer pending backup
    // written meanwhile is kept; removal errors are ignored.
    if (!kept || kept->blob != blob) return;
    std::error_code ec;
    std::filesystem::remove(pending_backup_path(user), ec);
}

std::expected<void, std::string> restore_master_key(const UserId& user, std::string_view password,
                                                    std::string_view blob,
                                                    const KdfParams& params) {
    // Decoded before anything else, also when a key exists.
    auto sealed = util::base64_decode_strict(blob);
    if (!sealed) return std::unexpected(std::string(backup_text::kBlobDecode) + sealed.error());

    auto state = probe_key_state(user);
    if (!state) return std::unexpected(state.error().display());
    // Only AllSourcesMissing goes on to restore. A present key, a corrupt one or an unreachable
    // keyring each refuse, so restoring does not write over an existing or unreadable key.
    switch (*state) {
        case KeyState::KeyringUnavailable:
            return std::unexpected(
                CryptoError::keychain_unavailable(std::string(backup_text::kRestoreUnavailable))
                    .display());
        case KeyState::Corrupt:
            return std::unexpected(
                CryptoError::keychain_corrupt(std::string(backup_text::kRestoreCorrupt)).display());
        case KeyState::Present:
            return std::unexpected(CryptoError::restore_refused().display());
        case KeyState::AllSourcesMissing:
            break;
    }

    auto kek = derive_kek(password, params);
    if (!kek) return std::unexpected(kek.error().display());
    auto opened = decrypt_engine_blob(*kek, *sealed);
    kek->wipe();
    if (!opened) return std::unexpected(opened.error().display());
    // The opened key moves into SecretBytes and the string copy is wiped at once, before the
    // length is checked.
    SecretBytes key(
        std::span(reinterpret_cast<const std::uint8_t*>(opened->data()), opened->size()));
    wipe_string(*opened);
    // An authenticated blob of the wrong length is still refused, since only a 32-byte master key
    // is stored.
    if (key.size() != kKeyLen)
        return std::unexpected(
            CryptoError::invalid_data(std::string(backup_text::kRecoveredNot32)).display());

    const auto paths = key_file_paths(user);
    if (auto r = store_master_key(*keyring_handle(), keychain_account(user), paths.primary,
                                  paths.backup, key);
        !r)
        return std::unexpected(r.error().display());
    return {};
}

}  // namespace nuvak::crypto
