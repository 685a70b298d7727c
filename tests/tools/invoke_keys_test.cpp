// End-to-end: the device key check at start, user keys, key backups and the start-up moves into
// the keychain, through the headless runner against a real keyring daemon. Each test has its own
// home and its own keyring.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "core/dispatcher.hpp"
#include "services/keys/crypto.hpp"
#include "services/keys/key_backup.hpp"
#include "services/keys/keyring.hpp"
#include "services/keys/master_key.hpp"
#include "services/settings/config.hpp"
#include "support/invoke_home.hpp"
#include "support/private_bus.hpp"
#include "util/base64.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using crypto::CryptoError;
using testing::InvokeHome;
using testing::ScratchDir;

using InvokeKeys = InvokeHome;

// A key command naming a doctor answers only for the doctor signed in: signs them in as the page
// does.
void sign_in(testing::InvokeProcess& app, const json& user) {
    auto a = app.call("set_current_user", {{"userId", user}});
    ASSERT_EQ(a["ok"], true) << a;
}

constexpr std::string_view kCanaryOk = "[crypto] canary OK (default user)";
constexpr std::string_view kCanaryCritical = "[crypto] ⚠ KRİTİK: master key data ile UYUMSUZ";

std::string b64(const std::string& raw) {
    return util::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
}

std::string random_bytes(size_t n) {
    std::random_device rd;
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rd());
    return s;
}

// Every file of the credentials folder with its content.
std::map<std::string, std::string> folder_files(const fs::path& dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir))
        out[e.path().filename().string()] = ScratchDir::read(e.path());
    return out;
}

TEST_F(InvokeKeys, FirstStartMakesTheDeviceKeyAndAForeignCanaryStopsTheStart) {
    std::string key;
    {
        auto app = start();
        auto a = app.call("crypto_get_master_key");
        ASSERT_EQ(a["ok"], true) << a;
        key = a["value"];
    }
    const auto primary = creds() / ".master-default.primary";
    const auto backup = creds() / ".master-default.backup";
    const auto canary = creds() / ".canary-default.enc";
    EXPECT_EQ(mode_of(creds()), 0700u);
    for (const auto& f : {primary, backup, canary}) EXPECT_EQ(mode_of(f), 0600u) << f;
    EXPECT_EQ(fs::file_size(primary), 32u);
    EXPECT_EQ(fs::file_size(canary), 47u);
    EXPECT_EQ(ScratchDir::read(backup), ScratchDir::read(primary));
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(b64(ScratchDir::read(primary)), key);
    EXPECT_EQ(keyring_.lookup("nuvak.master", "default"), key);
    // A first start: said as one, with no warning of a lost key.
    EXPECT_EQ(log_count(crypto::key_text::kFirstDeviceKey), 1);
    EXPECT_EQ(log_count(crypto::key_text::kGeneratedWarn), 0);
    EXPECT_EQ(log_count(kCanaryOk), 1);
    EXPECT_EQ(log_text().find(key), std::string::npos) << "the key is never logged";

    // A second start checks the canary and makes nothing new.
    const auto files = folder_files(creds());
    ASSERT_EQ(start_and_stop(), 0);
    EXPECT_EQ(log_count(kCanaryOk), 2);
    EXPECT_EQ(log_count(crypto::key_text::kFirstDeviceKey), 1);
    EXPECT_EQ(folder_files(creds()), files);

    // A canary sealed under another key stops the start; nothing is touched.
    const auto foreign = random_bytes(47);
    { std::ofstream(canary, std::ios::binary | std::ios::trunc) << foreign; }
    auto stopped = start();
    EXPECT_EQ(stopped.wait_exit(), 2);
    EXPECT_EQ(log_count(kCanaryCritical), 1);
    EXPECT_EQ(log_count(kCanaryOk), 2);
    EXPECT_NE(stopped.stderr_text().find("Nuvak başlatılmadı"), std::string::npos)
        << stopped.stderr_text();
    EXPECT_NE(stopped.stderr_text().find(creds().string()), std::string::npos);
    EXPECT_TRUE(fs::exists(crash_marker())) << "the stop is not a clean exit";
    EXPECT_EQ(ScratchDir::read(canary), foreign);
    EXPECT_EQ(ScratchDir::read(primary), ScratchDir::read(backup));
    EXPECT_EQ(b64(ScratchDir::read(primary)), key);
    EXPECT_EQ(keyring_.lookup("nuvak.master", "default"), key);
}

