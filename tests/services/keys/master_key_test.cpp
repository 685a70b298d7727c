/*
 * Checks how the master-key service finds, repairs, creates and guards each user's 32-byte key,
 * using the KeyEnv fixture's fake keychain (fake_), credentials folder (creds()) and captured log.
 * A key is kept in a keychain entry under kMasterService and in a primary and a backup file, with
 * a 47-byte canary encrypted under it beside them. Each test plants files or entries and calls
 * get_master_key, probe_key_state, provision_master_key or verify_canary. It then reads the folder
 * back and compares fake_->calls() before and after to tell whether the keychain was asked. File
 * modes and set-aside copies show that bad material is moved aside, not overwritten.
 */
#include "services/keys/master_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "services/keys/keyring.hpp"
#include "support/key_env.hpp"
#include "util/base64.hpp"

namespace nuvak::crypto {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// kNone is an empty UserId and stands for the device key, whose account and file names use
// "default"; kU1 is a named user whose account is "user:u1".
const UserId kNone;
const UserId kU1 = std::string("u1");

// Key bytes as a string, so they compare byte for byte with what read_file returns.
std::string raw(const SecretBytes& k) {
    return std::string(k.data(), k.data() + k.size());
}
// The keychain entry's text form: 32 bytes encode to 44 base64 characters, eleven groups of four.
std::string b64(const SecretBytes& k) {
    return util::base64_encode(k);
}
// A 32-byte key whose every byte is fill, so 'k', 'o' and 'z' give distinct keys that are easy to
// spot in a failure message.
SecretBytes key_of(char fill) {
    return SecretBytes(Bytes(32, static_cast<std::uint8_t>(fill)));
}

// The stat result is not checked, so a missing file leaves the zeroed struct and gives 0, which
// fails any 0600 expectation.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

class MasterKeys : public testing::KeyEnv {
  protected:
    // Reads the entry straight from the fake, under the same service name the key code uses.
    std::optional<std::string> entry(const std::string& account) {
        return fake_->peek(kMasterService, account);
    }
    // Every file the key service may have written for `user`.
    bool nothing_written() { return !fs::exists(creds()) || fs::is_empty(creds()); }
};

TEST_F(MasterKeys, FirstStartMakesTheDeviceKeyEverywhere) {
    // With nothing stored, kNone is the case where a fetch creates a key; a named user is reported
    // missing instead, as the next test shows.
    auto key = get_master_key(kNone);
    ASSERT_TRUE(key) << key.error().display();
    ASSERT_EQ(key->size(), 32u);
    EXPECT_EQ(entry("default"), b64(*key));
    EXPECT_EQ(b64(*key).size(), 44u);
    const auto paths = key_file_paths(kNone);
    EXPECT_EQ(read_file(paths.primary), raw(*key));
    EXPECT_EQ(read_file(paths.backup), raw(*key));
    EXPECT_EQ(mode_of(paths.primary), 0600u);
    EXPECT_EQ(mode_of(paths.backup), 0600u);
    // 47 bytes, the same size the provisioning test sees for a named user's canary.
    EXPECT_EQ(fs::file_size(canary_path(kNone)), 47u);
    EXPECT_EQ(mode_of(canary_path(kNone)), 0600u);
    // A first start is said as such, not as a key that went missing.
    EXPECT_NE(log_text().find(key_text::kFirstDeviceKey), std::string::npos);
    EXPECT_EQ(log_text().find(key_text::kGeneratedWarn), std::string::npos);
    // The captured log is searched for the key's base64 form, so the key text must never reach the
    // log.
    EXPECT_EQ(log_text().find(b64(*key)), std::string::npos);  // never logged

    // Later fetches come from the files without asking the keychain.
    const auto calls = fake_->calls();
    // Same key and the same keychain call count: the second fetch is served from the files alone.
    EXPECT_EQ(get_master_key(kNone).value(), *key);
    EXPECT_EQ(fake_->calls(), calls);
    EXPECT_EQ(verify_canary(kNone).value(), true);
}

TEST_F(MasterKeys, UserWithoutAnyKeyIsMissingAndNothingIsWritten) {
    auto r = get_master_key(kU1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CryptoError::key_missing());
    // A missing key for a named user leaves the folder empty and creates no keychain entry.
    EXPECT_TRUE(nothing_written());
    EXPECT_EQ(entry("user:u1"), std::nullopt);
}

// Each case plants the two files and a valid entry, fetches once, then checks both files and
// whether the keychain was asked. An absent file is rewritten from the other source, while a file
// of the wrong length is left exactly as it was. With a 31-byte primary and a valid backup, the
// key comes from the backup, the primary keeps its 31 bytes, and the keychain is not asked. The
// entry is read only when neither file holds 32 bytes.
TEST_F(MasterKeys, RepairMatrix) {
    const auto k = key_of('k');
    const auto paths = key_file_paths(kU1);
    struct Case {
        std::string name;
        std::optional<std::string> primary;  // file content before the fetch
        std::optional<std::string> backup;
        bool entry;
        std::string want_primary;  // after the fetch
        std::string want_backup;
        bool keychain_asked;
    };
    const std::string good = raw(k);
    const std::vector<Case> cases = {
        {"backup removed", good, std::nullopt, true, good, good, false},
        {"primary removed", std::nullopt, good, true, good, good, false},
        {"31-byte primary, valid backup", good.substr(0, 31), good, true, good.substr(0, 31), good,
         false},
        {"33-byte backup, valid primary", good, good + "x", true, good, good + "x", false},
        {"both removed, entry intact", std::nullopt, std::nullopt, true, good, good, true},
        {"both damaged, entry intact", "", good.substr(1), true, "", good.substr(1), true},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty folder and a freshly stored entry, so no case sees files
        // left by the one before.
        fs::remove_all(creds());
        fake_->put(kMasterService, "user:u1", b64(k));
        if (c.primary) write_file(paths.primary, *c.primary);
        if (c.backup) write_file(paths.backup, *c.backup);
        const auto calls = fake_->calls();
        auto got = get_master_key(kU1);
        ASSERT_TRUE(got) << c.name << ": " << got.error().display();
        EXPECT_EQ(*got, k) << c.name;
        EXPECT_EQ(read_file(paths.primary), c.want_primary) << c.name;
        EXPECT_EQ(read_file(paths.backup), c.want_backup) << c.name;
        // Compared as a flag: any rise in the call count means the keychain was read.
        EXPECT_EQ(fake_->calls() > calls, c.keychain_asked) << c.name;
    }
}

TEST_F(MasterKeys, KeyInFilesNeverRecreatesAMissingEntry) {
    const auto k = key_of('f');
    write_file(key_file_paths(kU1).primary, raw(k));
    EXPECT_EQ(get_master_key(kU1).value(), k);
    EXPECT_EQ(entry("user:u1"), std::nullopt);
}

TEST_F(MasterKeys, KeychainEntryRefusals) {
    const std::string b64_32 = b64(key_of('e'));
    struct Case {
        UserId user;
        std::string account;
        std::string entry;
        std::string error;
    };
    const std::vector<Case> cases = {
        {kNone, "default", b64_32.substr(0, 43),
         "Keychain'deki master key bozuk: keychain entry base64 decode fail: Invalid padding, "
         "user=None. KEY "
         "ÜRETİLMEDİ — keychain entry'i manuel onarın veya silin."},
        {kU1, "user:u1", util::base64_encode(Bytes(16, 1)),
         "Keychain'deki master key bozuk: keychain entry yanlış uzunlukta (32 byte değil), "
         "user=Some(\"u1\"). KEY "
         "ÜRETİLMEDİ — keychain entry'i manuel onarın veya silin."},
        {std::string("a\"b"), "user:a\"b", "%%%",
         "Keychain'deki master key bozuk: keychain entry base64 decode fail: Invalid symbol 37, "
         "offset 0., "
         "user=Some(\"a\\\"b\"). KEY ÜRETİLMEDİ — keychain entry'i manuel onarın veya silin."},
    };
    for (const auto& c : cases) {
        // A named user has no files here, so the fetch reaches this entry.
        fake_->put(kMasterService, c.account, c.entry);
        auto r = get_master_key(c.user);
        ASSERT_FALSE(r) << c.entry;
        EXPECT_EQ(r.error().display(), c.error);
        EXPECT_EQ(probe_key_state(c.user).value(), KeyState::Corrupt);
        auto p = provision_master_key(c.user);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(),
                  CryptoError::keychain_corrupt(std::string(key_text::kProvisionCorrupt)));
        // A refusal writes neither key files nor a canary.
        EXPECT_TRUE(nothing_written());
        EXPECT_EQ(entry(c.account), c.entry);  // left for manual repair
    }
}

