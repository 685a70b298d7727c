/*
 * Finds, stores and checks each user's 32-byte master key, which lives in up to three places: two
 * key files (primary and backup) in the credentials folder, and a keychain entry under
 * kMasterService. get_master_key tries the files, then the keychain, then (for the default user
 * only) an older key file, and as a last step generates a key; a key found there is copied into
 * any key file that is missing. store_master_key writes the keychain first, then both files, then
 * a canary: a marker sealed with the key, which later shows whether stored data was sealed with
 * this key or with another. Every keychain call goes through the store set by init_keyring, which
 * must run before any key is asked for. master_key_for_storage limits how long storage work waits
 * on the keychain by running the read on the keychain lane under a WaitCap.
 */
#include "services/keys/master_key.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "core/lane_runtime.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/paths.hpp"
#include "services/keys/keyring.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/posix.hpp"
#include "util/utf8.hpp"

namespace nuvak::crypto {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "nuvak_lib::services::crypto";
constexpr std::string_view kUserPrefix = "user:";
constexpr std::string_view kDefaultName = "default";

// A missing user id maps to "default"; check_user_id refuses "default" as a real id, so a named
// user never shares files with the default key.
std::string file_stem(const UserId& user) {
    return user ? *user : std::string(kDefaultName);
}

// Whole-file read, stopping once `limit` bytes are exceeded (key files and canaries are tiny).
std::expected<Bytes, std::error_code> read_small_file(const fs::path& path, std::size_t limit) {
    auto fd = util::posix::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!fd) return std::unexpected(fd.error());
    Bytes out;
    out.reserve(limit + 1);  // read in place: no other copy of the key bytes is made
    auto r = util::posix::read_all(*fd, out, limit);
    (void)util::posix::close(*fd);
    if (!r) {
        // Partial key bytes from a failed read are cleansed before the buffer is freed.
        if (!out.empty()) OPENSSL_cleanse(out.data(), out.size());
        return std::unexpected(r.error());
    }
    return out;
}

// symlink_status is used, so a symlink counts as present even when it points nowhere; any lookup
// error counts as absent.
bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

CryptoError io_error(const std::error_code& ec) {
    return CryptoError::io(util::os_error_text(ec));
}

long long unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Before key material is replaced: a file there that does not hold the key being written may be
// someone's only copy of another key, so it is set aside instead of written over. When it cannot
// be moved, nothing is written.
std::expected<void, CryptoError> keep_unless_holds(const fs::path& path, bool holds_key) {
    // Example: writing key K where the file already holds K, or where no file exists, moves
    // nothing; a file holding anything else is renamed aside with a Unix-seconds stamp first.
    if (holds_key || !exists_no_follow(path)) return {};
    auto aside = util::set_aside(path, unix_seconds_now());
    if (!aside) return std::unexpected(io_error(aside.error()));
    log::warn(kLog, "[crypto] anahtar dosyası beklenen anahtarı tutmuyor, kenara alındı: {}",
              aside->filename().string());
    return {};
}

// "Keychain ... (user=...)" detail for a failed read.
CryptoError keychain_unavailable(const KeychainError& e, const UserId& user) {
    return CryptoError::keychain_unavailable(
        fmt::format("{} (user={})", fmt_keychain_error(e), fmt_user(user)));
}

// The keychain entry's meaning: a key, or the reason it is not one.
std::expected<SecretBytes, CryptoError> decode_entry(std::string& entry, const UserId& user) {
    // The base64 entry string is wiped whether or not it decodes; only a decoded length of exactly
    // 32 bytes is accepted as a key.
    auto decoded = util::base64_decode_strict(entry);
    wipe_string(entry);
    if (!decoded)
        return std::unexpected(CryptoError::keychain_corrupt(fmt::format(
            "keychain entry base64 decode fail: {}, user={}", decoded.error(), fmt_user(user))));
    SecretBytes key(std::move(*decoded));
    if (key.size() != kKeyLen)
        return std::unexpected(CryptoError::keychain_corrupt(fmt::format(
            "keychain entry yanlış uzunlukta (32 byte değil), user={}", fmt_user(user))));
    return key;
}

// The slot is read under the mutex into a local shared_ptr, so a later init_keyring cannot free a
// store while a call is still using it.
std::mutex g_slot_mutex;
std::shared_ptr<SecretStore> g_slot;

// Only a successful result with the wrong length is turned into an error; errors pass through
// unchanged.
std::expected<SecretBytes, CryptoError> checked_32(std::expected<SecretBytes, CryptoError> key) {
    if (key && key->size() != kKeyLen)
        return std::unexpected(CryptoError::invalid_data(std::string(key_text::kNot32)));
    return key;
}

}  // namespace

