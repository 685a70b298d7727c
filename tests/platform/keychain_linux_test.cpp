// The Secret Service backend against a real gnome-keyring-daemon.
//
// Each test process gets its own session bus and keyring (support/private_keyring.hpp).
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "services/keys/keyring.hpp"
#include "services/keys/master_key.hpp"
#include "support/key_env.hpp"
#include "support/private_bus.hpp"
#include "support/private_keyring.hpp"
#include "support/temp_home.hpp"
#include "util/base64.hpp"

namespace nuvak {
namespace {

// Fixture for tests that need the private keyring. It skips the test when PrivateKeyring gives a
// reason; otherwise it gives each test a new system secret store.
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
    // get_password returns a result whose value is itself optional: a missing entry is a success
    // holding nullopt, not an error.
    EXPECT_EQ(store_->get_password(svc, "hekim").value(), std::nullopt);
    EXPECT_TRUE(store_->delete_password(svc, "hekim"));  // nothing there: success

    ASSERT_TRUE(store_->set_password(svc, "hekim", "parola-1"));
    // A second set on the same service and account replaces the value instead of adding an entry.
    // The non-ASCII values also check that UTF-8 text comes back byte for byte.
    ASSERT_TRUE(store_->set_password(svc, "hekim", "şifre-2"));
    ASSERT_TRUE(store_->set_password(svc, "başka", "other"));
    EXPECT_EQ(store_->get_password(svc, "hekim").value(), "şifre-2");
    EXPECT_EQ(store_->get_password(svc, "başka").value(), "other");
    // Entries are keyed by both service and account, so the same account under another service is
    // not found.
    EXPECT_EQ(store_->get_password("nuvak.other", "hekim").value(), std::nullopt);

