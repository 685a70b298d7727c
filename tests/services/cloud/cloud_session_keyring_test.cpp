// The cloud session commands over the application's own connections: a real gnome-keyring-daemon
// behind the keychain worker, the real device key, the settings record and its file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/commands.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "services/cloud/cloud_session.hpp"
#include "services/keys/keyring.hpp"
#include "services/keys/master_key.hpp"
#include "services/settings/config.hpp"
#include "services/storage/storage_paths.hpp"
#include "support/key_env.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

namespace cs = cloud_session;
namespace fs = std::filesystem;

// Written under the legacy service so they play the part of values an earlier install left in the
// keychain.
const json kTokens = {{"accessToken", "at_keyring"},
                      {"refreshToken", "rt_keyring"},
                      {"accessExpiresAt", "2026-01-01T00:15:00.000Z"},
                      {"refreshExpiresAt", "2026-01-31T00:00:00.000Z"}};
const json kProfile = {
    {"id", "u-kr"}, {"email", "hekim@example.org"}, {"firstName", "Ayşe"}, {"lastName", "Öz"}};

// Views the string's bytes as unsigned bytes without copying, for decrypt_with_known_keys.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class CloudSessionKeyring : public ::testing::Test {
  protected:
    // Skips when the private keyring is not available. XDG data and state are pointed into the
    // temp folder and NUVAK_DATA_DIR is unset, so user_dir and config_path resolve there. This has
    // to happen before the config is loaded.
    void SetUp() override {
        if (const auto& why = testing::PrivateKeyring::instance().skip_reason(); !why.empty())
            GTEST_SKIP() << why;
        env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
        env_.set("XDG_STATE_HOME", (dir_.path() / "state").string());
        env_.set("NUVAK_DATA_DIR", std::nullopt);
        log::install_logger();
        keychain_ = std::make_shared<KeychainStore>(platform::make_system_secret_store(),
                                                    std::chrono::seconds(30),
                                                    std::make_shared<KeychainInflight>());
        // The keychain store is created before init_keyring and before it is placed in the app
        // state, so device-key work and legacy reads go through the same store.
        crypto::init_keyring(keychain_);
        app_.state_.secret_store = keychain_;
        app_.state_.config =
            std::make_shared<ConfigState>(config_path(), load_config(config_path()));
        register_cloud_commands(registry_);
    }

    testing::TestApp::Answer call(std::string name, json args = json::object()) {
        return app_.call(registry_, std::move(name), std::move(args));
    }
    // Reads legacy entries straight from the keychain, outside the commands, to see what an import
    // removed or left.
    std::optional<std::string> keychain_value(std::string_view account) {
        return keychain_->get_password(cs::kLegacyService, account).value();
    }

    testing::ScopedEnv env_;
    testing::TempDir dir_;
    std::shared_ptr<SecretStore> keychain_;
    CommandRegistry registry_;
    testing::TestApp app_;
};