std::string_view key_state_name(KeyState s) {
    switch (s) {
        case KeyState::Present:
            return "Present";
        case KeyState::AllSourcesMissing:
            return "AllSourcesMissing";
        case KeyState::KeyringUnavailable:
            return "KeyringUnavailable";
        case KeyState::Corrupt:
            return "Corrupt";
    }
    // Reached only for a value outside the enumerators; such a value is named Corrupt.
    return "Corrupt";
}

fs::path credentials_dir() {
    return platform::app_data_dir() / "credentials";
}

// A create_directories failure is ignored; the 0700 mode is set again on every call, also when the
// folder already existed.
fs::path ensure_credentials_dir() {
    fs::path dir = credentials_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

// Example: user "ab" gives the account "user:ab"; store_master_key strips this prefix to find the
// user whose canary it writes.
std::string keychain_account(const UserId& user) {
    return user ? std::string(kUserPrefix) + *user : std::string(kDefaultName);
}

// Example: user "ab" gives ".master-ab.primary" and ".master-ab.backup"; no user gives
// ".master-default.primary" and ".master-default.backup".
KeyFilePaths key_file_paths(const UserId& user) {
    const fs::path dir = credentials_dir();
    const std::string stem = file_stem(user);
    return {dir / fmt::format(".master-{}.primary", stem),
            dir / fmt::format(".master-{}.backup", stem)};
}

fs::path canary_path(const UserId& user) {
    return credentials_dir() / fmt::format(".canary-{}.enc", file_stem(user));
}

fs::path legacy_key_path() {
    return credentials_dir() / ".key";
}

std::expected<void, CryptoError> check_user_id(const UserId& user) {
    // No user id means the default key, which always passes.
    if (!user) return {};
    const std::string& id = *user;
    // The storage id rule, and UTF-8 because the id also names a keychain attribute.
    if (!util::validate_id(id) || util::utf8_error_offset(id))
        return std::unexpected(CryptoError::invalid_data(std::string(key_text::kBadUserId)));
    if (id == kDefaultName)
        return std::unexpected(CryptoError::invalid_data(std::string(key_text::kReservedUserId)));
    return {};
}

// Example: id a"b prints as Some("a\"b"); quotes and backslashes are escaped, and a missing id
// prints None.
std::string fmt_user(const UserId& user) {
    if (!user) return "None";
    std::string out = "Some(\"";
    for (char c : *user) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out += "\")";
    return out;
}

std::string fmt_keychain_error(const KeychainError& e) {
    return keychain_error_text(e);
}

// Any read error, or any length other than 32, gives none, so a damaged file is treated like a
// missing one.
std::optional<SecretBytes> read_key_file(const fs::path& path) {
    auto bytes = read_small_file(path, kKeyLen);
    if (!bytes) return std::nullopt;
    SecretBytes key(std::move(*bytes));
    if (key.size() != kKeyLen) return std::nullopt;
    return key;
}

std::expected<void, CryptoError> write_key_file(const fs::path& path,
                                                std::span<const std::uint8_t> key, bool replace) {
    // Without replace this only fills a missing file; anything already at the path, even a
    // symlink, stays untouched.
    if (!replace && exists_no_follow(path)) return {};
    if (replace) {
        // With replace, a file already holding this key is written over in place, and any other
        // content is set aside first.
        auto current = read_key_file(path);
        const bool same = current && std::ranges::equal(current->span(), key);
        if (auto r = keep_unless_holds(path, same); !r) return r;
    }
    std::string_view data(reinterpret_cast<const char*>(key.data()), key.size());
    // Primary and backup share one temporary base name; a clash gets a fresh stamp.
    for (int attempt = 0;; ++attempt) {
        auto r = util::write_file_atomic(path, data);
        if (r) return {};
        if (r.error() != std::errc::file_exists || attempt >= 8)
            return std::unexpected(io_error(r.error()));
    }
}

void init_keyring(std::shared_ptr<SecretStore> store) {
    std::lock_guard l(g_slot_mutex);
    g_slot = std::move(store);
}

std::shared_ptr<SecretStore> keyring_handle() {
    std::shared_ptr<SecretStore> store;
    {
        std::lock_guard l(g_slot_mutex);
        store = g_slot;
    }
    // With no store set there is no keychain to ask, so the process aborts instead of returning an
    // error.
    if (!store) {
        std::fprintf(stderr, "%s\n", key_text::kSlotEmpty.data());
        std::abort();
    }
    return store;
}

std::expected<void, CryptoError> store_master_key(SecretStore& store, std::string_view account,
                                                  const fs::path& primary, const fs::path& backup,
                                                  std::span<const std::uint8_t> key) {
    // The keychain is written first: when it refuses, no file changes. A file or canary failure
    // after that leaves the keychain already holding the new key.
    std::string encoded = util::base64_encode(key);
    auto set = store.set_password(kMasterService, account, encoded);
    wipe_string(encoded);
    if (!set) return std::unexpected(CryptoError::io(fmt_keychain_error(set.error())));
    if (auto r = write_key_file(primary, key, true); !r) return r;
    if (auto r = write_key_file(backup, key, true); !r) return r;
    UserId canary_user;
    if (account.starts_with(kUserPrefix))
        canary_user = std::string(account.substr(kUserPrefix.size()));
    return write_canary(canary_path(canary_user), key);
}

std::expected<SecretBytes, CryptoError> generate_master_key(SecretStore& store,
                                                            std::string_view account,
                                                            const fs::path& primary,
                                                            const fs::path& backup) {
    SecretBytes key(kKeyLen);
    // A random key that cannot be stored in full is not returned.
    if (auto r = random_bytes({key.data(), key.size()}); !r) return std::unexpected(r.error());
    if (auto r = store_master_key(store, account, primary, backup, key); !r)
        return std::unexpected(r.error());
    return key;
}

std::expected<SecretBytes, CryptoError> get_master_key(const UserId& user) {
    if (auto r = check_user_id(user); !r) return std::unexpected(r.error());
    auto store = keyring_handle();
    const std::string account = keychain_account(user);
    const auto paths = key_file_paths(user);

    // Files win over the keychain, and the primary over the backup; a keychain error is reported
    // only when neither file yields a key. Write errors while filling missing files are ignored.
    auto primary = read_key_file(paths.primary);
    auto backup = read_key_file(paths.backup);
    // Repairs fill only missing files; a damaged file stays until a store replaces it.
    if (primary) {
        if (!backup) (void)write_key_file(paths.backup, *primary, false);
        return std::move(*primary);
    }
    if (backup) {
        (void)write_key_file(paths.primary, *backup, false);
        return std::move(*backup);
    }

    // A keychain entry that fails to decode is returned as corrupt, and no file is written from
    // it.
    auto entry = store->get_password(kMasterService, account);
    if (!entry) return std::unexpected(keychain_unavailable(entry.error(), user));
    if (*entry) {
        auto key = decode_entry(**entry, user);
        if (!key) return key;
        (void)write_key_file(paths.primary, *key, false);
        (void)write_key_file(paths.backup, *key, false);
        return key;
    }
    // Named users never get a key generated here; provision_master_key makes theirs when every
    // source is missing.
    if (user) return std::unexpected(CryptoError::key_missing());

    // Key file of earlier versions: imported once, then removed.
    const fs::path legacy = legacy_key_path();
    if (exists_no_follow(legacy)) {
        // A 32-byte file is stored in every source before it is removed; when storing fails, its
        // error is returned and the file stays.
        if (auto bytes = read_small_file(legacy, 4096)) {
            SecretBytes key(std::move(*bytes));
            if (key.size() == kKeyLen) {
                if (auto r = store_master_key(*store, account, paths.primary, paths.backup, key);
                    !r)
                    return std::unexpected(r.error());
                std::error_code ec;
                fs::remove(legacy, ec);
                return key;
            }
            // Not a key as we know it, but maybe someone's only copy of one: set it aside.
            (void)util::set_aside(legacy, unix_seconds_now());
        }
    }

    // A canary left by an earlier key means data sealed with a key that is gone: worth a warning.
    // Without one this is a device's first start, which is nobody's fault.
    const bool had_a_key = exists_no_follow(canary_path(user));
    // The canary is looked for before generating, because generating writes a new canary at the
    // same path.
    auto key = generate_master_key(*store, account, paths.primary, paths.backup);
    if (key && had_a_key) log::warn(kLog, "{}", key_text::kGeneratedWarn);
    if (key && !had_a_key) log::info(kLog, "{}", key_text::kFirstDeviceKey);
    return key;
}

std::expected<void, CryptoError> write_canary(const fs::path& path,
                                              std::span<const std::uint8_t> key) {
    if (key.size() != kKeyLen)
        return std::unexpected(CryptoError::invalid_data(std::string(key_text::kCanaryWriteKey)));
    std::span<const std::uint8_t> marker(
        reinterpret_cast<const std::uint8_t*>(kCanaryMarker.data()), kCanaryMarker.size());
    // A canary that this key does not open is the only witness of the key the data was sealed
    // with: kept aside.
    bool opens = false;
    // The old canary counts as holding this key only when it opens with it and yields exactly the
    // marker; an unreadable file, one sealed with another key, or one with other content is set
    // aside.
    if (auto old = read_small_file(path, 1 << 16)) {
        auto opened = decrypt_engine_blob(key, *old);
        opens = opened && std::equal(opened->begin(), opened->end(), kCanaryMarker.begin(),
                                     kCanaryMarker.end());
    }
    if (auto kept = keep_unless_holds(path, opens); !kept) return kept;
    auto blob = encrypt_engine_blob(key, marker);
    if (!blob) return std::unexpected(blob.error());
    auto r = util::write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(blob->data()), blob->size()));
    if (!r) return std::unexpected(io_error(r.error()));
    return {};
}