// When the keychain call fails, the backend's text is passed on with the formatted user appended.
// Probing reports KeyringUnavailable, and provisioning gives its own fixed message instead of the
// backend's.
TEST_F(MasterKeys, UnreachableKeychain) {
    fake_->fail_with("Couldn't access platform secure storage: locked");
    auto r = get_master_key(kNone);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CryptoError::keychain_unavailable(
                             "Couldn't access platform secure storage: locked (user=None)"));
    EXPECT_EQ(probe_key_state(kU1).value(), KeyState::KeyringUnavailable);
    EXPECT_EQ(provision_master_key(kU1).error(),
              CryptoError::keychain_unavailable(std::string(key_text::kProvisionUnavailable)));
    EXPECT_TRUE(nothing_written());

    // A key in files is served without the keychain.
    write_file(key_file_paths(kU1).backup, raw(key_of('b')));
    // A valid backup file alone is enough: the fetch and the probe succeed while every keychain
    // call still fails.
    EXPECT_EQ(get_master_key(kU1).value(), key_of('b'));
    EXPECT_EQ(probe_key_state(kU1).value(), KeyState::Present);
}

// A worker with a 200 ms limit replaces the default store, so a held keychain read times out
// quickly. The timed-out read stays in flight, so the second fetch of "user:u1" gets the in-flight
// refusal at once. Both errors carry the user suffix.
TEST_F(MasterKeys, KeychainTimeOutThenInFlight) {
    auto worker = std::make_shared<KeychainStore>(fake_, std::chrono::milliseconds(200),
                                                  std::make_shared<KeychainInflight>());
    init_keyring(worker);
    fake_->hold();
    auto first = get_master_key(kU1);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), CryptoError::keychain_unavailable(std::string(keyring_text::kTimeout) +
                                                               " (user=Some(\"u1\"))"));
    // The first read still hangs in the keychain: a second read of the same entry is refused at
    // once instead of queueing behind it. (Released only afterwards; a released read may end
    // before the second one starts.)
    auto second = get_master_key(kU1);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), CryptoError::keychain_unavailable(
                                  std::string(keyring_text::kInFlight) + " (user=Some(\"u1\"))"));
    // Lets the held read finish; neither failed fetch wrote anything.
    fake_->release();
    EXPECT_TRUE(nothing_written());
}

