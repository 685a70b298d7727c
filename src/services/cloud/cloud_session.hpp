// The cloud session store: what the web interface's cloud session needs between runs of the
// application. Per cloud user the session tokens (sealed under the device key) and a cached
// profile, once per installation the last signed-in user, and in the settings the API address and
// the recently used sign-in addresses.
//
// Nothing is kept in memory: every call reads and writes the files, the keychain and the settings
// anew. Values that older versions kept in the keychain are imported at most once per file; a
// marker file beside the file records that the import was done or is no longer wanted.
//
// The store reaches the device key, the keychain, the settings and the folders only through
// `Env`, so that each can be replaced in tests.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/version.hpp"
#include "services/settings/install_id.hpp"
#include "util/json.hpp"

namespace nuvak {
struct AppState;
}

namespace nuvak::cloud_session {

namespace fs = std::filesystem;

inline constexpr std::string_view kLog = "nuvak_lib::commands::cloud";
inline constexpr std::string_view kLegacyService = "nuvak.cloud.tokens";
inline constexpr std::string_view kLastUserAccount = "_last_user_id";
inline constexpr std::string_view kTokensFile = "cloud-tokens.enc";
inline constexpr std::string_view kLastUserFile = ".cloud-last-user";
inline constexpr std::string_view kMarkerSuffix = ".keychain-migrated";

// Texts of the store.
inline constexpr std::string_view kInvalidUserId = "geçersiz kullanıcı kimliği";
inline constexpr std::string_view kMsgTokensResealed =
    "[cloud] token dosyası cihaz anahtarına taşındı (K-087)";
inline constexpr std::string_view kMsgResealFailed = "[cloud] token dosyası göçü yazılamadı: {}";
inline constexpr std::string_view kMsgImportedFromKeychain =
    "[cloud] token deposu keychain → şifreli dosyaya taşındı";
inline constexpr std::string_view kMsgKeychainReadFailed =
    "[cloud] eski keychain kaydı okunamadı, göç atlandı ({})";

struct StoredAuthTokens {
    std::string accessToken;
    std::string refreshToken;
    std::string accessExpiresAt;
    std::string refreshExpiresAt;

    static constexpr std::string_view kRecordName = "StoredAuthTokens";  // in the command table
    static std::expected<StoredAuthTokens, std::string> from_json(const json& v);
    ordered_json to_json() const;
    bool operator==(const StoredAuthTokens&) const = default;
};

struct CachedProfile {
    std::string id;
    std::string email;
    std::string firstName;
    std::string lastName;

    static constexpr std::string_view kRecordName = "CachedProfile";  // in the command table
    static std::expected<CachedProfile, std::string> from_json(const json& v);
    ordered_json to_json() const;
    bool operator==(const CachedProfile&) const = default;
};

// The error of the token commands; travels to the web interface as {kind, message}.
struct CloudError {
    enum class Kind { KeyringUnavailable, Unreadable, Io };
    Kind kind;
    std::string detail;

    std::string_view kind_name() const;
    std::string display() const;
    json to_json() const;
};

// A failure of the sealing layer, as far as the store tells its variants apart.
struct SealError {
    enum class Kind { Io, KeychainUnavailable, Other };
    Kind kind;
    std::string text;  // Io, KeychainUnavailable: the carried text; Other: the display text
};

struct Opened {
    std::string text;
    bool by_other_key = false;  // a key other than the device key opened the blob
};

// What the files tell of the last user: the id, or none; and whether an earlier version's
// keychain may still hold one to import (no file and no marker yet).
struct LastUserOnFile {
    std::optional<std::string> user;
    bool needs_keychain = false;
};

// Everything the store needs from the rest of the program.
struct Env {
    std::function<fs::path()> credentials_dir;
    std::function<fs::path(std::string_view user_id)> user_dir;
    // Seals a text with the device key (the master key of no user) into AppBlob bytes.
    std::function<std::expected<std::string, SealError>(std::string_view text)>
        seal_with_device_key;
    // Opens AppBlob bytes with the device key first, then each listed account's own key.
    std::function<std::expected<Opened, SealError>(std::string_view blob,
                                                   const std::vector<std::string>& accounts)>
        open_with_known_keys;
    // The keychain: a value, none when there is no entry, or the error's display text.
    std::function<std::expected<std::optional<std::string>, std::string>(std::string_view service,
                                                                         std::string_view account)>
        keychain_get;
    std::function<void(std::string_view service, std::string_view account)> keychain_delete;
    // The "cloud" section of a settings snapshot, and its replacement (the error's text).
    std::function<json()> cloud_settings;
    std::function<std::optional<std::string>(const json& section)> update_cloud_settings;
    std::function<install_id::Secret()> install_secret;
};

class CloudSessionStore {
  public:
    explicit CloudSessionStore(Env env) : env_(std::move(env)) {}

