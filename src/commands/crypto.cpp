// Key commands of the web interface's key step: fetch, probe and provision a master key, and build,
// keep for a later upload, or restore its password-sealed backup. All synchronous; none logs a key
// or a password.
#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "services/keys/key_backup.hpp"
#include "services/keys/master_key.hpp"
#include "util/base64.hpp"

namespace nuvak {

namespace {

using crypto::UserId;

inline constexpr Arg<UserId> kUserId{"userId"};  // absent: the signed-out user
inline constexpr Arg<std::string> kPassword{"password"};
inline constexpr Arg<std::string> kBlob{"blob"};
inline constexpr Arg<crypto::KdfParams> kKdfParams{"kdfParams"};

CommandResult key_answer(std::expected<crypto::SecretBytes, crypto::CryptoError> key) {
    if (!key) return command_error(key.error().display());
    return CommandResult(json(util::base64_encode(*key)));
}

CommandResult crypto_get_master_key(const UserId& user) {
    return key_answer(crypto::get_master_key(user));
}

CommandResult crypto_provision_master_key(const UserId& user) {
    return key_answer(crypto::provision_master_key(user));
}

CommandResult crypto_probe_key_state(const UserId& user) {
    // A refused id is rejected before any path is built from it.
    auto state = crypto::probe_key_state(user);
    if (!state) return command_error(state.error().display());
    return CommandResult(json(std::string(crypto::key_state_name(*state))));
}

CommandResult crypto_build_key_backup(const UserId& user, const std::string& password) {
    auto backup = crypto::build_key_backup(user, password);
    if (!backup) return command_error(backup.error().display());
    // Kept until the cloud holds it: the password is gone after this start, the backup is not.
    if (auto kept = crypto::keep_pending_backup(user, *backup); !kept)
        return command_error(kept.error().display());
    return CommandResult(backup->to_json());
}

CommandResult crypto_pending_key_backup(const UserId& user) {
    auto kept = crypto::pending_backup(user);
    return kept ? CommandResult(kept->to_json()) : CommandResult(json(nullptr));
}

CommandResult crypto_forget_pending_key_backup(const UserId& user, const std::string& blob) {
    crypto::forget_pending_backup(user, blob);
    return CommandResult(json(nullptr));
}

CommandResult crypto_restore_key_backup(const UserId& user, const std::string& password,
                                        const std::string& blob, const crypto::KdfParams& params) {
    auto r = crypto::restore_master_key(user, password, blob, params);
    if (!r) return command_error(r.error());
    return CommandResult(json(nullptr));
}

}  // namespace

// Keys come from the keychain when their files are missing: every key command waits on it on the
// keychain lane, off the command lane and the storage work.
void register_crypto_commands(CommandRegistry& r) {
    r.add_on(
        Lane::keychain, "crypto_build_key_backup", {kUserId, kPassword},
        [](CommandContext&, Args& a) { return crypto_build_key_backup(a[kUserId], a[kPassword]); },
        TakesState::yes);
    r.add_on(
        Lane::keychain, "crypto_forget_pending_key_backup", {kUserId, kBlob},
        [](CommandContext&, Args& a) {
            return crypto_forget_pending_key_backup(a[kUserId], a[kBlob]);
        },
        TakesState::yes);
    r.add_on(
        Lane::keychain, "crypto_get_master_key", {kUserId},
        [](CommandContext&, Args& a) { return crypto_get_master_key(a[kUserId]); },
        TakesState::yes);
    r.add_on(
        Lane::keychain, "crypto_pending_key_backup", {kUserId},
        [](CommandContext&, Args& a) { return crypto_pending_key_backup(a[kUserId]); },
        TakesState::yes);
    r.add_on(
        Lane::keychain, "crypto_probe_key_state", {kUserId},
        [](CommandContext&, Args& a) { return crypto_probe_key_state(a[kUserId]); },
        TakesState::yes);
    r.add_on(
        Lane::keychain, "crypto_provision_master_key", {kUserId},
        [](CommandContext&, Args& a) { return crypto_provision_master_key(a[kUserId]); },
        TakesState::yes);
    r.add_on(
        Lane::keychain, "crypto_restore_key_backup", {kUserId, kPassword, kBlob, kKdfParams},
        [](CommandContext&, Args& a) {
            return crypto_restore_key_backup(a[kUserId], a[kPassword], a[kBlob], a[kKdfParams]);
        },
        TakesState::yes);
}

}  // namespace nuvak