// A failed keychain write during generation maps to an io error carrying the backend text, and no
// file is left behind.
TEST_F(MasterKeys, KeychainWriteFailureIsIo) {
    fake_->fail_with("Platform secure storage failure: disk full");
    auto r = generate_master_key(*fake_, "default", key_file_paths(kNone).primary,
                                 key_file_paths(kNone).backup);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CryptoError::io("Platform secure storage failure: disk full"));
    EXPECT_TRUE(nothing_written());
}

// A legacy key file of exactly 32 bytes is imported as the device key, and any other length leads
// to a fresh key. In both cases the legacy file is gone afterwards, the key is in the keychain and
// the canary matches it.
TEST_F(MasterKeys, LegacyKeyFile) {
    struct Case {
        std::string name;
        std::string legacy;
        bool imported;
    };
    const std::vector<Case> cases = {
        {"32 bytes", raw(key_of('L')), true},
        {"40 bytes", std::string(40, 'L'), false},
    };
    for (const auto& c : cases) {
        fs::remove_all(creds());
        fake_->delete_password(kMasterService, "default");
        // The file is opened up to 0644, so the 0600 seen on the set-aside copy must come from the
        // key code, not from the planted file.
        write_file(legacy_key_path(), c.legacy);
        ::chmod(legacy_key_path().c_str(), 0644);
        auto key = get_master_key(kNone);
        ASSERT_TRUE(key) << c.name;
        EXPECT_FALSE(fs::exists(legacy_key_path())) << c.name;
        EXPECT_EQ(raw(*key) == c.legacy, c.imported) << c.name;
        EXPECT_EQ(entry("default"), b64(*key)) << c.name;
        EXPECT_EQ(verify_canary(kNone).value(), true) << c.name;
        // A file of the wrong size is set aside, never destroyed.
        bool aside = false;
        // Looks for a ".key.bozuk-" file holding the legacy bytes with mode 0600; only the 40-byte
        // case should produce one.
        for (const auto& e : fs::directory_iterator(creds()))
            if (e.path().filename().string().starts_with(".key.bozuk-"))
                aside = read_file(e.path()) == c.legacy && mode_of(e.path()) == 0600u;
        EXPECT_EQ(aside, !c.imported) << c.name;
    }
}