TEST_F(InvokeKeys, DeviceKeyFilesComeBackFromTheKeychain) {
    ASSERT_EQ(start_and_stop(), 0);
    const auto files = folder_files(creds());
    ASSERT_EQ(files.size(), 3u);

    struct Case {
        std::string name;
        std::vector<std::string> removed;
    };
    const std::vector<Case> cases = {
        {"primary", {".master-default.primary"}},
        {"backup", {".master-default.backup"}},
        {"both", {".master-default.primary", ".master-default.backup"}},
    };
    for (const auto& c : cases) {
        for (const auto& f : c.removed) fs::remove(creds() / f);
        const auto ok_before = log_count(kCanaryOk);
        ASSERT_EQ(start_and_stop(), 0) << c.name;
        EXPECT_EQ(log_count(kCanaryOk), ok_before + 1) << c.name;
        EXPECT_EQ(folder_files(creds()), files) << c.name;
        EXPECT_EQ(mode_of(creds() / ".master-default.primary"), 0600u) << c.name;
    }
    EXPECT_EQ(log_count(crypto::key_text::kFirstDeviceKey), 1);
}

// Every copy of the device key lost while its canary stays: the first start makes a new key and
// stops, since the data no longer match; the start after that goes on with the new key.
TEST_F(InvokeKeys, LosingEveryCopyOfTheDeviceKeyStopsOneStart) {
    ASSERT_EQ(start_and_stop(), 0);
    const auto old_key = ScratchDir::read(creds() / ".master-default.primary");
    fs::remove(creds() / ".master-default.primary");
    fs::remove(creds() / ".master-default.backup");
    ASSERT_EQ(
        keyring_.secret_tool({"clear", "service", "nuvak.master", "account", "default"}).status, 0);

    EXPECT_EQ(start_and_stop(), 2);
    EXPECT_EQ(log_count(kCanaryCritical), 1);
    // The lost key's canary is still there: this one is no first start.
    EXPECT_EQ(log_count(crypto::key_text::kGeneratedWarn), 1);
    const auto new_key = ScratchDir::read(creds() / ".master-default.primary");
    EXPECT_EQ(new_key.size(), 32u);
    EXPECT_NE(new_key, old_key);

    EXPECT_EQ(start_and_stop(), 0);
    EXPECT_EQ(log_count(kCanaryCritical), 1);
    EXPECT_EQ(ScratchDir::read(creds() / ".master-default.primary"), new_key);
}

TEST_F(InvokeKeys, UserKeysThroughTheKeyCommands) {
    auto app = start();
    sign_in(app, "u1");
    const json u1 = {{"userId", "u1"}};
    const auto key_missing = CryptoError::key_missing().display();

    EXPECT_EQ(app.call("crypto_probe_key_state", u1)["value"], "AllSourcesMissing");
    auto missing = app.call("crypto_get_master_key", u1);
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(missing["error"], key_missing);
    EXPECT_FALSE(fs::exists(creds() / ".master-u1.primary")) << "a fetch never makes a user key";

    auto made = app.call("crypto_provision_master_key", u1);
    ASSERT_EQ(made["ok"], true) << made;
    const std::string key = made["value"];
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(app.call("crypto_probe_key_state", u1)["value"], "Present");
    EXPECT_EQ(app.call("crypto_get_master_key", u1)["value"], key);
    EXPECT_EQ(app.call("crypto_provision_master_key", u1)["value"], key) << "an existing key stays";
    EXPECT_EQ(keyring_.lookup("nuvak.master", "user:u1"), key);
    for (const char* f : {".master-u1.primary", ".master-u1.backup"}) {
        EXPECT_EQ(b64(ScratchDir::read(creds() / f)), key) << f;
        EXPECT_EQ(mode_of(creds() / f), 0600u) << f;
    }
    EXPECT_EQ(fs::file_size(creds() / ".canary-u1.enc"), 47u);

    // Another user gets a key of their own; the device key is a third one.
    sign_in(app, "u2");
    auto other = app.call("crypto_provision_master_key", {{"userId", "u2"}});
    ASSERT_EQ(other["ok"], true) << other;
    EXPECT_NE(other["value"], key);
    sign_in(app, nullptr);
    const auto device = app.call("crypto_get_master_key")["value"];
    EXPECT_NE(device, key);
    EXPECT_NE(device, other["value"]);
    sign_in(app, "u1");

    // Files gone: the keychain still holds the key, and a fetch writes the files again.
    fs::remove(creds() / ".master-u1.primary");
    fs::remove(creds() / ".master-u1.backup");
    EXPECT_EQ(app.call("crypto_probe_key_state", u1)["value"], "Present");
    EXPECT_EQ(app.call("crypto_get_master_key", u1)["value"], key);
    EXPECT_EQ(b64(ScratchDir::read(creds() / ".master-u1.primary")), key);
    EXPECT_EQ(b64(ScratchDir::read(creds() / ".master-u1.backup")), key);
    EXPECT_EQ(log_text().find(key), std::string::npos) << "no key is ever logged";
}

