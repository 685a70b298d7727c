/*
 * Tests the key-related start-up steps against the fake keychain from KeyEnv. The steps covered
 * are moving legacy HBYS accounts out of config.json and deleting their keychain entries, moving
 * an SMTP password into the keychain, and checking the device key's canary file. The tests also
 * cover the device-key steps that outlast a slow keychain and then move the ledger from memory to
 * a file, and the installing of a secret store into the keyring slot. Failures are injected
 * through fail_with and blocking through hold/release, and the log text is read back to check what
 * each step reported.
 */
#include "app/key_startup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "services/keys/keyring.hpp"
#include "services/keys/master_key.hpp"
#include "services/ledger/ledger_db.hpp"
#include "support/key_env.hpp"
#include "support/test_app.hpp"

namespace nuvak::startup {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Waits for a condition another thread makes true; the limit only bounds a failing wait.
bool eventually(const std::function<bool()>& condition) {
    // The 60 seconds only bounds a failing wait. A passing condition returns as soon as a 5 ms
    // poll sees it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class KeyStartup : public testing::KeyEnv {
  protected:
    // Each case overwrites this file in the fixture's scratch directory.
    fs::path config() const { return dir_.path() / "config.json"; }
};

TEST_F(KeyStartup, LegacyHbysAccounts) {
    struct Case {
        std::string name;
        std::string before;
        std::optional<std::string> after;  // none: file untouched
        std::vector<std::string> deleted;
    };
    // The first case shows the rewrite: only accounts and activeAccountId leave hbys, keys come
    // out sorted, and the text is two-space indented with non-ASCII kept. Only entries that are
    // objects with a string id are deleted from the keychain, so {"id":5}, {"name":"x"} and "s"
    // are skipped. Any input without those members or that does not parse as an object is left
    // byte for byte.
    const std::vector<Case> cases = {
        {"accounts and active id",
         R"({"zeta":1,"hbys":{"url":"https://h","accounts":[{"id":"a1"},{"id":5},{"name":"x"},"s",{"id":"a2"}],"activeAccountId":"a1"},"alpha":{"b":[2,1],"a":"ç"}})",
         "{\n  \"alpha\": {\n    \"a\": \"ç\",\n    \"b\": [\n      2,\n      1\n    ]\n  },\n  "
         "\"hbys\": {\n    \"url\": "
         "\"https://h\"\n  },\n  \"zeta\": 1\n}",
         {"a1", "a2"}},
        {"only active id", R"({"hbys":{"activeAccountId":"a1"}})", "{\n  \"hbys\": {}\n}", {}},
        {"neither member, unsorted keys", R"({"z":1,"hbys":{"url":"u"},"a":2})", std::nullopt, {}},
        {"hbys not an object", R"({"hbys":[1]})", std::nullopt, {}},
        {"not json", "{hbys", std::nullopt, {}},
        {"not an object", "[]", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        write_file(config(), c.before);
        // Both ids are put back before each case, so a deletion from an earlier case is not
        // counted again in a later one.
        for (const auto& id : {"a1", "a2"}) fake_->put(key_startup_text::kHbysService, id, "pw");
        migrate_legacy_hbys_accounts(*fake_, config());
        EXPECT_EQ(read_file(config()), c.after.value_or(c.before)) << c.name;
        for (const auto& id : {"a1", "a2"}) {
            const bool gone = !fake_->peek(key_startup_text::kHbysService, id);
            const bool want = std::find(c.deleted.begin(), c.deleted.end(), id) != c.deleted.end();
            EXPECT_EQ(gone, want) << c.name << " " << id;
        }
    }
    // No file: nothing happens.
    fs::remove(config());
    // With no config file, the step must not create one.
    migrate_legacy_hbys_accounts(*fake_, config());
    EXPECT_FALSE(fs::exists(config()));
}

// A keychain failure does not stop the config rewrite: the accounts leave the file even though
// their entries could not be deleted.
TEST_F(KeyStartup, HbysCleanupGoesOnWhenTheKeychainFails) {
    write_file(config(), R"({"hbys":{"accounts":[{"id":"a1"}]}})");
    fake_->fail_with("Couldn't access platform secure storage: locked");
    migrate_legacy_hbys_accounts(*fake_, config());
    EXPECT_EQ(read_file(config()), "{\n  \"hbys\": {}\n}");
}

TEST_F(KeyStartup, SmtpPassword) {
    struct Case {
        std::string name;
        std::string user;
        std::string password;
        std::optional<std::string> failure;
        SmtpMigration want;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"moved", "hekim@example.org", "smtp-secret", std::nullopt, SmtpMigration::Moved,
         "[migration] email SMTP password keychain'e taşındı: [REDACTED-EMAIL]"},
        {"refused", "hekim@example.org", "smtp-secret",
         "Couldn't access platform secure storage: locked", SmtpMigration::Failed,
         "[migration] email password keychain'e taşınamadı: keyring backend hatası: Couldn't "
         "access platform "
         "secure storage: locked"},
        {"no user name", "", "smtp-secret", std::nullopt, SmtpMigration::NothingToDo, ""},
        {"no password", "hekim@example.org", "", std::nullopt, SmtpMigration::NothingToDo, ""},
    };
    for (const auto& c : cases) {
        fake_->fail_with(c.failure);
        int saved = 0;
        // The callback counts saves. It must run once on Moved and never on Failed or NothingToDo;
        // an empty user or an empty password leaves nothing to move.
        auto r = migrate_smtp_password(*fake_, c.user, c.password, [&] { ++saved; });
        EXPECT_EQ(r, c.want) << c.name;
        EXPECT_EQ(saved, c.want == SmtpMigration::Moved ? 1 : 0) << c.name;
        // The failure is cleared after the call, so the next case starts without it.
        fake_->fail_with(std::nullopt);
        if (c.want == SmtpMigration::Moved) {
            EXPECT_EQ(fake_->peek(key_startup_text::kEmailService, c.user), c.password);
        }
        if (!c.log.empty()) {
            EXPECT_NE(log_text().find(c.log), std::string::npos) << c.name;
        }
    }
    // No case may put the password itself into the log; the moved case logs the user only as a
    // redacted address.
    EXPECT_EQ(log_text().find("smtp-secret"), std::string::npos);
}

TEST_F(KeyStartup, DefaultCanaryCheck) {
    // First start: key made, canary written.
    EXPECT_EQ(check_default_canary(), CanaryCheck::Ok);
    // On first start the canary has a fixed size of 47 bytes, and the credentials file is
    // owner-only, with full rights for the owner and none for group or others.
    EXPECT_EQ(fs::file_size(crypto::canary_path(std::nullopt)), 47u);
    EXPECT_EQ(fs::status(creds()).permissions() & fs::perms::all, fs::perms::owner_all);
    // Second start: matches.
    EXPECT_EQ(check_default_canary(), CanaryCheck::Ok);

    // A missing canary is written again for the existing key.
    auto key = crypto::default_master_key().value();
    // Losing the canary alone must not produce a new key: the check writes the canary again for
    // the key already stored, as the verify and the unchanged key show.
    fs::remove(crypto::canary_path(std::nullopt));
    EXPECT_EQ(check_default_canary(), CanaryCheck::Ok);
    EXPECT_EQ(crypto::verify_canary(std::nullopt).value(), true);
    EXPECT_EQ(crypto::default_master_key().value(), key);

    // Other bytes in the canary: the start must stop; nothing is rewritten.
    write_file(crypto::canary_path(std::nullopt), std::string(47, 'x'));
    // A canary of the right size but with other bytes is a Mismatch: the file keeps those bytes, a
    // warning is logged, and the explanation names the credentials path.
    EXPECT_EQ(check_default_canary(), CanaryCheck::Mismatch);
    EXPECT_EQ(read_file(crypto::canary_path(std::nullopt)), std::string(47, 'x'));
    EXPECT_NE(log_text().find(key_startup_text::kCanaryMismatchWarn), std::string::npos);
    EXPECT_NE(canary_mismatch_explanation().find(creds().string()), std::string::npos);

    // Any other key error is logged and the start goes on.
    fs::remove_all(creds());
    // With the credentials file gone and the keychain failing, the result is Error and the log
    // line says the start continues.
    fake_->fail_with("Couldn't access platform secure storage: locked");
    EXPECT_EQ(check_default_canary(), CanaryCheck::Error);
    EXPECT_NE(
        log_text().find(
            "[crypto] canary check err (devam): Keychain erişilemiyor: Couldn't access platform "
            "secure storage: locked (user=None)."),
        std::string::npos);
    EXPECT_NE(log_text().find(key_startup_text::kCanaryOk), std::string::npos);
}

// The device key in the keychain alone, and a keychain that answers only after the worker gave
// up on it: the steps wait for the late answer without holding the storage lane, then write the
// key's files and canary and move the ledger from memory to its file.
TEST_F(KeyStartup, ALateKeychainMovesTheLedgerToItsFile) {
    // The same inflight object goes to the store, which gives up on a call after 50 ms, and to the
    // device-key steps, which pick up the late answer through it.
    auto inflight = std::make_shared<KeychainInflight>();
    crypto::init_keyring(
        std::make_shared<KeychainStore>(fake_, std::chrono::milliseconds(50), inflight));
    ASSERT_FALSE(device_key_in_files());
    auto ledger = open_ledger_in_memory().value();
    auto moved = [&] {
        // in_memory() is read while an operation on the ledger is held.
        auto op = ledger->operation();
        return !ledger->in_memory();
    };
    // hold() keeps the fake's calls blocked until release(); wait_for_blocked(1) waits until the
    // steps' first keychain call is stuck there.
    fake_->hold();
    testing::TestApp app;
    start_device_key_steps(app, ledger, inflight);
    fake_->wait_for_blocked(1);
    ASSERT_TRUE(eventually([&] {
        return log_text().find("[crypto] canary check err (devam): ") != std::string::npos;
    }));
    // Its first try is over: the lane takes other work while the keychain call is still open.
    app.runtime().drain(Lane::keychain);
    EXPECT_FALSE(moved());
    fake_->release();
    // Once the answer arrives, the ledger gets its file under the data directory, the key's files
    // and canary appear, and the steps end without stopping.
    ASSERT_TRUE(eventually(moved));
    EXPECT_EQ(ledger->path(), (dir_.path() / "data/nuvak/ledger.db").string());
    EXPECT_TRUE(fs::exists(ledger->path()));
    EXPECT_TRUE(device_key_in_files());
    EXPECT_EQ(crypto::verify_canary(std::nullopt).value(), true);
    // The move is said right after the ledger has its file.
    EXPECT_TRUE(eventually(
        [&] { return log_text().find(ledger_text::kMovedToFile) != std::string::npos; }));
    EXPECT_FALSE(device_key_stopped());
}

TEST_F(KeyStartup, InstallSecretStoreFillsTheSlot) {
    auto other = std::make_shared<platform::FakeSecretStore>();
    // The store given is the one put in the keyring slot, and keyring_handle hands out that same
    // store afterwards.
    auto installed = install_secret_store(other);
    EXPECT_EQ(installed, other);
    EXPECT_EQ(crypto::keyring_handle(), other);
}

}  // namespace
}  // namespace nuvak::startup