// Every file of the credentials folder whose name starts with `prefix`, with its content.
std::vector<std::pair<std::string, std::string>> set_aside_files(const fs::path& dir,
                                                                 const std::string& prefix) {
    std::vector<std::pair<std::string, std::string>> out;
    // Directory order is unspecified, so callers check the count and content of the result, not
    // positions.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(prefix))
            out.emplace_back(e.path().filename().string(), read_file(e.path()));
    return out;
}

// Provisioning moves each planted file that does not belong to the new key to
// "<name>.bozuk-<digits>" with mode 0600, then writes fresh files, so nothing planted is lost.
TEST_F(MasterKeys, KeyMaterialThatIsNotTheNewKeyIsSetAsideNeverWrittenOver) {
    const auto paths = key_file_paths(kU1);
    const std::string other_key = raw(key_of('o'));
    // A canary that is valid but under another key, so it must be set aside just like the damaged
    // one.
    Bytes other_canary_bytes =
        encrypt_engine_blob(key_of('o'), Bytes(kCanaryMarker.begin(), kCanaryMarker.end())).value();
    const std::string other_canary(other_canary_bytes.begin(), other_canary_bytes.end());
    struct Case {
        std::string name;
        std::optional<std::string> primary, backup, canary;  // before provisioning
    };
    const std::vector<Case> cases = {
        {"31-byte primary", std::string(31, 'a'), std::nullopt, std::nullopt},
        {"33-byte backup", std::nullopt, std::string(33, 'b'), std::nullopt},
        {"empty primary, 31-byte backup", "", std::string(31, 'c'), std::nullopt},
        {"canary of another key", std::nullopt, std::nullopt, other_canary},
        {"damaged canary", std::nullopt, std::nullopt, "not a canary"},
    };
    for (const auto& c : cases) {
        fs::remove_all(creds());
        fake_->delete_password(kMasterService, "user:u1");
        // Planted at 0644, so the 0600 check on the set-aside copy tests the key code.
        auto plant = [](const fs::path& p, const std::optional<std::string>& text) {
            if (!text) return;
            write_file(p, *text);
            ::chmod(p.c_str(), 0644);
        };
        plant(paths.primary, c.primary);
        plant(paths.backup, c.backup);
        plant(canary_path(kU1), c.canary);

        auto key = provision_master_key(kU1);
        ASSERT_TRUE(key) << c.name << ": " << key.error().display();
        EXPECT_EQ(read_file(paths.primary), raw(*key)) << c.name;
        EXPECT_EQ(read_file(paths.backup), raw(*key)) << c.name;
        EXPECT_EQ(verify_canary(kU1).value(), true) << c.name;

        struct Planted {
            fs::path path;
            std::optional<std::string> text;
        };
        // For each of the three paths, an unplanted path has no set-aside copy, and a planted one
        // has exactly one copy with the planted bytes.
        for (const auto& p : std::vector<Planted>{{paths.primary, c.primary},
                                                  {paths.backup, c.backup},
                                                  {canary_path(kU1), c.canary}}) {
            const std::string prefix = p.path.filename().string() + ".bozuk-";
            auto aside = set_aside_files(creds(), prefix);
            if (!p.text) {
                EXPECT_TRUE(aside.empty()) << c.name << ": " << prefix;
                continue;
            }
            ASSERT_EQ(aside.size(), 1u) << c.name << ": " << prefix;
            EXPECT_EQ(aside[0].second, *p.text) << c.name;
            EXPECT_EQ(mode_of(creds() / aside[0].first), 0600u) << c.name;
            // The part after the prefix is only checked for being a non-empty run of digits.
            const auto secs = aside[0].first.substr(prefix.size());
            EXPECT_FALSE(secs.empty()) << c.name;
            EXPECT_EQ(secs.find_first_not_of("0123456789"), std::string::npos) << c.name;
        }
    }
}