// A new doctor's first sign-in: the key is made on the keychain lane while the first note is
// written on the storage lane. The note's key read waits for the key being written, and reads it;
// nobody is told of a permission window that was never opened.
TEST_F(InvokeKeys, ANoteWrittenAsTheFirstKeyIsMadeWaitsForThatKey) {
    auto app = start();
    for (int n = 1; n <= 6; ++n) {
        const std::string user = "yeni-" + std::to_string(n);
        ASSERT_EQ(app.call("set_current_user", {{"userId", user}})["ok"], true);
        const int made = 1000 + n;
        const int noted = 2000 + n;
        app.send(
            {{"id", made}, {"cmd", "crypto_provision_master_key"}, {"args", {{"userId", user}}}});
        app.send({{"id", noted},
                  {"cmd", "note_write"},
                  {"args", {{"patientId", "p1"}, {"text", "ilk not"}}}});
        auto key = app.answer(made);
        ASSERT_EQ(key["ok"], true) << key;
        auto note = app.answer(noted);
        EXPECT_EQ(note["ok"], true) << user << ": " << note;
        EXPECT_EQ(app.call("note_read", {{"patientId", "p1"}})["value"], "ilk not") << user;
    }
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(log_text().find(keyring_text::kInFlight), std::string::npos);
}

TEST_F(InvokeKeys, RefusedUserIdsTouchNothing) {
    auto app = start();
    // The start is over, its key steps too: they run before any key command.
    app.call("crypto_probe_key_state", {{"userId", nullptr}});
    const auto before = folder_files(creds());
    const auto reserved =
        CryptoError::invalid_data(std::string(crypto::key_text::kReservedUserId)).display();
    // No doctor is signed in under an id the paths refuse, so naming one names another doctor;
    // one signed in under the reserved name still has no key of that name.
    const std::string other(WindowRights::kOtherDoctor);
    struct Case {
        std::string id;
        bool signs_in;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a/b", false, other},
        {"..", false, other},
        {"", false, other},
        {"default", true, reserved},
    };
    for (const auto& c : cases) {
        auto signed_in = app.call("set_current_user", {{"userId", c.id}});
        EXPECT_EQ(signed_in["ok"], c.signs_in) << c.id << ": " << signed_in;
        if (!c.signs_in) {
            EXPECT_EQ(signed_in["error"], "Geçersiz kullanıcı ID") << c.id;
        }
        for (const char* cmd :
             {"crypto_probe_key_state", "crypto_get_master_key", "crypto_provision_master_key"}) {
            auto a = app.call(cmd, {{"userId", c.id}});
            EXPECT_EQ(a["ok"], false) << cmd << " " << c.id;
            EXPECT_EQ(a["error"], c.error) << cmd << " " << c.id;
        }
        sign_in(app, nullptr);
    }
    EXPECT_EQ(folder_files(creds()), before);
    EXPECT_EQ(keyring_.lookup("nuvak.master", "user:a/b"), std::nullopt);
    EXPECT_EQ(keyring_.lookup("nuvak.master", "user:default"), std::nullopt);
}