std::expected<bool, CryptoError> verify_canary(const UserId& user) {
    if (auto r = check_user_id(user); !r) return std::unexpected(r.error());
    const fs::path path = canary_path(user);
    // No canary means nothing to check, which is reported as false and not as an error.
    if (!exists_no_follow(path)) return false;
    // Read before fetching: fetching may generate a key, whose new canary must not be what we
    // check.
    auto blob = read_small_file(path, 1 << 16);
    if (!blob) return std::unexpected(io_error(blob.error()));
    auto key = get_master_key(user);
    if (!key) return std::unexpected(key.error());
    if (key->size() != kKeyLen)
        return std::unexpected(CryptoError::invalid_data(std::string(key_text::kCanaryVerifyKey)));
    auto opened = decrypt_engine_blob(*key, *blob);
    if (!opened ||
        !std::equal(opened->begin(), opened->end(), kCanaryMarker.begin(), kCanaryMarker.end()))
        return std::unexpected(CryptoError::canary_mismatch());
    return true;
}

// Only reads: no key is generated and no file is repaired. A keychain error becomes the
// KeyringUnavailable state, not an error.
std::expected<KeyState, CryptoError> probe_key_state(const UserId& user) {
    if (auto r = check_user_id(user); !r) return std::unexpected(r.error());
    const auto paths = key_file_paths(user);
    // Files first: a key in files never opens a keychain permission window.
    if (read_key_file(paths.primary) || read_key_file(paths.backup)) return KeyState::Present;
    auto entry = keyring_handle()->get_password(kMasterService, keychain_account(user));
    if (!entry) return KeyState::KeyringUnavailable;
    if (!*entry) return KeyState::AllSourcesMissing;
    return decode_entry(**entry, user) ? KeyState::Present : KeyState::Corrupt;
}