// Storing the key that is already there keeps all three files in place, with no set-aside copy of
// the primary, backup or canary.
TEST_F(MasterKeys, ReplacingWithTheSameKeySetsNothingAside) {
    auto key = provision_master_key(kU1).value();
    const auto paths = key_file_paths(kU1);
    ASSERT_TRUE(store_master_key(*fake_, "user:u1", paths.primary, paths.backup, key));
    EXPECT_TRUE(set_aside_files(creds(), ".master-u1.primary.bozuk-").empty());
    EXPECT_TRUE(set_aside_files(creds(), ".master-u1.backup.bozuk-").empty());
    EXPECT_TRUE(set_aside_files(creds(), ".canary-u1.enc.bozuk-").empty());
    EXPECT_EQ(verify_canary(kU1).value(), true);
}

// verify_canary decrypts the canary with the user's key. Any canary that does not yield the marker
// is a canary_mismatch error, not false: one under another key, a wrong marker under the right
// key, a flipped byte, an empty file or readable text.
TEST_F(MasterKeys, CanaryChecks) {
    auto key = get_master_key(kNone).value();
    EXPECT_EQ(verify_canary(kNone).value(), true);

    // No canary: false, and no key is fetched.
    EXPECT_EQ(verify_canary(kU1).value(), false);
    EXPECT_EQ(entry("user:u1"), std::nullopt);

    struct Case {
        std::string name;
        std::string canary;
    };
    Bytes other =
        encrypt_engine_blob(key_of('z'), Bytes(kCanaryMarker.begin(), kCanaryMarker.end())).value();
    Bytes wrong_marker = encrypt_engine_blob(key, Bytes(18, 'x')).value();
    std::string good = read_file(canary_path(kNone));
    std::string corrupt = good;
    // Flips one bit of the last of the 47 bytes, so the length still matches and only the
    // decryption check can catch it.
    corrupt[46] = static_cast<char>(corrupt[46] ^ 1);
    const std::vector<Case> cases = {
        {"other key", std::string(other.begin(), other.end())},
        {"other marker", std::string(wrong_marker.begin(), wrong_marker.end())},
        {"corrupt 47 bytes", corrupt},
        {"empty", ""},
        {"plain json", "{\"canary\":\"nuvak-canary-v1-ok\"}"},
    };
    for (const auto& c : cases) {
        write_file(canary_path(kNone), c.canary);
        auto r = verify_canary(kNone);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), CryptoError::canary_mismatch()) << c.name;
    }
    // Putting the saved bytes back verifies again, so the failures above came from the content
    // alone.
    write_file(canary_path(kNone), good);
    EXPECT_EQ(verify_canary(kNone).value(), true);
    // write_canary checks the key length before writing anything.
    EXPECT_EQ(write_canary(canary_path(kNone), Bytes(31, 0)).error(),
              CryptoError::invalid_data("canary write: key 32 byte değil"));
}