TEST_F(InvokeKeys, KeyBackupRestoresAUserKeyAfterEveryCopyIsLost) {
    const json u1 = {{"userId", "u1"}};
    std::string key;
    json backup;
    {
        auto app = start();
        sign_in(app, "u1");
        key = app.call("crypto_provision_master_key", u1)["value"];
        auto built = app.call("crypto_build_key_backup", {{"userId", "u1"}, {"password", "p"}});
        ASSERT_EQ(built["ok"], true) << built;
        backup = built["value"];
        auto again = app.call("crypto_build_key_backup", {{"userId", "u1"}, {"password", "p"}});
        EXPECT_NE(again["value"]["blob"], backup["blob"]) << "every backup has its own salt";
        EXPECT_NE(again["value"]["kdfParams"]["salt"], backup["kdfParams"]["salt"]);
    }
    EXPECT_EQ(backup["blob"].get<std::string>().size(), 84u);
    EXPECT_EQ(backup["kdfParams"], (json{{"algo", "argon2id"},
                                         {"version", 19},
                                         {"salt", backup["kdfParams"]["salt"]},
                                         {"memKiB", 65536},
                                         {"iterations", 3},
                                         {"parallelism", 1},
                                         {"keyLen", 32}}));
    const auto old_primary = ScratchDir::read(creds() / ".master-u1.primary");
    for (const char* f : {".master-u1.primary", ".master-u1.backup", ".canary-u1.enc"})
        fs::remove(creds() / f);
    ASSERT_EQ(
        keyring_.secret_tool({"clear", "service", "nuvak.master", "account", "user:u1"}).status, 0);

    auto app = start();
    sign_in(app, "u1");
    EXPECT_EQ(app.call("crypto_probe_key_state", u1)["value"], "AllSourcesMissing");
    auto restore = [&](const std::string& password, const std::string& blob) {
        return app.call("crypto_restore_key_backup", {{"userId", "u1"},
                                                      {"password", password},
                                                      {"blob", blob},
                                                      {"kdfParams", backup["kdfParams"]}});
    };
    const std::string bad_blob = "blob base64 decode fail: Invalid symbol 37, offset 0.";

    auto wrong = restore("yanlış", backup["blob"]);
    EXPECT_EQ(wrong["ok"], false);
    EXPECT_TRUE(wrong["error"].get<std::string>().starts_with("Cipher error: ")) << wrong;
    EXPECT_EQ(restore("p", "%%%")["error"], bad_blob);
    EXPECT_FALSE(fs::exists(creds() / ".master-u1.primary")) << "a refused restore writes nothing";
    EXPECT_EQ(keyring_.lookup("nuvak.master", "user:u1"), std::nullopt);

    auto ok = restore("p", backup["blob"]);
    EXPECT_EQ(ok, (json{{"id", ok["id"]},
                        {"cmd", "crypto_restore_key_backup"},
                        {"ok", true},
                        {"value", nullptr}}));
    EXPECT_EQ(ScratchDir::read(creds() / ".master-u1.primary"), old_primary);
    EXPECT_EQ(ScratchDir::read(creds() / ".master-u1.backup"), old_primary);
    EXPECT_EQ(fs::file_size(creds() / ".canary-u1.enc"), 47u);
    EXPECT_EQ(keyring_.lookup("nuvak.master", "user:u1"), key);
    EXPECT_EQ(app.call("crypto_get_master_key", u1)["value"], key);
    EXPECT_EQ(app.call("crypto_provision_master_key", u1)["value"], key) << "the canary matches";

    // Once a key is there a backup never overwrites it, even with the right password; a damaged
    // blob is still reported first.
    EXPECT_EQ(restore("p", backup["blob"])["error"], CryptoError::restore_refused().display());
    EXPECT_EQ(restore("p", "%%%")["error"], bad_blob);
    EXPECT_EQ(log_text().find(key), std::string::npos);
}