    // Deleting one account leaves the other account under the same service untouched.
    ASSERT_TRUE(store_->delete_password(svc, "hekim"));
    EXPECT_EQ(store_->get_password(svc, "hekim").value(), std::nullopt);
    EXPECT_EQ(store_->get_password(svc, "başka").value(), "other");
}

// The backend hands names on as C strings: one holding a NUL would end there and address the
// entry of the shorter name. Every operation refuses it and leaves that entry alone.
TEST_F(SecretServiceTest, NamesHoldingANulAreRefused) {
    const std::string svc = "nuvak.test";
    ASSERT_TRUE(store_->set_password(svc, "drreal", "gercek"));
    // Giving the length keeps the embedded NUL and the bytes after it. Built from the literal
    // alone, the string would stop at the NUL.
    const std::string forged("drreal\0evil", 11);
    const std::string forged_service("nuvak.test\0x", 12);
    // Refusal shows as an error result with no value, not as a success with an empty optional.
    EXPECT_FALSE(store_->set_password(svc, forged, "kotu").has_value());
    EXPECT_FALSE(store_->set_password(forged_service, "drreal", "kotu").has_value());
    EXPECT_FALSE(store_->get_password(svc, forged).has_value());
    EXPECT_FALSE(store_->delete_password(svc, forged).has_value());
    EXPECT_FALSE(store_->delete_password(forged_service, "drreal").has_value());
    // The real entry still holds its first value. It is then removed so later tests do not see it.
    EXPECT_EQ(store_->get_password(svc, "drreal").value(), "gercek");
    ASSERT_TRUE(store_->delete_password(svc, "drreal"));
}

TEST_F(SecretServiceTest, WorkerFrameOverTheRealKeyring) {
    // KeychainStore wraps the backend with a 30 second deadline and its own KeychainInflight.
    // Values written and read through it must come back unchanged.
    KeychainStore store(store_, std::chrono::seconds(30), std::make_shared<KeychainInflight>());
    ASSERT_TRUE(store.set_password("nuvak.test", "worker", "değer"));
    EXPECT_EQ(store.get_password("nuvak.test", "worker").value(), "değer");
    auto empty = store.get_password("nuvak.test", "");
    ASSERT_FALSE(empty);
    // An empty account is rejected, and the backend's message comes back unchanged as the error
    // text.
    EXPECT_EQ(empty.error().text, "Attribute user is invalid: cannot be empty");
    ASSERT_TRUE(store.delete_password("nuvak.test", "worker"));
    EXPECT_EQ(store.get_password("nuvak.test", "worker").value(), std::nullopt);
}

// The number of items secret-tool finds for (service, account), whoever made them.
std::size_t item_count(const std::string& service, const std::string& account) {
    // The search output starts each found item with a line beginning "[/". Counting "\n[/" misses
    // a block at the very start of the output, so that one is added separately. For example,
    // "[/a]\n…\n[/b]\n…" has one "\n[/" plus the leading block, giving 2.
    auto r = testing::PrivateKeyring::instance().secret_tool(
        {"search", "--all", "service", service, "account", account});
    std::size_t n = 0;
    // ++at steps past each match so that find does not return the same position again.
    for (std::size_t at = 0; (at = r.out.find("\n[/", at)) != std::string::npos; ++at) ++n;
    if (r.out.starts_with("[/")) ++n;
    return n;
}

// Each case stores an item with secret-tool rather than through the store, then checks three
// things. The store must read it. A write must leave exactly one item for that service and
// account, holding the new value. A delete must remove every such item.
TEST_F(SecretServiceTest, EntriesMadeByAnotherClientAreFoundAndWritesLeaveOneItem) {
    auto& keyring = testing::PrivateKeyring::instance();
    struct Case {
        std::string name;
        bool ours_too;  // an item of our own beside the hand-made one
    };
    for (const auto& c :
         std::vector<Case>{{"hand-made only", false}, {"ours and hand-made", true}}) {
        // The account differs per case, so items left by the first case cannot change the counts
        // in the second.
        const std::string account = "el-" + std::to_string(c.ours_too);
        auto made = keyring.secret_tool(
            {"store", "--label=elle onarım", "service", "nuvak.hand", "account", account}, "elle");
        ASSERT_EQ(made.status, 0) << made.out;
        // Beside it, an item under our schema name, as a store that matched by that name made.
        if (c.ours_too) keyring.store("nuvak.hand", account, "bizim");
        // Before the store touches anything, the hand-made item is present, plus one of ours in
        // the second case.
        ASSERT_EQ(item_count("nuvak.hand", account), c.ours_too ? 2u : 1u) << c.name;

        auto read = store_->get_password("nuvak.hand", account);
        ASSERT_TRUE(read) << c.name << ": " << read.error().text;
        ASSERT_TRUE(read->has_value()) << c.name << ": a hand-made entry read as no entry";

        ASSERT_TRUE(store_->set_password("nuvak.hand", account, "yeni")) << c.name;
        // After the write, one matching item remains, whether there were one or two before.
        EXPECT_EQ(item_count("nuvak.hand", account), 1u) << c.name;
        // keyring.lookup reads outside the store, confirming the new value is in the keyring
        // itself.
        EXPECT_EQ(keyring.lookup("nuvak.hand", account), "yeni") << c.name;
        EXPECT_EQ(store_->get_password("nuvak.hand", account).value(), "yeni") << c.name;

        ASSERT_TRUE(store_->delete_password("nuvak.hand", account)) << c.name;
        EXPECT_EQ(item_count("nuvak.hand", account), 0u) << c.name;
    }
}

TEST_F(SecretServiceTest, HandRepairedMasterKeyIsUsedAndNoSecondKeyIsMade) {
    // The temporary home, with the XDG data and state variables set below it, keeps the files this
    // test writes out of the user's real directories.
    testing::TempDir home;
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    // The crypto calls below go through the store given to init_keyring. Other tests in this file
    // install their own.
    crypto::init_keyring(std::make_shared<KeychainStore>(store_, std::chrono::seconds(30),
                                                         std::make_shared<KeychainInflight>()));
    // The hand-made entry holds the base64 of 32 bytes of 'R', stored under kMasterService with
    // account "user:onarilan".
    const std::string key(32, 'R');
    const std::string encoded = util::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    auto made = testing::PrivateKeyring::instance().secret_tool(
        {"store", "--label=onarım", "service", std::string(crypto::kMasterService), "account",
         "user:onarilan"},
        encoded);
    ASSERT_EQ(made.status, 0) << made.out;

    const crypto::UserId user = std::string("onarilan");
    // The entry made outside the store already counts as a present key.
    EXPECT_EQ(crypto::probe_key_state(user).value(), crypto::KeyState::Present);
    auto got = crypto::provision_master_key(user);
    ASSERT_TRUE(got) << got.error().display();
    // The key returned is the raw 32 bytes, so the stored base64 was decoded rather than a new key
    // being made.
    EXPECT_EQ(std::string(got->data(), got->data() + got->size()), key);
    // Still exactly one item, so provisioning made no second entry beside the hand-made one.
    EXPECT_EQ(item_count(std::string(crypto::kMasterService), "user:onarilan"), 1u);
}

// With no Secret Service that could answer, a keychain call answers at once that the keychain
// cannot be reached; it never waits out the worker's deadline.
TEST(SecretServiceUnreachable, AnswersAtOnceThatTheKeychainCannotBeReached) {
    struct Case {
        std::string name;
        bool bare_bus;  // else no session bus at all
    };
    // No bus first: the process keeps its first session bus connection.
    for (const auto& c :
         std::vector<Case>{{"no session bus", false}, {"bus without a Secret Service", true}}) {
        // Each case starts from a new temp directory used as runtime, data and state directory,
        // with no display variables set.
        testing::TempDir home;
        testing::ScopedEnv env;
        env.set("DISPLAY", std::nullopt);
        env.set("WAYLAND_DISPLAY", std::nullopt);
        env.set("XDG_RUNTIME_DIR", home.path().string());
        env.set("XDG_DATA_HOME", (home.path() / "data").string());
        env.set("XDG_STATE_HOME", (home.path() / "state").string());
        // The bare bus lives in this optional, so it stays up for the whole case and goes away
        // with it.
        std::optional<testing::BareSessionBus> bus;
        if (c.bare_bus) {
            bus.emplace();
            ASSERT_FALSE(bus->address().empty()) << "no private bus could be started";
            env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
        } else {
            env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        }
        // The deadline stays the application's: only an answer that does not wait passes.
        auto store = std::make_shared<KeychainStore>(platform::make_system_secret_store(),
                                                     KeychainStore::kDefaultDeadline,
                                                     std::make_shared<KeychainInflight>());
        auto r = store->get_password("nuvak.test", "yok");
        ASSERT_FALSE(r) << c.name;
        // timed_out being false tells a direct failure apart from one reported when the worker's
        // deadline ran out.
        EXPECT_FALSE(r.error().timed_out) << c.name;
        EXPECT_TRUE(r.error().text.starts_with("Couldn't access platform secure storage: "))
            << c.name << ": " << r.error().text;

        // With this store installed, probing reports KeyringUnavailable and provisioning fails as
        // KeychainUnavailable, so no new key is made.
        crypto::init_keyring(store);
        EXPECT_EQ(crypto::probe_key_state(std::string("u1")).value(),
                  crypto::KeyState::KeyringUnavailable)
            << c.name;
        auto made = crypto::provision_master_key(std::string("u1"));
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error().kind, crypto::CryptoError::Kind::KeychainUnavailable) << c.name;
    }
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