    std::expected<std::optional<StoredAuthTokens>, CloudError> load_tokens(
        const std::string& user_id);
    std::expected<void, CloudError> save_tokens(const std::string& user_id,
                                                const StoredAuthTokens& t);
    std::expected<void, std::string> clear_tokens(const std::string& user_id);

    // The last user is no secret: a plain private file, which a sign-in and a sign-out write
    // without the keychain. Only a first start after an earlier version that kept it in the
    // keychain alone needs the keychain, once, to import it (last_user).
    void remember_last_user(const std::string& user_id);
    LastUserOnFile last_user_on_file();
    std::optional<std::string> last_user();
    void clear_last_user();

    // The file name keeps only the id's letters, digits, "-" and "_"; an id with ".." (or
    // empty, or ".") would land on another user's file and is refused.
    std::expected<void, CloudError> save_profile(const std::string& user_id,
                                                 const CachedProfile& profile);
    std::expected<std::optional<CachedProfile>, CloudError> load_profile(
        const std::string& user_id);
    std::expected<void, CloudError> clear_profile(const std::string& user_id);

    std::string api_url();
    std::expected<void, std::string> set_api_url(const std::string& url);

    std::vector<std::string> known_emails();
    std::expected<void, std::string> add_known_email(std::string_view email);
    std::expected<void, std::string> remove_known_email(std::string_view email);

    // Creates the credentials folder and narrows it to 0700; errors are ignored.
    void ensure_credentials_dir();
    // Best-effort private write, after ensure_credentials_dir: replaced atomically, 0600 from
    // creation and flushed (util::write_file_atomic); reports nothing.
    void write_private_file(const fs::path& path, std::string_view bytes);

  private:
    fs::path tokens_path(const std::string& user_id) const;
    fs::path profile_path(const std::string& user_id) const;
    std::expected<void, CloudError> seal_and_write(const std::string& user_id,
                                                   const StoredAuthTokens& t);
    void mark_tokens_migrated(const std::string& user_id);
    std::optional<std::string> migrate_keychain_value(const fs::path& path,
                                                      std::string_view account);
    std::expected<void, std::string> write_known_emails(std::vector<std::string> list);

    Env env_;
};

// The store's connections to the running program: the storage folders, the device key, the
// application's keychain and settings record.
Env app_env(AppState& state);

// {installId, appVersion, platform}; installId is null without a user id. Needs nothing but the
// install secret, so it is asked only when there is a user id.
ordered_json client_identity(const std::function<install_id::Secret()>& install_secret,
                             const std::optional<std::string>& user_id);

// Helpers with no state of their own.
fs::path marker_path(const fs::path& file);
// Unicode letters and digits plus "-" and "_", in order; everything else dropped.
std::string sanitise_id(std::string_view user_id);
// Trimmed of Unicode white space, then fully lower-cased (language-neutral).
std::string normalise_email(std::string_view email);
// The file's text trimmed of white space; none when missing, unreadable, not UTF-8 or empty.
std::optional<std::string> read_trimmed_file(const fs::path& path);
// One plain path component: not empty, not ".", no "/", "\", "..", NUL.
bool is_valid_user_id(std::string_view user_id);
// A profile cache id: not empty, not ".", no "..".
bool is_profile_id(std::string_view user_id);

}  // namespace nuvak::cloud_session
