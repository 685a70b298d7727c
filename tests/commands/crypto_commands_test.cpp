/*
 * Runs the crypto_* key commands and set_current_user through a registry on top of KeyEnv, which
 * supplies the creds() folder and the fake_ keyring. The constructor registers the crypto and
 * storage commands. sign_in goes through set_current_user, as the page does, and TearDown signs
 * out before KeyEnv's own teardown. The tests provision and probe keys per doctor and for the
 * device, refuse ids that cannot be signed in, and build, restore and forget key backups.
 */
#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "services/keys/master_key.hpp"
#include "services/storage/storage.hpp"
#include "support/key_env.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

class CryptoCommands : public testing::KeyEnv {
  protected:
    CryptoCommands() {
        register_crypto_commands(registry_);
        register_storage_commands(registry_);
    }
    void TearDown() override {
        // Undoes whatever sign-in the test made before the key environment is torn down.
        sign_in(nullptr);
        KeyEnv::TearDown();
    }
    testing::TestApp::Answer call(const std::string& name, json body) {
        return app_.call(registry_, name, std::move(body));
    }
    // The key commands answer only for the doctor signed in, as the page signs them in.
    void sign_in(const json& user) {
        // ASSERT_TRUE in a void helper only ends the helper, not the calling test.
        auto r = call("set_current_user", {{"userId", user}});
        ASSERT_TRUE(r.ok) << r.value;
    }

    CommandRegistry registry_;
    testing::TestApp app_;
};

TEST_F(CryptoCommands, KeyStepForAUser) {
    const json u1 = {{"userId", "u1"}};
    sign_in("u1");
    // Nothing is provisioned yet, so every key source is missing and the get fails with
    // key_missing.
    EXPECT_EQ(call("crypto_probe_key_state", u1).value, "AllSourcesMissing");
    auto missing = call("crypto_get_master_key", u1);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, crypto::CryptoError::key_missing().display());

    auto key = call("crypto_provision_master_key", u1);
    ASSERT_TRUE(key.ok) << key.value;
    EXPECT_EQ(key.value.get<std::string>().size(), 44u);
    EXPECT_EQ(call("crypto_get_master_key", u1).value, key.value);
    EXPECT_EQ(call("crypto_probe_key_state", u1).value, "Present");
    // With u1 signed in, a null userId stands for u1, so the probe finds u1's key.
    EXPECT_EQ(call("crypto_probe_key_state", json{{"userId", nullptr}}).value, "Present");

    // Signed out, naming nobody is the device's own key.
    sign_in(nullptr);
    // Once signed out, a null userId names the device key, which has not been made yet.
    EXPECT_EQ(call("crypto_probe_key_state", json{{"userId", nullptr}}).value, "AllSourcesMissing");

    // An empty body asks for the device key. It is made on demand and differs from u1's key, and
    // its canary file is written at canary_path(std::nullopt).
    auto device = call("crypto_get_master_key", json::object());
    ASSERT_TRUE(device.ok);
    EXPECT_NE(device.value, key.value);
    EXPECT_EQ(fs::file_size(crypto::canary_path(std::nullopt)), 47u);
}

// No doctor can be signed in under such an id, so naming it is naming another doctor.
TEST_F(CryptoCommands, RefusedIdsAreRejectedBeforeAnyPath) {
    // An id such as "a/b" is refused at sign-in with kInvalidUserId.
    auto named = call("set_current_user", {{"userId", "a/b"}});
    EXPECT_FALSE(named.ok);
    EXPECT_EQ(named.value, storage::kInvalidUserId);
    // Whether signed out or signed in as u1, each key command that names "a/b" is answered
    // kOtherDoctor.
    for (const json& signed_in : {json(nullptr), json("u1")}) {
        sign_in(signed_in);
        for (const char* cmd :
             {"crypto_probe_key_state", "crypto_get_master_key", "crypto_provision_master_key"}) {
            auto r = call(cmd, json{{"userId", "a/b"}});
            EXPECT_FALSE(r.ok) << cmd;
            EXPECT_EQ(r.value, WindowRights::kOtherDoctor) << cmd;
        }
    }
    // The refusal comes before any path or keyring use: no creds folder exists and fake_ recorded
    // no calls.
    EXPECT_FALSE(fs::exists(creds()));
    EXPECT_EQ(fake_->calls(), 0u);
}