std::expected<SecretBytes, CryptoError> provision_master_key(const UserId& user) {
    auto state = probe_key_state(user);
    if (!state) return std::unexpected(state.error());
    switch (*state) {
        case KeyState::KeyringUnavailable:
            return std::unexpected(
                CryptoError::keychain_unavailable(std::string(key_text::kProvisionUnavailable)));
        case KeyState::Corrupt:
            return std::unexpected(
                CryptoError::keychain_corrupt(std::string(key_text::kProvisionCorrupt)));
        // With every source missing, a fresh key is made and stored; this is the path that gives a
        // named user a first key.
        case KeyState::AllSourcesMissing: {
            const auto paths = key_file_paths(user);
            return generate_master_key(*keyring_handle(), keychain_account(user), paths.primary,
                                       paths.backup);
        }
        case KeyState::Present:
            break;
    }
    // A key that is present must also open the user's canary, if one exists, before it is handed
    // out.
    auto key = get_master_key(user);
    if (!key) return key;
    if (auto v = verify_canary(user); !v) return std::unexpected(v.error());
    return key;
}

std::expected<SecretBytes, CryptoError> default_master_key() {
    return checked_32(get_master_key(std::nullopt));
}

std::expected<SecretBytes, CryptoError> master_key_for(const UserId& user) {
    return checked_32(get_master_key(user));
}

