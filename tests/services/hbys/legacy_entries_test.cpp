// The move of the saved HBYS passwords of earlier versions to their doctors, over the real keychain
// (a private keyring daemon): the pass of a child process killed before each of its keychain
// writes, then a fresh start's pass, ends where one whole pass ends, and no password is lost on
// the way.
#include "services/hbys/legacy_entries.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "services/hbys/hbys_accounts.hpp"
#include "services/keys/keyring.hpp"
#include "support/child_process.hpp"
#include "support/private_keyring.hpp"
#include "support/scratch_dir.hpp"

namespace nuvak::hbys {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsersVar = "NUVAK_TEST_HBYS_USERS";
constexpr const char* kKillAtVar = "NUVAK_TEST_HBYS_KILL_AT";

// The program killed right before its keychain write number `kill_at` (counted from 0).
class KilledAtWrite final : public SecretStore {
  public:
    KilledAtWrite(SecretStore& inner, int kill_at) : inner_(inner), kill_at_(kill_at) {}
    std::expected<void, KeychainError> set_password(std::string_view s, std::string_view a,
                                                    std::string_view p) override {
        step();
        return inner_.set_password(s, a, p);
    }
    std::expected<std::optional<std::string>, KeychainError> get_password(
        std::string_view s, std::string_view a) override {
        return inner_.get_password(s, a);
    }
    std::expected<void, KeychainError> delete_password(std::string_view s,
                                                       std::string_view a) override {
        step();
        return inner_.delete_password(s, a);
    }

  private:
    void step() {
        if (writes_++ == kill_at_) ::raise(SIGKILL);
    }
    SecretStore& inner_;
    int kill_at_;
    int writes_ = 0;
};

std::shared_ptr<SecretStore> real_keychain() {
    return std::make_shared<KeychainStore>(platform::make_system_secret_store(),
                                           std::chrono::seconds(30),
                                           std::make_shared<KeychainInflight>());
}

// The child: one pass over the folder its parent names, on the keyring its parent runs.
const bool kChildMode = testing::run_if_child("hbys_legacy_move", [] {
    auto keychain = real_keychain();
    KilledAtWrite store(*keychain, std::atoi(std::getenv(kKillAtVar)));
    auto moved = move_legacy_entries(store, std::getenv(kUsersVar));
    std::printf("%s\n", moved ? "tamam" : moved.error().display().c_str());
});

void write_accounts(const fs::path& users, const std::string& doctor,
                    const std::vector<std::string>& names) {
    ordered_json list = ordered_json::array();
    for (const auto& n : names) list.push_back({{"username", n}, {"birimAdi", "Dahiliye"}});
    fs::create_directories(users / doctor);
    std::ofstream(users / doctor / kAccountsFile) << list.dump();
}

class HbysLegacyMove : public ::testing::Test {
  protected:
    testing::ScratchDir data;
    fs::path users = data.path() / "users";
    std::shared_ptr<SecretStore> keychain;

    // Doctor A names u1 and u2, B names u1, C names u3 and already saved its own password for
    // it; "kimse" is named by nobody. The mark of the earlier version names u1.
    const std::map<std::string, std::string> legacy = {{"eski.u1", "parola-1"},
                                                       {"eski.u2", "parola-2"},
                                                       {"eski.u3", "parola-3-eski"},
                                                       {"eski.kimse", "parola-kimse"},
                                                       {std::string(kActiveAccount), "eski.u1"}};
    const std::vector<std::string> doctors = {"hekim-a", "hekim-b", "hekim-c"};

    void SetUp() override {
        auto& keyring = testing::PrivateKeyring::instance();
        if (!keyring.skip_reason().empty()) GTEST_SKIP() << keyring.skip_reason();
        keychain = real_keychain();
        write_accounts(users, "hekim-a", {"eski.u1", "eski.u2"});
        write_accounts(users, "hekim-b", {"eski.u1"});
        write_accounts(users, "hekim-c", {"eski.u3"});
        // A link in the users folder is nobody's folder: never followed.
        fs::create_directory_symlink(users / "hekim-a", users / "baglanti");
    }

    std::optional<std::string> get(const std::string& entry) {
        auto r = keychain->get_password(kService, entry);
        EXPECT_TRUE(r) << entry;
        return r ? *r : std::nullopt;
    }
    void lay_earlier_version() {
        for (const auto& d : doctors) {
            ASSERT_TRUE(keychain->delete_password(kService, active_entry(d)));
            for (const auto& [user, _] : legacy)
                ASSERT_TRUE(keychain->delete_password(kService, password_entry(d, user)));
        }
        ASSERT_TRUE(keychain->delete_password(kService, password_entry("baglanti", "eski.u1")));
        for (const auto& [entry, value] : legacy)
            ASSERT_TRUE(keychain->set_password(kService, entry, value));
        ASSERT_TRUE(keychain->set_password(kService, password_entry("hekim-c", "eski.u3"),
                                           "parola-3-yeni"));
        fs::remove(users / "hekim-a" / kIndexFile);
    }