// A damaged keychain entry is reported and left for the user to mend: no command replaces it.
TEST_F(InvokeKeys, ADamagedKeychainEntryIsNeverReplaced) {
    const std::string key43 = std::string(42, 'A') + "Q";  // 32 bytes' worth, padding missing
    const std::string short16 = "AAECAwQFBgcICQoLDA0ODw==";
    struct Case {
        std::string entry;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {key43, "keychain entry base64 decode fail: Invalid padding, user=Some(\"u3\")"},
        {short16, "keychain entry yanlış uzunlukta (32 byte değil), user=Some(\"u3\")"},
    };
    const json u3 = {{"userId", "u3"}};
    const json kdf = {{"algo", "argon2id"}, {"version", 19},   {"salt", short16},
                      {"memKiB", 65536},    {"iterations", 3}, {"parallelism", 1},
                      {"keyLen", 32}};
    auto app = start();
    sign_in(app, "u3");
    for (const auto& c : cases) {
        keyring_.store("nuvak.master", "user:u3", c.entry);
        EXPECT_EQ(app.call("crypto_probe_key_state", u3)["value"], "Corrupt") << c.entry;
        EXPECT_EQ(app.call("crypto_get_master_key", u3)["error"],
                  CryptoError::keychain_corrupt(c.detail).display());
        EXPECT_EQ(app.call("crypto_provision_master_key", u3)["error"],
                  CryptoError::keychain_corrupt(std::string(crypto::key_text::kProvisionCorrupt))
                      .display());
        auto restore =
            app.call("crypto_restore_key_backup",
                     {{"userId", "u3"}, {"password", "p"}, {"blob", short16}, {"kdfParams", kdf}});
        EXPECT_EQ(restore["error"],
                  CryptoError::keychain_corrupt(std::string(crypto::backup_text::kRestoreCorrupt))
                      .display());
        EXPECT_EQ(keyring_.lookup("nuvak.master", "user:u3"), c.entry);
        EXPECT_FALSE(fs::exists(creds() / ".master-u3.primary"));
        EXPECT_FALSE(fs::exists(creds() / ".canary-u3.enc"));
    }
}

// Settings of earlier versions: the HBYS account list leaves config.json and the keychain, and an
// SMTP password moves from the file into the keychain.
TEST_F(InvokeKeys, StartMovesLegacySecretsOutOfTheSettingsFile) {
    auto config = json::parse(write_config_text(default_config()));
    config["hbys"]["url"] = "http://hbys.örnek/";
    config["hbys"]["accounts"] = json::array(
        {{{"id", "a1"}, {"label", "Poliklinik"}}, {{"id", "a2"}}, {{"label", "no id"}}});
    config["hbys"]["activeAccountId"] = "a1";
    config["email"]["username"] = "hekim@örnek";
    config["email"]["password"] = "gizli-smtp-parola";
    home_.write(".local/share/nuvak/config.json", config.dump(2));
    keyring_.store("nuvak.hbys", "a1", "hbys-parola-1");
    keyring_.store("nuvak.hbys", "a2", "hbys-parola-2");
    keyring_.store("nuvak.hbys", "a3", "hbys-parola-3");

    for (int run = 0; run < 2; ++run) {  // the second start finds nothing left to do
        auto app = start();
        EXPECT_EQ(app.call("config_get", {{"key", "hbys"}})["value"],
                  (json{{"url", "http://hbys.örnek/"}}));
        // The move runs after the start on the keychain lane: a keychain command answered after
        // it comes after the move.
        ASSERT_EQ(app.call("hbys_get_credentials_info")["ok"], true);
        auto email = app.call("config_get", {{"key", "email"}})["value"];
        EXPECT_EQ(email["username"], "hekim@örnek");
        EXPECT_EQ(email["password"], "");
        app.close_input();
        ASSERT_EQ(app.wait_exit(), 0);

        EXPECT_EQ(keyring_.lookup("nuvak.email", "hekim@örnek"), "gizli-smtp-parola") << run;
        EXPECT_EQ(keyring_.lookup("nuvak.hbys", "a1"), std::nullopt) << run;
        EXPECT_EQ(keyring_.lookup("nuvak.hbys", "a2"), std::nullopt) << run;
        EXPECT_EQ(keyring_.lookup("nuvak.hbys", "a3"), "hbys-parola-3") << "not in the list";
        auto file = ScratchDir::read(app_dir() / "config.json");
        EXPECT_EQ(file.find("gizli-smtp-parola"), std::string::npos) << file;
        EXPECT_EQ(file.find("accounts"), std::string::npos) << file;
        EXPECT_EQ(file.find("activeAccountId"), std::string::npos) << file;
        EXPECT_EQ(mode_of(app_dir() / "config.json"), 0600u);
        auto loaded = parse_nuvak_config(file);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->hbys.url, "http://hbys.örnek/");
        EXPECT_EQ(loaded->email.password, "");
    }
    EXPECT_EQ(log_count("[migration] email SMTP password keychain'e taşındı: hekim@örnek"), 1);
    EXPECT_EQ(log_text().find("gizli-smtp-parola"), std::string::npos);
}