namespace {

CryptoError keychain_timed_out(const UserId& user) {
    // Uses the same time-out text as KeychainStore, so the message reads the same whichever layer
    // gave up.
    return CryptoError::keychain_unavailable(
        fmt::format("{} (user={})", keyring_text::kTimeout, fmt_user(user)));
}

// The read itself, capped: once after the call in flight for the entry (when one is), and once
// more when one went in flight as it asked (its key files are then read after it).
std::expected<SecretBytes, CryptoError> capped_read(const UserId& user, KeychainStore& store) {
    // Under the cap, every keychain call made on this thread waits at most answer_limit (4 s by
    // default). turn waits the same limit for the entry to leave the in-flight set; when_free runs
    // on whichever thread removes the entry, and the shared promise lets that happen after turn
    // has stopped waiting.
    KeychainStore::WaitCap cap(store.answer_limit());
    const std::string entry = std::string(kMasterService) + "/" + keychain_account(user);
    const auto& inflight = store.inflight();
    const auto turn = [&] {
        auto freed = std::make_shared<std::promise<void>>();
        auto ended = freed->get_future();
        inflight->when_free(entry, [freed] { freed->set_value(); });
        return ended.wait_for(store.answer_limit()) == std::future_status::ready;
    };
    if (inflight->contains(entry) && !turn()) return std::unexpected(keychain_timed_out(user));
    auto key = master_key_for(user);
    // The store refused because another call for this entry started between the contains check and
    // the read; the read waits its turn once more and then retries once.
    if (!key && key.error().kind == CryptoError::Kind::KeychainUnavailable &&
        key.error().detail.find(keyring_text::kInFlight) != std::string::npos) {
        if (!turn()) return std::unexpected(keychain_timed_out(user));
        key = master_key_for(user);
    }
    return key;
}

}  // namespace

std::expected<SecretBytes, CryptoError> master_key_for_storage(const UserId& user) {
    auto store = std::dynamic_pointer_cast<KeychainStore>(keyring_handle());
    // Without a KeychainStore there is no lane or cap to use; an invalid id also goes straight to
    // master_key_for, which reports it.
    if (!store || !check_user_id(user)) return master_key_for(user);
    // In its files: the keychain is not asked.
    const auto paths = key_file_paths(user);
    if (read_key_file(paths.primary) || read_key_file(paths.backup)) return master_key_for(user);
    // From the storage lane the read takes its turn on the keychain lane, after the keychain work
    // sent before it, and is waited for no longer than the answer limit.
    Runtime* runtime = storage_lane_runtime();
    // On the keychain lane itself, a posted read could not start before this call returns, so it
    // reads directly.
    if (!runtime || runtime->lane(Lane::keychain).running_in_this_thread())
        return capped_read(user, *store);
    using Read = std::expected<SecretBytes, CryptoError>;
    // The promise is shared with the posted job, so a result that arrives after the wait below has
    // lapsed still has somewhere to go.
    auto done = std::make_shared<std::promise<Read>>();
    auto read = done->get_future();
    asio::post(runtime->lane(Lane::keychain), [done, user, store] {
        try {
            done->set_value(capped_read(user, *store));
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    // The read may take two turns plus the call, each up to answer_limit, so a caller can time out
    // while the read goes on; an exception from the read is rethrown by get.
    if (read.wait_for(store->answer_limit()) != std::future_status::ready)
        return std::unexpected(keychain_timed_out(user));
    return read.get();
}

// Uses get_master_key directly, so a default key may be generated here.
std::expected<Bytes, CryptoError> encrypt_with_default_key(std::string_view text) {
    auto key = get_master_key(std::nullopt);
    if (!key) return std::unexpected(key.error());
    return encrypt_app_blob(*key, text);
}

std::expected<std::pair<std::string, bool>, CryptoError> decrypt_with_known_keys(
    std::span<const std::uint8_t> blob, const std::vector<std::string>& user_ids) {
    // The flag tells which key opened the blob: false for the default key, true for one of the
    // listed users. User keys are read only from their files, never from the keychain.
    auto key = get_master_key(std::nullopt);
    if (!key) return std::unexpected(key.error());
    auto first = decrypt_app_blob(*key, blob);
    if (first) return std::pair{std::move(*first), false};
    for (const auto& id : user_ids) {
        UserId user(id);
        if (!check_user_id(user)) continue;  // never build a path from a refused id
        const auto paths = key_file_paths(user);
        auto user_key = read_key_file(paths.primary);
        if (!user_key) user_key = read_key_file(paths.backup);
        if (!user_key) continue;
        if (auto text = decrypt_app_blob(*user_key, blob)) return std::pair{std::move(*text), true};
    }
    // When no key opens the blob, the default key's error is returned; an empty id list means only
    // the default key was tried.
    return std::unexpected(first.error());
}

}  // namespace nuvak::crypto
