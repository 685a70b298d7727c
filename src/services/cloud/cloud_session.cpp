/*
 * Keeps the cloud sign-in state on disk: sealed token files per user, cached profiles, the last
 * signed-in user, and the API URL and recent e-mails in the cloud settings section. Beside each
 * stored value sits a marker file recording that the legacy keychain entry was already consulted.
 * A reader asks the keychain only when neither the file nor its marker exists, and it writes the
 * marker before asking, so a failing keychain is asked at most once. Tokens are sealed with the
 * device key and resealed when they were opened with another known key. The last-user file shares
 * a mutex and change counter between the command lane and the keychain import.
 */
#include "services/cloud/cloud_session.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/log.hpp"
#include "platform/constants.hpp"
#include "util/fs.hpp"
#include "util/record_fields.hpp"
#include "util/utf8.hpp"

namespace nuvak::cloud_session {

namespace {

// Parse errors of secret-holding texts must not quote the text itself.
std::string safe_parse_error(std::string error) {
    // Everything from "; last read:" on is dropped, since that tail quotes the input; a message
    // without it is returned unchanged.
    if (auto cut = error.find("; last read:"); cut != std::string::npos) error.resize(cut);
    return error;
}

std::string safe_type_error(const json& v, std::string_view expected) {
    // A string value yields only its type, e.g. "invalid type: string, expected struct
    // StoredAuthTokens", so its text is not quoted; other types go through util::invalid_type.
    if (v.is_string()) return fmt::format("invalid type: string, expected {}", expected);
    return util::invalid_type(v, expected);
}

template <class T>
std::expected<T, std::string> parse_record(std::string_view text) {
    auto v = util::parse_strict(text);
    if (!v) return std::unexpected(safe_parse_error(v.error()));
    return T::from_json(*v);
}

// Only Io and KeychainUnavailable keep a kind of their own; Other and any value outside the switch
// become Unreadable.
CloudError map_seal_error(const SealError& e) {
    switch (e.kind) {
        case SealError::Kind::Io:
            return {CloudError::Kind::Io, e.text};
        case SealError::Kind::KeychainUnavailable:
            return {CloudError::Kind::KeyringUnavailable, e.text};
        case SealError::Kind::Other:
            break;
    }
    return {CloudError::Kind::Unreadable, e.text};
}

CloudError token_parse_error(const std::string& reason) {
    return {CloudError::Kind::Unreadable, fmt::format("token JSON parse: {}", reason)};
}

CloudError invalid_user() {
    return {CloudError::Kind::Unreadable, std::string(kInvalidUserId)};
}

// Errors are ignored; a missing file is not an error.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

// ---- records ------------------------------------------------------------------------------------

namespace {

// The same table drives from_json and to_json, so the keys written are the keys read back.
constexpr auto kTokenFields = std::tuple{
    util::field("accessToken", &StoredAuthTokens::accessToken),
    util::field("refreshToken", &StoredAuthTokens::refreshToken),
    util::field("accessExpiresAt", &StoredAuthTokens::accessExpiresAt),
    util::field("refreshExpiresAt", &StoredAuthTokens::refreshExpiresAt),
};

// The names may be missing from what the cloud sent; they are stored as empty texts.
constexpr auto kProfileFields = std::tuple{
    util::field("id", &CachedProfile::id),
    util::field("email", &CachedProfile::email),
    util::defaulted("firstName", &CachedProfile::firstName),
    util::defaulted("lastName", &CachedProfile::lastName),
};

}  // namespace

std::expected<StoredAuthTokens, std::string> StoredAuthTokens::from_json(const json& v) {
    if (!v.is_object()) return std::unexpected(safe_type_error(v, "struct StoredAuthTokens"));
    util::ObjectReader r(v);
    StoredAuthTokens t;
    // read_fields keeps its error in the reader; it is checked once, after every field has been
    // tried.
    util::read_fields(r, t, kTokenFields);
    if (!r.ok()) return std::unexpected(r.error());
    return t;
}

ordered_json StoredAuthTokens::to_json() const {
    ordered_json o;
    util::write_fields(o, *this, kTokenFields);
    return o;
}

std::expected<CachedProfile, std::string> CachedProfile::from_json(const json& v) {
    if (!v.is_object()) return std::unexpected(safe_type_error(v, "struct CachedProfile"));
    util::ObjectReader r(v);
    CachedProfile p;
    util::read_fields(r, p, kProfileFields);
    if (!r.ok()) return std::unexpected(r.error());
    return p;
}

ordered_json CachedProfile::to_json() const {
    ordered_json o;
    util::write_fields(o, *this, kProfileFields);
    return o;
}

// The stable identifier for the "kind" key of to_json; display gives the Turkish text.
std::string_view CloudError::kind_name() const {
    switch (kind) {
        case Kind::KeyringUnavailable:
            return "keyringUnavailable";
        case Kind::Unreadable:
            return "unreadable";
        case Kind::Io:
            break;
    }
    return "io";
}

std::string CloudError::display() const {
    switch (kind) {
        case Kind::KeyringUnavailable:
            return fmt::format("anahtar deposuna erişilemiyor: {}", detail);
        case Kind::Unreadable:
            return fmt::format("kayıtlı oturum okunamadı: {}", detail);
        case Kind::Io:
            break;
    }
    return fmt::format("oturum dosyası G/Ç hatası: {}", detail);
}

// E.g. {"kind":"io","message":"oturum dosyası G/Ç hatası: …"}.
json CloudError::to_json() const {
    return json{{"kind", kind_name()}, {"message", display()}};
}

// ---- helpers ------------------------------------------------------------------------------------

fs::path marker_path(const fs::path& file) {
    // The suffix is appended to the whole file name, not put in place of its extension.
    fs::path m = file;
    m += kMarkerSuffix;
    return m;
}

// Keeps the original UTF-8 bytes of letters, digits, letter and other numbers, "-" and "_", and
// drops every other code point. E.g. "a.b/c" becomes "abc", so ids that differ only in dropped
// characters map to the same text.
std::string sanitise_id(std::string_view user_id) {
    std::string out;
    const auto n = static_cast<int32_t>(user_id.size());
    int32_t i = 0;
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(user_id.data(), i, n, c);
        // U8_NEXT moves `i` past an ill-formed sequence and makes `c` negative, so the sequence is
        // dropped whole.
        if (c < 0) continue;
        const auto cat = u_charType(c);
        bool keep = c == '-' || c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                    cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER ||
                    cat == U_OTHER_NUMBER;
        if (keep)
            out.append(user_id.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    return out;
}

std::string normalise_email(std::string_view email) {
    std::string_view trimmed = util::trim(email);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::optional<std::string> read_trimmed_file(const fs::path& path) {
    auto data = util::read_file(path);
    // A missing or unreadable file, invalid UTF-8 and a blank file all answer none, so a blank
    // file counts as absent.
    if (!data || !util::is_valid_utf8(*data)) return std::nullopt;
    std::string_view t = util::trim(*data);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

bool is_valid_user_id(std::string_view user_id) {
    // Also refuses ".." anywhere inside, e.g. "a..b".
    return util::is_plain_component(user_id) && user_id.find("..") == std::string_view::npos;
}

// ---- the store ----------------------------------------------------------------------------------

void CloudSessionStore::ensure_credentials_dir() {
    // Creates the folder and sets its mode to owner-only, replacing other bits; errors are
    // ignored. This runs before every private write.
    const fs::path dir = env_.credentials_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
}

void CloudSessionStore::write_private_file(const fs::path& path, std::string_view bytes) {
    ensure_credentials_dir();
    // Best effort: a marker or cached profile that could not be written is only asked for again.
    (void)util::write_file_atomic(path, bytes);
}

fs::path CloudSessionStore::tokens_path(const std::string& user_id) const {
    return env_.user_dir(user_id) / kTokensFile;
}

fs::path CloudSessionStore::profile_path(const std::string& user_id) const {
    // The id is sanitised here, so two ids that sanitise alike share one profile file.
    return env_.credentials_dir() / fmt::format(".cloud-profile-{}.json", sanitise_id(user_id));
}

// write_private_file prepares only the credentials folder, so the user's own folder, where the
// token marker lives, is created first.
void CloudSessionStore::mark_tokens_migrated(const std::string& user_id) {
    std::error_code ec;
    fs::create_directories(env_.user_dir(user_id), ec);
    write_private_file(marker_path(tokens_path(user_id)), "1");
}

// Answers a value only on the one call that imports it. With the marker present it answers none,
// so callers read the file before coming here. A keychain error is logged, answers none, and is
// not retried.
std::optional<std::string> CloudSessionStore::migrate_keychain_value(const fs::path& path,
                                                                     std::string_view account) {
    const fs::path marker = marker_path(path);
    std::error_code ec;
    // An error while checking counts as no marker.
    if (fs::exists(marker, ec)) return std::nullopt;
    // The marker goes first: a keychain that fails or hangs is asked once, never again.
    write_private_file(marker, "1");
    auto value = env_.keychain_get(kLegacyService, account);
    if (!value) {
        log::warn(kLog, fmt::runtime(kMsgKeychainReadFailed), value.error());
        return std::nullopt;
    }
    if (!*value) return std::nullopt;
    write_private_file(path, **value);
    return std::move(**value);
}

std::expected<void, CloudError> CloudSessionStore::seal_and_write(const std::string& user_id,
                                                                  const StoredAuthTokens& t) {
    // The token JSON is sealed whole; a seal failure is mapped by kind, a write failure becomes
    // Io.
    auto blob = env_.seal_with_device_key(t.to_json().dump());
    if (!blob) return std::unexpected(map_seal_error(blob.error()));
    if (auto w = util::write_file_atomic(tokens_path(user_id), *blob); !w)
        return std::unexpected(CloudError{CloudError::Kind::Io, util::os_error_text(w.error())});
    return {};
}

std::expected<std::optional<StoredAuthTokens>, CloudError> CloudSessionStore::load_tokens(
    const std::string& user_id) {
    if (!is_valid_user_id(user_id)) return std::unexpected(invalid_user());
    const fs::path path = tokens_path(user_id);
    const fs::path marker = marker_path(path);
    std::error_code ec;
    // With a token file present, the keychain is never consulted. Opening it passes the user's id
    // along with the blob.
    if (fs::exists(path, ec)) {
        auto blob = util::read_file(path);
        if (!blob)
            return std::unexpected(
                CloudError{CloudError::Kind::Io, util::os_error_text(blob.error())});
        auto opened = env_.open_with_known_keys(*blob, {user_id});
        if (!opened) return std::unexpected(map_seal_error(opened.error()));
        auto tokens = parse_record<StoredAuthTokens>(opened->text);
        if (!tokens) return std::unexpected(token_parse_error(tokens.error()));
        // Tokens opened by a key other than the device key are sealed again; a failed reseal is
        // only logged, and the tokens are still answered.
        if (opened->by_other_key) {
            if (auto w = seal_and_write(user_id, *tokens); w)
                log::info(kLog, "{}", kMsgTokensResealed);
            else
                log::warn(kLog, fmt::runtime(kMsgResealFailed), w.error().display());
        }
        // A token file without its marker gets one, so once the file is cleared the keychain is
        // not consulted again.
        if (!fs::exists(marker, ec)) mark_tokens_migrated(user_id);
        return std::optional<StoredAuthTokens>(std::move(*tokens));
    }
    if (fs::exists(marker, ec)) return std::optional<StoredAuthTokens>();
    // The marker is written before the keychain read, so even a failed or unparsable import is not
    // attempted again.
    mark_tokens_migrated(user_id);
    auto entry = env_.keychain_get(kLegacyService, user_id);
    // A keychain error and a missing entry both answer "no tokens".
    if (!entry || !*entry) return std::optional<StoredAuthTokens>();
    auto tokens = parse_record<StoredAuthTokens>(**entry);
    if (!tokens) return std::unexpected(token_parse_error(tokens.error()));
    if (auto w = seal_and_write(user_id, *tokens); !w) return std::unexpected(w.error());
    // The keychain entry is deleted only after the sealed file was written, so a failed write
    // leaves it in place.
    env_.keychain_delete(kLegacyService, user_id);
    log::info(kLog, "{}", kMsgImportedFromKeychain);
    return std::optional<StoredAuthTokens>(std::move(*tokens));
}

std::expected<void, CloudError> CloudSessionStore::save_tokens(const std::string& user_id,
                                                               const StoredAuthTokens& t) {
    if (!is_valid_user_id(user_id)) return std::unexpected(invalid_user());
    // The marker is written only after a successful seal and write.
    if (auto w = seal_and_write(user_id, t); !w) return w;
    mark_tokens_migrated(user_id);
    return {};
}

std::expected<void, std::string> CloudSessionStore::clear_tokens(const std::string& user_id) {
    if (!is_valid_user_id(user_id)) return std::unexpected(std::string(kInvalidUserId));
    const fs::path path = tokens_path(user_id);
    std::error_code ec;
    // exists follows links, so is_symlink also catches a dangling link; unlink removes the link
    // itself, not its target.
    if (fs::exists(path, ec) || fs::is_symlink(path, ec)) {
        if (::unlink(path.c_str()) != 0)
            return std::unexpected(
                fmt::format("keyring backend hatası: {}", util::os_error_text(errno)));
    }
    // Marked even when no file existed, so a cleared user is never imported again from the
    // keychain.
    mark_tokens_migrated(user_id);
    return {};
}

namespace {

// The last user's file is written on the command lane (a sign-in, a sign-out) while an import
// from an earlier version's keychain may be waiting on the keychain lane: each write counts a
// change, and the import writes only when none came while it waited, so a doctor who signed in
// or out meanwhile is never replaced by the earlier version's user.
std::mutex g_last_user_mutex;
// Counts writes and removals of the last-user file; last_user compares it before and after its
// keychain wait.
std::uint64_t g_last_user_changes = 0;

}  // namespace

void CloudSessionStore::remember_last_user(const std::string& user_id) {
    const fs::path path = env_.credentials_dir() / kLastUserFile;
    std::lock_guard lock(g_last_user_mutex);
    // The change is counted under the lock before the write, so a waiting import sees it.
    ++g_last_user_changes;
    write_private_file(path, user_id);
    write_private_file(marker_path(path), "1");
}

LastUserOnFile CloudSessionStore::last_user_on_file() {
    const fs::path path = env_.credentials_dir() / kLastUserFile;
    if (auto v = read_trimmed_file(path)) return {std::move(v), false};
    std::error_code ec;
    // No file text: needs_keychain is true only when the marker is also missing.
    return {std::nullopt, !fs::exists(marker_path(path), ec)};
}

std::optional<std::string> CloudSessionStore::last_user() {
    auto on_file = last_user_on_file();
    if (!on_file.needs_keychain) return std::move(on_file.user);
    const fs::path path = env_.credentials_dir() / kLastUserFile;
    std::uint64_t seen = 0;
    {
        std::lock_guard lock(g_last_user_mutex);
        std::error_code ec;
        // Checked again under the lock: another call may have set the marker since
        // last_user_on_file looked.
        if (fs::exists(marker_path(path), ec)) return read_trimmed_file(path);
        // The marker goes first: a keychain that fails or hangs is asked once, never again.
        write_private_file(marker_path(path), "1");
        seen = g_last_user_changes;
    }
    // The keychain is read outside the lock, so a hanging keychain does not block sign-in or
    // sign-out. E.g. seen = 3, a sign-in meanwhile makes it 4, and the import is dropped in favour
    // of the file.
    auto value = env_.keychain_get(kLegacyService, kLastUserAccount);
    if (!value) log::warn(kLog, fmt::runtime(kMsgKeychainReadFailed), value.error());
    std::lock_guard lock(g_last_user_mutex);
    // A keychain error or missing entry also falls back to the file.
    if (seen != g_last_user_changes || !value || !*value) return read_trimmed_file(path);
    write_private_file(path, **value);
    return std::move(**value);
}

void CloudSessionStore::clear_last_user() {
    const fs::path path = env_.credentials_dir() / kLastUserFile;
    std::lock_guard lock(g_last_user_mutex);
    // Counted as a change and the marker kept, so no pending keychain import restores the removed
    // user.
    ++g_last_user_changes;
    remove_quietly(path);
    write_private_file(marker_path(path), "1");
}

bool is_profile_id(std::string_view user_id) {
    // Looser than is_valid_user_id, since the profile path uses the sanitised id: "a/b" is
    // accepted and stored as ".cloud-profile-ab.json".
    return !user_id.empty() && user_id != "." && user_id.find("..") == std::string_view::npos;
}

std::expected<void, CloudError> CloudSessionStore::save_profile(const std::string& user_id,
                                                                const CachedProfile& profile) {
    if (!is_profile_id(user_id)) return std::unexpected(invalid_user());
    const fs::path path = profile_path(user_id);
    // Always answers success; a failed write is ignored and only costs a fetch later.
    write_private_file(path, profile.to_json().dump());
    write_private_file(marker_path(path), "1");
    return {};
}

std::expected<std::optional<CachedProfile>, CloudError> CloudSessionStore::load_profile(
    const std::string& user_id) {
    if (!is_profile_id(user_id)) return std::unexpected(invalid_user());
    const fs::path path = profile_path(user_id);
    auto text = read_trimmed_file(path);
    // The file first, then a one-time keychain import under the account "profile:<id>".
    if (!text) text = migrate_keychain_value(path, "profile:" + user_id);
    if (!text) return std::nullopt;
    auto profile = parse_record<CachedProfile>(*text);
    // An unparsable profile answers none, not an error, and the file stays.
    if (!profile) return std::nullopt;
    return std::move(*profile);
}

std::expected<void, CloudError> CloudSessionStore::clear_profile(const std::string& user_id) {
    if (!is_profile_id(user_id)) return std::unexpected(invalid_user());
    const fs::path path = profile_path(user_id);
    remove_quietly(path);
    // The marker stays, so the keychain profile is not imported again.
    write_private_file(marker_path(path), "1");
    return {};
}

std::string CloudSessionStore::api_url() {
    json section = env_.cloud_settings();
    auto it = section.find("apiUrl");
    // A missing or non-string value gives empty text.
    return it != section.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::expected<void, std::string> CloudSessionStore::set_api_url(const std::string& url) {
    json section = env_.cloud_settings();
    // The whole section is read, changed and written back, so its other keys are kept.
    section["apiUrl"] = url;
    if (auto e = env_.update_cloud_settings(section)) return std::unexpected(*e);
    return {};
}

std::vector<std::string> CloudSessionStore::known_emails() {
    json section = env_.cloud_settings();
    auto it = section.find("knownEmails");
    if (it == section.end() || !it->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& e : *it)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::expected<void, std::string> CloudSessionStore::write_known_emails(
    std::vector<std::string> list) {
    json section = env_.cloud_settings();
    section["knownEmails"] = std::move(list);
    if (auto e = env_.update_cloud_settings(section)) return std::unexpected(*e);
    return {};
}

// Input that is empty after trimming writes nothing. The address moves to the front with its
// duplicates removed, and the list keeps five entries: [b,c,d,e,f] plus "A " gives [a,b,c,d,e].
std::expected<void, std::string> CloudSessionStore::add_known_email(std::string_view email) {
    const std::string normal = normalise_email(email);
    if (normal.empty()) return {};
    auto list = known_emails();
    std::erase(list, normal);
    list.insert(list.begin(), normal);
    if (list.size() > 5) list.resize(5);
    return write_known_emails(std::move(list));
}

std::expected<void, std::string> CloudSessionStore::remove_known_email(std::string_view email) {
    const std::string normal = normalise_email(email);
    auto list = known_emails();
    // Written back even when the address was not listed.
    std::erase(list, normal);
    return write_known_emails(std::move(list));
}

ordered_json client_identity(const std::function<install_id::Secret()>& install_secret,
                             const std::optional<std::string>& user_id) {
    ordered_json o;
    // The secret is read only for a signed-in user. The "usage:<user>" input gives each user of
    // one installation a different id; nobody gets null.
    if (user_id) {
        const auto secret = install_secret();
        o["installId"] = install_id::derive_install_uuid(secret, "usage:" + *user_id);
    } else {
        o["installId"] = nullptr;
    }
    o["appVersion"] = kAppVersion;
    o["platform"] = platform::kPlatformText;
    return o;
}

}  // namespace nuvak::cloud_session
