// Connects the cloud session store to the running program: the storage folders, the device key,
// the application's keychain and its settings record.
#include "core/state.hpp"
#include "platform/keychain.hpp"
#include "services/cloud/cloud_session.hpp"
#include "services/keys/master_key.hpp"
#include "services/settings/config.hpp"
#include "services/storage/storage_paths.hpp"

namespace nuvak::cloud_session {

namespace {

// Folds the crypto error into the store's three kinds. Io and KeychainUnavailable carry only the
// bare detail text, and every other kind becomes Other with the formatted display text.
SealError seal_error(const crypto::CryptoError& e) {
    using K = crypto::CryptoError::Kind;
    switch (e.kind) {
        case K::Io:
            return {SealError::Kind::Io, e.detail};
        case K::KeychainUnavailable:
            return {SealError::Kind::KeychainUnavailable, e.detail};
        default:
            return {SealError::Kind::Other, crypto::fmt_crypto_error(e)};
    }
}

// Reinterprets the string's bytes in place without copying, so the span is only usable while the
// viewed string lives, here for the one decrypt call.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Env app_env(AppState& state) {
    // The key service and this store share one keychain: the application's, once installed.
    std::shared_ptr<SecretStore> keychain =
        state.secret_store ? state.secret_store : crypto::keyring_handle();
    std::shared_ptr<ConfigState> settings = state.config;

    Env env;
    env.credentials_dir = [] { return crypto::credentials_dir(); };
    env.user_dir = [](std::string_view id) { return storage::user_dir(id); };
    env.seal_with_device_key = [](std::string_view text) -> std::expected<std::string, SealError> {
        auto blob = crypto::encrypt_with_default_key(text);
        if (!blob) return std::unexpected(seal_error(blob.error()));
        return std::string(blob->begin(), blob->end());
    };
    env.open_with_known_keys =
        [](std::string_view blob,
           const std::vector<std::string>& ids) -> std::expected<Opened, SealError> {
        auto opened = crypto::decrypt_with_known_keys(as_bytes(blob), ids);
        if (!opened) return std::unexpected(seal_error(opened.error()));
        // The pair's second member becomes by_other_key, which is set when a key other than the
        // device key opened the blob.
        return Opened{std::move(opened->first), opened->second};
    };
    env.keychain_get = [keychain](std::string_view service, std::string_view account)
        -> std::expected<std::optional<std::string>, std::string> {
        auto value = keychain->get_password(service, account);
        if (value) return std::move(*value);
        // A missing entry becomes an empty optional rather than an error, so the store can tell
        // "nothing to import" apart from a keychain that could not be read.
        if (value.error().kind == KeychainError::Kind::NotFound)
            return std::optional<std::string>();
        return std::unexpected(value.error().display());
    };
    env.keychain_delete = [keychain](std::string_view service, std::string_view account) {
        (void)keychain->delete_password(service, account);
    };
    env.cloud_settings = [settings] {
        // Without loaded settings, reads fall back to the default cloud section and never fail,
        // while writes below report kSettingsNotLoaded.
        return cloud_config_to_value(settings ? config_snapshot(*settings).cloud
                                              : default_cloud_config());
    };
    env.update_cloud_settings = [settings](const json& section) -> std::optional<std::string> {
        if (!settings) return std::string(kSettingsNotLoaded);
        return update_config_section(*settings, "cloud", section);
    };
    env.install_secret = [] { return install_id::install_secret(); };
    return env;
}

}  // namespace nuvak::cloud_session