TEST_F(CryptoCommands, BackupRoundTripThroughCommands) {
    const json u1 = {{"userId", "u1"}};
    sign_in("u1");
    auto key = call("crypto_provision_master_key", u1).value;
    auto backup = call("crypto_build_key_backup", json{{"userId", "u1"}, {"password", "p"}});
    ASSERT_TRUE(backup.ok) << backup.value;
    ASSERT_TRUE(backup.value.contains("blob") && backup.value.contains("kdfParams"));
    // The backup reports argon2id as its key-derivation algorithm.
    EXPECT_EQ(backup.value["kdfParams"]["algo"], "argon2id");

    json restore = {{"userId", "u1"},
                    {"password", "p"},
                    {"blob", backup.value["blob"]},
                    {"kdfParams", backup.value["kdfParams"]}};
    // Restoring is refused while u1's key is still present.
    EXPECT_EQ(call("crypto_restore_key_backup", restore).value,
              crypto::CryptoError::restore_refused().display());

    // Both sources of u1's key are removed, the creds folder and the keyring entry, so the restore
    // is allowed.
    fs::remove_all(creds());
    fake_->delete_password(crypto::kMasterService, "user:u1");
    auto restored = call("crypto_restore_key_backup", restore);
    ASSERT_TRUE(restored.ok) << restored.value;
    EXPECT_TRUE(restored.value.is_null());
    // The restored key equals the one provisioned at the start.
    EXPECT_EQ(call("crypto_get_master_key", u1).value, key);
}

// The kept backup goes only once the cloud holds that same one: a backup sealed before a password
// change is not the one sealed after it.
TEST_F(CryptoCommands, TheKeptBackupGoesOnlyForTheSameBackup) {
    const json u1 = {{"userId", "u1"}};
    sign_in("u1");
    ASSERT_TRUE(call("crypto_provision_master_key", u1).ok);
    auto old_password =
        call("crypto_build_key_backup", json{{"userId", "u1"}, {"password", "eski"}});
    auto new_password =
        call("crypto_build_key_backup", json{{"userId", "u1"}, {"password", "yeni"}});
    ASSERT_TRUE(old_password.ok && new_password.ok);
    // Sealing the same key under two passwords gives different blobs. The pending backup is the
    // one built last.
    ASSERT_NE(old_password.value["blob"], new_password.value["blob"]);
    EXPECT_EQ(call("crypto_pending_key_backup", u1).value, new_password.value);

    const auto forget = [&](const json& blob) {
        return call("crypto_forget_pending_key_backup", json{{"userId", "u1"}, {"blob", blob}});
    };
    struct Case {
        const char* what;
        json blob;
        bool kept;
    };
    // The order of the cases matters. The older blob and a blob never built here both leave the
    // pending backup in place. Only the matching blob clears it.
    for (const Case& c :
         {Case{"the cloud holds the older one", old_password.value["blob"], true},
          Case{"a backup this device never built", "AAAA", true},
          Case{"the cloud holds the kept one", new_password.value["blob"], false}}) {
        auto r = forget(c.blob);
        ASSERT_TRUE(r.ok) << c.what << ": " << r.value;
        EXPECT_EQ(call("crypto_pending_key_backup", u1).value,
                  c.kept ? new_password.value : json(nullptr))
            << c.what;
    }
    // Forgetting the same blob again after it was cleared still succeeds. A null blob is rejected.
    EXPECT_TRUE(forget(new_password.value["blob"]).ok);
    EXPECT_FALSE(forget(nullptr).ok);
}

TEST_F(CryptoCommands, MalformedKdfParamsAreRejectedByTheDispatcher) {
    // These params lack salt, so the dispatcher rejects them while reading the arguments, before
    // the command body runs.
    json params = {{"algo", "argon2id"}, {"version", 19},    {"memKiB", 64},
                   {"iterations", 1},    {"parallelism", 1}, {"keyLen", 32}};
    auto r = call("crypto_restore_key_backup",
                  json{{"password", "p"}, {"blob", "%%%"}, {"kdfParams", params}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(
        r.value,
        "invalid args `kdfParams` for command `crypto_restore_key_backup`: missing field `salt`");
    // An empty body fails on the first required key, password.
    auto no_password = call("crypto_build_key_backup", json::object());
    EXPECT_FALSE(no_password.ok);
    EXPECT_EQ(no_password.value,
              "invalid args `password` for command `crypto_build_key_backup`: command "
              "crypto_build_key_backup "
              "missing required key password");
}

}  // namespace
}  // namespace nuvak
