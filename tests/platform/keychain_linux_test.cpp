// The Secret Service backend against a real gnome-keyring-daemon.
//
// Each test process gets its own session bus and keyring (support/private_keyring.hpp).
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>

#include <string>

#include "services/keys/keyring.hpp"
#include "services/keys/master_key.hpp"
#include "support/key_env.hpp"
#include "support/private_keyring.hpp"

namespace nuvak {
namespace {

class SecretServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto& why = testing::PrivateKeyring::instance().skip_reason(); !why.empty())
            GTEST_SKIP() << why;
        store_ = platform::make_system_secret_store();
    }
    std::shared_ptr<SecretStore> store_;
};

TEST_F(SecretServiceTest, StoreReadReplaceDelete) {
    const std::string svc = "nuvak.test";
    EXPECT_EQ(store_->get_password(svc, "hekim").value(), std::nullopt);
    EXPECT_TRUE(store_->delete_password(svc, "hekim"));  // nothing there: success

    ASSERT_TRUE(store_->set_password(svc, "hekim", "parola-1"));
    ASSERT_TRUE(store_->set_password(svc, "hekim", "şifre-2"));
    ASSERT_TRUE(store_->set_password(svc, "başka", "other"));
    EXPECT_EQ(store_->get_password(svc, "hekim").value(), "şifre-2");
    EXPECT_EQ(store_->get_password(svc, "başka").value(), "other");
    EXPECT_EQ(store_->get_password("nuvak.other", "hekim").value(), std::nullopt);

    ASSERT_TRUE(store_->delete_password(svc, "hekim"));
    EXPECT_EQ(store_->get_password(svc, "hekim").value(), std::nullopt);
    EXPECT_EQ(store_->get_password(svc, "başka").value(), "other");
}

TEST_F(SecretServiceTest, WorkerFrameOverTheRealKeyring) {
    KeychainStore store(store_, std::chrono::seconds(30), std::make_shared<KeychainInflight>());
    ASSERT_TRUE(store.set_password("nuvak.test", "worker", "değer"));
    EXPECT_EQ(store.get_password("nuvak.test", "worker").value(), "değer");
    auto empty = store.get_password("nuvak.test", "");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text, "Attribute user is invalid: cannot be empty");
    ASSERT_TRUE(store.delete_password("nuvak.test", "worker"));
    EXPECT_EQ(store.get_password("nuvak.test", "worker").value(), std::nullopt);
}

// Locks the keyring for the rest of this process, so it stays the last test of the file.
TEST_F(SecretServiceTest, ZLockedKeyringIsAnErrorAndNeverANewKey) {
    testing::TempDir home;
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    crypto::init_keyring(std::make_shared<KeychainStore>(store_, std::chrono::seconds(30),
                                                         std::make_shared<KeychainInflight>()));
    // A user's key that exists only in the keychain.
    auto key = crypto::provision_master_key(std::string("u1"));
    ASSERT_TRUE(key) << key.error().display();
    std::filesystem::remove(crypto::key_file_paths(std::string("u1")).primary);
    std::filesystem::remove(crypto::key_file_paths(std::string("u1")).backup);

    GError* err = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
    ASSERT_TRUE(service) << (err ? err->message : "");
    SecretCollection* login = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
    ASSERT_TRUE(login) << (err ? err->message : "");
    GList* objects = g_list_append(nullptr, login);
    EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &err), 1)
        << (err ? err->message : "");
    g_list_free(objects);
    g_object_unref(login);
    g_object_unref(service);

    auto r = store_->get_password(crypto::kMasterService, "user:u1");
    ASSERT_FALSE(r) << "a locked entry must not read as missing";
    EXPECT_TRUE(r.error().text.starts_with("Couldn't access platform secure storage: "))
        << r.error().text;
    EXPECT_FALSE(store_->delete_password(crypto::kMasterService, "user:u1"));

    EXPECT_EQ(crypto::probe_key_state(std::string("u1")).value(),
              crypto::KeyState::KeyringUnavailable);
    auto provision = crypto::provision_master_key(std::string("u1"));
    ASSERT_FALSE(provision);
    EXPECT_EQ(provision.error().kind, crypto::CryptoError::Kind::KeychainUnavailable);
    auto fetch = crypto::get_master_key(std::string("u1"));
    ASSERT_FALSE(fetch);
    EXPECT_EQ(fetch.error().kind, crypto::CryptoError::Kind::KeychainUnavailable);
    EXPECT_FALSE(std::filesystem::exists(crypto::key_file_paths(std::string("u1")).primary));
}

}  // namespace
}  // namespace nuvak