// Three legacy entries: tokens under the user id, the last user under kLastUserAccount, and the
// profile under "profile:" plus the id.
TEST_F(CloudSessionKeyring, LegacyKeychainValuesAreImportedOnce) {
    const std::string user = "u-kr";
    ASSERT_TRUE(keychain_->set_password(cs::kLegacyService, user, kTokens.dump()));
    ASSERT_TRUE(keychain_->set_password(cs::kLegacyService, cs::kLastUserAccount, user));
    ASSERT_TRUE(keychain_->set_password(cs::kLegacyService, "profile:" + user, kProfile.dump()));

    auto tokens = call("cloud_load_tokens", {{"userId", user}});
    ASSERT_TRUE(tokens.ok) << tokens.value;
    EXPECT_EQ(tokens.value, kTokens);
    // The token entry is gone from the keychain; the file opens with the device key alone.
    EXPECT_EQ(keychain_value(user), std::nullopt);
    // The file holds no plaintext refresh token. It opens with no user ids at all, and the second
    // member false shows it was sealed under the device key. That key is now stored under
    // kMasterService "default", and a marker file sits beside the tokens.
    const fs::path file = storage::user_dir(user) / cs::kTokensFile;
    const std::string blob = testing::read_file(file);
    EXPECT_EQ(blob.find("rt_keyring"), std::string::npos);
    auto opened = crypto::decrypt_with_known_keys(bytes_of(blob), {});
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(json::parse(opened->first), kTokens);
    EXPECT_FALSE(opened->second);
    EXPECT_TRUE(keychain_->get_password(crypto::kMasterService, "default").value().has_value());
    EXPECT_TRUE(fs::exists(cs::marker_path(file)));

    auto last = call("cloud_get_last_user");
    EXPECT_EQ(last.value, user);
    auto profile = call("cloud_load_profile", {{"userId", user}});
    EXPECT_EQ(profile.value, kProfile);
    // Only a token entry is deleted after its import.
    EXPECT_EQ(keychain_value(cs::kLastUserAccount), user);
    EXPECT_EQ(keychain_value("profile:" + user), kProfile.dump());

    // Cleared values never come back from the keychain.
    ASSERT_TRUE(keychain_->set_password(cs::kLegacyService, user, kTokens.dump()));
    ASSERT_TRUE(call("cloud_clear_tokens", {{"userId", user}}).ok);
    ASSERT_TRUE(call("cloud_clear_last_user").ok);
    EXPECT_EQ(call("cloud_load_tokens", {{"userId", user}}).value, nullptr);
    EXPECT_EQ(call("cloud_get_last_user").value, nullptr);
    EXPECT_EQ(keychain_value(user), kTokens.dump());
}

// A tokens file sealed under the user's own master key is returned and rewritten under the device
// key. The save that follows leaves the file at 0600.
TEST_F(CloudSessionKeyring, TokensOfTheUserKeyAreResealedUnderTheDeviceKey) {
    const std::string user = "u-own-key";
    auto own = crypto::provision_master_key(user);
    ASSERT_TRUE(own) << own.error().display();
    auto sealed = crypto::encrypt_app_blob(*own, kTokens.dump());
    ASSERT_TRUE(sealed);
    const fs::path file = storage::user_dir(user) / cs::kTokensFile;
    testing::write_file(file, std::string(sealed->begin(), sealed->end()));

    auto loaded = call("cloud_load_tokens", {{"userId", user}});
    ASSERT_TRUE(loaded.ok) << loaded.value;
    EXPECT_EQ(loaded.value, kTokens);
    auto opened = crypto::decrypt_with_known_keys(bytes_of(testing::read_file(file)), {});
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_FALSE(opened->second);

    auto saved = call("cloud_save_tokens", {{"userId", user}, {"tokens", kTokens}});
    ASSERT_TRUE(saved.ok) << saved.value;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The API URL is kept exactly, spaces included. The email is trimmed and lowercased, non-ASCII
// letters too. Both reach the config file on disk.
TEST_F(CloudSessionKeyring, SettingsCommandsWriteTheSettingsFile) {
    ASSERT_TRUE(call("cloud_set_api_url", {{"url", " http://127.0.0.1:8787 "}}).ok);
    ASSERT_TRUE(call("cloud_add_known_email", {{"email", "  Hekim@Örnek.org "}}).ok);
    EXPECT_EQ(call("cloud_get_api_url").value, " http://127.0.0.1:8787 ");
    EXPECT_EQ(call("cloud_get_known_emails").value, json::array({"hekim@örnek.org"}));
    const LoadedConfig on_disk = load_config(config_path());
    EXPECT_FALSE(on_disk.unreadable);
    EXPECT_EQ(on_disk.record.cloud.api_url, " http://127.0.0.1:8787 ");
    EXPECT_EQ(on_disk.record.cloud.known_emails, std::vector<std::string>{"hekim@örnek.org"});
}

}  // namespace
}  // namespace nuvak