// Once both files and the entry are gone, the first check reports a mismatch against the canary of
// the old key. The next check passes, so a canary matching the current key is in place after the
// first check.
TEST_F(MasterKeys, LostKeyWithCanaryLeftMismatchesOnceThenMatches) {
    ASSERT_TRUE(get_master_key(kNone));
    fs::remove(key_file_paths(kNone).primary);
    fs::remove(key_file_paths(kNone).backup);
    fake_->delete_password(kMasterService, "default");
    EXPECT_EQ(verify_canary(kNone).error(), CryptoError::canary_mismatch());
    EXPECT_EQ(verify_canary(kNone).value(), true);
}

// probe_key_state only reports and writes nothing. provision_master_key creates the key in the
// entry and both files, returns the same key on a second call, and does not replace it.
TEST_F(MasterKeys, ProbeAndProvision) {
    EXPECT_EQ(probe_key_state(kU1).value(), KeyState::AllSourcesMissing);
    EXPECT_TRUE(nothing_written());

    auto key = provision_master_key(kU1);
    ASSERT_TRUE(key);
    const auto paths = key_file_paths(kU1);
    EXPECT_EQ(entry("user:u1"), b64(*key));
    EXPECT_EQ(read_file(paths.primary), raw(*key));
    EXPECT_EQ(read_file(paths.backup), raw(*key));
    EXPECT_EQ(fs::file_size(canary_path(kU1)), 47u);
    EXPECT_EQ(provision_master_key(kU1).value(), *key);
    EXPECT_EQ(probe_key_state(kU1).value(), KeyState::Present);

    // Present without a canary: answered, and still no canary.
    fs::remove(canary_path(kU1));
    EXPECT_EQ(provision_master_key(kU1).value(), *key);
    EXPECT_FALSE(fs::exists(canary_path(kU1)));

    // Present with a canary of another key: refused.
    ASSERT_TRUE(write_canary(canary_path(kU1), key_of('o')));
    EXPECT_EQ(provision_master_key(kU1).error(), CryptoError::canary_mismatch());

    // Only a valid backup file: Present, without the keychain and without writing.
    const UserId u2 = std::string("u2");
    write_file(key_file_paths(u2).backup, raw(key_of('2')));
    const auto calls = fake_->calls();
    // A valid backup alone is Present, and the probe neither calls the keychain nor writes the
    // primary.
    EXPECT_EQ(probe_key_state(u2).value(), KeyState::Present);
    EXPECT_EQ(fake_->calls(), calls);
    EXPECT_FALSE(fs::exists(key_file_paths(u2).primary));

    // Keychain only.
    fake_->put(kMasterService, "user:u3", b64(key_of('3')));
    // An entry alone is Present too.
    EXPECT_EQ(probe_key_state(std::string("u3")).value(), KeyState::Present);
}