    // What every moment of the move keeps: each password is either still in its old entry or
    // in every doctor's copy.
    void expect_nothing_lost() {
        for (const auto& user : {"eski.u1", "eski.u2"}) {
            if (get(user)) continue;
            for (const auto& d : doctors) {
                const std::string list = testing::ScratchDir::read(users / d / kAccountsFile);
                if (list.find(user) == std::string::npos) continue;
                EXPECT_EQ(get(password_entry(d, user)), legacy.at(user)) << d << " " << user;
            }
        }
        if (!get(std::string(kActiveAccount))) {
            for (const auto& d : {"hekim-a", "hekim-b"})
                EXPECT_EQ(get(active_entry(d)), "eski.u1") << d;
        }
    }

    void expect_moved() {
        EXPECT_EQ(get(password_entry("hekim-a", "eski.u1")), "parola-1");
        EXPECT_EQ(get(password_entry("hekim-b", "eski.u1")), "parola-1");
        EXPECT_EQ(get(password_entry("hekim-a", "eski.u2")), "parola-2");
        EXPECT_EQ(get(password_entry("hekim-b", "eski.u2")), std::nullopt);
        EXPECT_EQ(get(password_entry("hekim-c", "eski.u3")), "parola-3-yeni") << "C's own stays";
        EXPECT_EQ(get(active_entry("hekim-a")), "eski.u1");
        EXPECT_EQ(get(active_entry("hekim-b")), "eski.u1");
        EXPECT_EQ(get(active_entry("hekim-c")), std::nullopt);
        EXPECT_EQ(get(password_entry("baglanti", "eski.u1")), std::nullopt);
        for (const auto& user : {"eski.u1", "eski.u2", "eski.u3"})
            EXPECT_EQ(get(user), std::nullopt) << user;
        EXPECT_EQ(get(std::string(kActiveAccount)), std::nullopt);
        EXPECT_EQ(get("eski.kimse"), "parola-kimse") << "named by nobody: untouched";
        // A's listing says which passwords A has without asking the keychain again.
        HbysAccountStore a(users / "hekim-a", "hekim-a", *keychain);
        EXPECT_EQ(a.read_password_index(), (PasswordIndex{{"eski.u1", true}, {"eski.u2", true}}));
    }
};

TEST_F(HbysLegacyMove, AKillBeforeAnyKeychainWriteIsFinishedByTheNextStart) {
    // Writes of a whole pass: u1 to A and B then its old entry, u2 to A then its old entry, u3's
    // old entry (C has its own), the mark to A and B then the old mark.
    constexpr int kWrites = 9;
    for (int kill_at = 0; kill_at <= kWrites; ++kill_at) {
        SCOPED_TRACE("killed before write " + std::to_string(kill_at));
        lay_earlier_version();
        auto child = testing::run_child(
            "hbys_legacy_move",
            {{kUsersVar, users.string()}, {kKillAtVar, std::to_string(kill_at)}});
        if (kill_at < kWrites) {
            EXPECT_EQ(child.exit_code, -1) << child.out << child.err;
        } else {
            EXPECT_EQ(child.exit_code, 0) << child.err;
            EXPECT_NE(child.out.find("tamam"), std::string::npos) << child.out;
        }
        expect_nothing_lost();

        auto next_start = move_legacy_entries(*keychain, users);
        ASSERT_TRUE(next_start) << next_start.error().display();
        expect_moved();
        auto again = move_legacy_entries(*keychain, users);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->copied, 0u);
        EXPECT_EQ(again->removed, 0u);
    }
}

// A doctor who saves an account no list named yet gets the old entry at the next start.
TEST_F(HbysLegacyMove, AnEntryNobodyNamedMovesOnceADoctorSavesItsAccount) {
    lay_earlier_version();
    ASSERT_TRUE(move_legacy_entries(*keychain, users));
    EXPECT_EQ(get("eski.kimse"), "parola-kimse");
    HbysAccountStore b(users / "hekim-b", "hekim-b", *keychain);
    HbysAccount account;
    account.username = "eski.kimse";
    account.birimAdi = "Acil";
    ASSERT_TRUE(b.save(account, std::nullopt));
    auto moved = move_legacy_entries(*keychain, users);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->copied, 1u);
    EXPECT_EQ(get(password_entry("hekim-b", "eski.kimse")), "parola-kimse");
    EXPECT_EQ(get("eski.kimse"), std::nullopt);
    EXPECT_EQ(b.list()[1]["hasSavedPassword"], true);
    ASSERT_TRUE(b.remove("eski.kimse"));
}

}  // namespace
}  // namespace nuvak::hbys