// A locked keyring is never read as an empty one: no key is made, no file written, and an SMTP
// password stays in the file for the next start.
TEST_F(InvokeKeys, ALockedKeyringNeverLeadsToANewKey) {
    {
        auto app = start();
        sign_in(app, "u1");
        ASSERT_EQ(app.call("crypto_provision_master_key", {{"userId", "u1"}})["ok"], true);
    }
    fs::remove(creds() / ".master-u1.primary");
    fs::remove(creds() / ".master-u1.backup");
    auto config = json::parse(write_config_text(default_config()));
    config["email"]["username"] = "hekim";
    config["email"]["password"] = "smtp-parola";
    home_.write(".local/share/nuvak/config.json", config.dump(2));
    ASSERT_EQ(::chmod((app_dir() / "config.json").c_str(), 0644), 0);
    keyring_.lock();

    {
        // The device key is read from its files, so the start goes on.
        auto app = start();
        const json u1 = {{"userId", "u1"}};
        sign_in(app, "u1");
        EXPECT_EQ(app.call("crypto_probe_key_state", u1)["value"], "KeyringUnavailable");
        // A user with no entry at all: the locked keyring cannot tell, so neither can the probe.
        sign_in(app, "u2");
        EXPECT_EQ(app.call("crypto_probe_key_state", {{"userId", "u2"}})["value"],
                  "KeyringUnavailable");
        sign_in(app, "u1");
        auto provision = app.call("crypto_provision_master_key", u1);
        EXPECT_EQ(provision["error"], CryptoError::keychain_unavailable(
                                          std::string(crypto::key_text::kProvisionUnavailable))
                                          .display());
        auto fetch = app.call("crypto_get_master_key", u1);
        EXPECT_EQ(fetch["ok"], false);
        EXPECT_TRUE(fetch["error"].get<std::string>().starts_with(
            "Keychain erişilemiyor: Couldn't access platform secure storage: "))
            << fetch;
        EXPECT_NE(fetch["error"].get<std::string>().find(" (user=Some(\"u1\"))"), std::string::npos)
            << fetch;
        app.close_input();
        EXPECT_EQ(app.wait_exit(), 0);
    }
    EXPECT_FALSE(fs::exists(creds() / ".master-u1.primary"));
    EXPECT_NE(ScratchDir::read(app_dir() / "config.json").find("smtp-parola"), std::string::npos);
    EXPECT_EQ(log_count("[migration] email password keychain'e taşınamadı: "), 1);
    EXPECT_EQ(mode_of(app_dir() / "config.json"), 0600u) << "the file still holds the password";

    // Without its files the device key cannot be checked: the start goes on, and nothing new
    // is made.
    const auto canary = ScratchDir::read(creds() / ".canary-default.enc");
    fs::remove(creds() / ".master-default.primary");
    fs::remove(creds() / ".master-default.backup");
    EXPECT_EQ(start_and_stop(), 0);
    EXPECT_EQ(log_count("[crypto] canary check err (devam): "), 1);
    EXPECT_FALSE(fs::exists(creds() / ".master-default.primary"));
    EXPECT_EQ(ScratchDir::read(creds() / ".canary-default.enc"), canary);
    EXPECT_EQ(log_count(crypto::key_text::kGeneratedWarn), 0);
    EXPECT_EQ(log_count(crypto::key_text::kFirstDeviceKey), 1);
}

}  // namespace
}  // namespace nuvak