// Each id is refused by all four entry points before any file or keychain access. The refused ids
// include path separators, dot names, the empty string, 65 characters, an embedded NUL and a byte
// that is not UTF-8. "default" gets its own message because the device account uses it. The
// accepted 64-character id puts the length limit at 64.
TEST_F(MasterKeys, RefusedUserIds) {
    const std::vector<std::string> ids = {
        "a/b",  "a\\b",    "..", "a..b", "", std::string(65, 'x'), std::string("a\0b", 3),
        "\xff", "default", "."};
    for (const auto& id : ids) {
        const UserId user = id;
        const std::string want = id == "default" ? std::string(key_text::kReservedUserId)
                                                 : std::string(key_text::kBadUserId);
        EXPECT_EQ(get_master_key(user).error(), CryptoError::invalid_data(want)) << id;
        EXPECT_EQ(probe_key_state(user).error(), CryptoError::invalid_data(want)) << id;
        EXPECT_EQ(provision_master_key(user).error(), CryptoError::invalid_data(want)) << id;
        EXPECT_EQ(verify_canary(user).error(), CryptoError::invalid_data(want)) << id;
    }
    // Counted over every refused call above: none reached the keychain.
    EXPECT_EQ(fake_->calls(), 0u);
    EXPECT_TRUE(nothing_written());
    EXPECT_TRUE(check_user_id(std::string(64, 'x')));
    EXPECT_TRUE(check_user_id(std::string("hekim-42")));
}

// decrypt_with_known_keys tries the listed users' keys and the device key, and the flag tells
// whether a user key opened the blob. A blob sealed under "7" with "7" listed gives true, and the
// device blob gives false. With an empty list, or only "../7" and "8", nothing opens it and the
// cipher error is returned.
TEST_F(MasterKeys, KnownKeys) {
    auto device = get_master_key(kNone).value();
    const UserId u7 = std::string("7");
    auto k7 = provision_master_key(u7).value();
    auto sealed7 = encrypt_app_blob(k7, "jeton").value();
    auto sealed_device = encrypt_with_default_key("cihaz").value();

    auto r = decrypt_with_known_keys(sealed7, {"7"});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::pair(std::string("jeton"), true));
    EXPECT_EQ(decrypt_with_known_keys(sealed_device, {"7"}).value(),
              std::pair(std::string("cihaz"), false));
    EXPECT_EQ(decrypt_with_known_keys(sealed7, {}).error(),
              CryptoError::cipher("authentication failed"));
    EXPECT_EQ(decrypt_with_known_keys(sealed7, {"../7", "8"}).error(),
              CryptoError::cipher("authentication failed"));

    EXPECT_EQ(default_master_key().value(), device);
    EXPECT_EQ(master_key_for(u7).value(), k7);
}

// With no store installed, the first key request ends the process with a message containing
// "init_keyring kurulum". Running it as a death test keeps the null store in the child process.
TEST_F(MasterKeys, KeyRequestBeforeTheStoreIsInstalledStops) {
    EXPECT_DEATH(
        {
            init_keyring(nullptr);
            (void)get_master_key(kNone);
        },
        "init_keyring kurulum");
}

// fmt_user escapes backslash and quote, so a\"b is shown as Some("a\\\"b") in error texts.
TEST_F(MasterKeys, PathsAndUserText) {
    EXPECT_EQ(keychain_account(kNone), "default");
    EXPECT_EQ(keychain_account(kU1), "user:u1");
    EXPECT_EQ(key_file_paths(kU1).primary.filename(), ".master-u1.primary");
    EXPECT_EQ(key_file_paths(kNone).backup.filename(), ".master-default.backup");
    EXPECT_EQ(canary_path(kU1).filename(), ".canary-u1.enc");
    EXPECT_EQ(credentials_dir(), dir_.path() / "data" / "nuvak" / "credentials");
    EXPECT_EQ(fmt_user(kNone), "None");
    EXPECT_EQ(fmt_user(std::string("42")), "Some(\"42\")");
    EXPECT_EQ(fmt_user(std::string("a\\\"b")), "Some(\"a\\\\\\\"b\")");
    EXPECT_EQ(key_state_name(KeyState::AllSourcesMissing), "AllSourcesMissing");
}

}  // namespace
}  // namespace nuvak::crypto