    // The default collection is locked through libsecret directly. secret_service_lock_sync
    // returns how many objects it locked, 1 here. The list and both object references are then
    // released.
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

    // A locked item must come back as an error, because a nullopt would let a caller treat the key
    // as missing and make a new one.
    auto r = store_->get_password(crypto::kMasterService, "user:u1");
    ASSERT_FALSE(r) << "a locked entry must not read as missing";
    EXPECT_TRUE(r.error().text.starts_with("Couldn't access platform secure storage: "))
        << r.error().text;
    // Deleting fails too while the keyring is locked.
    EXPECT_FALSE(store_->delete_password(crypto::kMasterService, "user:u1"));

    // probe, provision and get all report the keychain as unavailable, and none of them writes a
    // new primary key file.
    EXPECT_EQ(crypto::probe_key_state(std::string("u1")).value(),
              crypto::KeyState::KeyringUnavailable);
    auto provision = crypto::provision_master_key(std::string("u1"));
    ASSERT_FALSE(provision);
    EXPECT_EQ(provision.error().kind, crypto::CryptoError::Kind::KeychainUnavailable);
    auto fetch = crypto::get_master_key(std::string("u1"));
    ASSERT_FALSE(fetch);
    EXPECT_EQ(fetch.error().kind, crypto::CryptoError::Kind::KeychainUnavailable);
    EXPECT_FALSE(std::filesystem::exists(crypto::key_file_paths(std::string("u1")).primary));

    // A user with no entry at all: a locked keyring cannot say so, and nothing is made.
    EXPECT_EQ(store_->get_password(crypto::kMasterService, "user:u2").error().text,
              "Couldn't access platform secure storage: the keyring is locked");
    // For u2 too, probing cannot tell missing from locked and reports KeyringUnavailable.
    // Provisioning fails and leaves no key file.
    EXPECT_EQ(crypto::probe_key_state(std::string("u2")).value(),
              crypto::KeyState::KeyringUnavailable);
    auto fresh = crypto::provision_master_key(std::string("u2"));
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().kind, crypto::CryptoError::Kind::KeychainUnavailable);
    EXPECT_FALSE(std::filesystem::exists(crypto::key_file_paths(std::string("u2")).primary));
}

}  // namespace
}  // namespace nuvak
