// The move of the saved HBYS passwords of earlier versions to the doctors who saved them, over the
// real keychain (a private keyring daemon): only the doctor whose earlier index says so gets a
// password and the automatic-login mark; the pass of a child process killed before each of its
// keychain writes, then a fresh start's pass, ends where one whole pass ends; once done it is never
// run again; and a keychain that answers only its quick question is not asked again and again.
#include "services/hbys/legacy_entries.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>

#include "core/runtime.hpp"
#include "services/hbys/hbys_accounts.hpp"
#include "services/hbys/saved_secret.hpp"
#include "services/keys/keyring.hpp"
#include "support/child_process.hpp"
#include "support/liveness_only_keychain.hpp"
#include "support/private_keyring.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

namespace nuvak::hbys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRootVar = "NUVAK_TEST_HBYS_ROOT";
constexpr const char* kKillAtVar = "NUVAK_TEST_HBYS_KILL_AT";

// Counts the calls that reach the keychain; the program killed right before its keychain write
// number `kill_at` (counted from 0; negative: never).
class Watched final : public SecretStore {
  public:
    explicit Watched(std::shared_ptr<SecretStore> inner, int kill_at = -1)
        : inner_(std::move(inner)), kill_at_(kill_at) {}
    std::expected<void, KeychainError> set_password(std::string_view s, std::string_view a,
                                                    std::string_view p) override {
        write_step();
        return inner_->set_password(s, a, p);
    }
    std::expected<std::optional<std::string>, KeychainError> get_password(
        std::string_view s, std::string_view a) override {
        ++calls_;
        return inner_->get_password(s, a);
    }
    std::expected<void, KeychainError> delete_password(std::string_view s,
                                                       std::string_view a) override {
        write_step();
        return inner_->delete_password(s, a);
    }
    int calls() const { return calls_; }

  private:
    void write_step() {
        ++calls_;
        if (writes_++ == kill_at_) ::raise(SIGKILL);
    }
    std::shared_ptr<SecretStore> inner_;
    int kill_at_;
    int writes_ = 0;
    std::atomic<int> calls_ = 0;
};

std::shared_ptr<KeychainStore> real_keychain(
    std::shared_ptr<KeychainInflight> inflight = std::make_shared<KeychainInflight>(),
    std::chrono::milliseconds answer_limit = KeychainStore::kDefaultAnswerLimit) {
    return std::make_shared<KeychainStore>(platform::make_system_secret_store(),
                                           std::chrono::seconds(30), std::move(inflight),
                                           answer_limit);
}

// The child: one pass over the data root its parent names, on the keyring its parent runs.
const bool kChildMode = testing::run_if_child("hbys_legacy_move", [] {
    Watched store(real_keychain(), std::atoi(std::getenv(kKillAtVar)));
    auto moved = move_legacy_entries(store, std::getenv(kRootVar));
    std::printf("%s\n", moved ? "tamam" : moved.error().display().c_str());
});

// The child on a keychain that answers only its quick question. Its calls are judged silent at
// once (no answer limit), so the silence, and the watcher that then hears the quick answer, come
// without waiting for a time-out. The start's pass, then three more silences each heard out by
// a quick answer: printed are the move's keychain calls after its first pass, after the rounds,
// and how many rounds heard the quick answer.
const bool kHalfSilentChild = testing::run_if_child("hbys_legacy_half_silent", [] {
    auto inflight = std::make_shared<KeychainInflight>();
    auto keychain = real_keychain(inflight, 0ms);
    auto watched = std::make_shared<Watched>(keychain);
    Runtime runtime(1, 2);
    start_legacy_entry_move(runtime, watched, std::getenv(kRootVar), inflight, 0ms);
    runtime.drain(Lane::keychain);
    const int first = watched->calls();
    // Waits until the keychain is heard answering its quick question again, after whatever the
    // move had waiting on that, and until the lane's work is done.
    auto heard_again = [&] {
        auto answered = std::make_shared<std::promise<void>>();
        inflight->when_answering([&runtime, answered] {
            asio::post(runtime.lane(Lane::keychain), [answered] { answered->set_value(); });
        });
        if (answered->get_future().wait_for(60s) != std::future_status::ready) return false;
        runtime.drain(Lane::keychain);
        return true;
    };
    int heard = 0;
    if (heard_again()) {
        for (int round = 0; round < 3; ++round) {
            // Another piece of work's call is found silent; a watcher hears the quick answer.
            auto probe = keychain->get_password("nuvak.deneme", "yoklama-" + std::to_string(round));
            if (probe || !heard_again()) break;
            ++heard;
        }
    }
    std::printf("%d %d %d\n", first, watched->calls(), heard);
    std::fflush(stdout);
    // The calls left waiting on the keychain are not waited for.
    std::_Exit(0);
});

void write_accounts(const fs::path& users, const std::string& doctor,
                    const std::vector<std::string>& names) {
    ordered_json list = ordered_json::array();
    for (const auto& n : names) list.push_back({{"username", n}, {"birimAdi", "Dahiliye"}});
    fs::create_directories(users / doctor);
    std::ofstream(users / doctor / kAccountsFile) << list.dump();
}

void write_index(const fs::path& users, const std::string& doctor, const json& index) {
    fs::create_directories(users / doctor);
    std::ofstream(users / doctor / kIndexFile) << index.dump();
}

class HbysLegacyMove : public ::testing::Test {
  protected:
    testing::ScratchDir data;
    fs::path root = data.path();
    fs::path users = root / "users";
    std::shared_ptr<SecretStore> keychain;

    // Doctor A saved u1 and u2. B names u1 too (a ward login), without its password. C saved u3
    // and already saved its own password for it since. D and E both say they saved u4. Nobody
    // names "kimse". The mark of the earlier version names u1.
    const std::map<std::string, std::string> legacy = {
        {"eski.u1", "parola-1"},        {"eski.u2", "parola-2"},
        {"eski.u3", "parola-3-eski"},   {"eski.u4", "parola-4"},
        {"eski.kimse", "parola-kimse"}, {std::string(kActiveAccount), "eski.u1"}};
    const std::vector<std::string> doctors = {"hekim-a", "hekim-b", "hekim-c", "hekim-d",
                                              "hekim-e"};

    void SetUp() override {
        auto& keyring = testing::PrivateKeyring::instance();
        if (!keyring.skip_reason().empty()) GTEST_SKIP() << keyring.skip_reason();
        keychain = real_keychain();
        write_accounts(users, "hekim-a", {"eski.u1", "eski.u2"});
        write_accounts(users, "hekim-b", {"eski.u1"});
        write_accounts(users, "hekim-c", {"eski.u3"});
        write_accounts(users, "hekim-d", {"eski.u4"});
        write_accounts(users, "hekim-e", {"eski.u4"});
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
        write_index(users, "hekim-a", {{"eski.u1", true}, {"eski.u2", true}});
        write_index(users, "hekim-b", json::object());
        write_index(users, "hekim-c", {{"eski.u3", true}});
        write_index(users, "hekim-d", {{"eski.u4", true}});
        write_index(users, "hekim-e", {{"eski.u4", true}});
        fs::remove(root / kLegacyMoveFile);
    }

    // What every moment of the move keeps: each password is either still in its old entry or in
    // the copy of the doctor who saved it.
    void expect_nothing_lost() {
        for (const auto& user : {"eski.u1", "eski.u2"})
            if (!get(user)) EXPECT_EQ(get(password_entry("hekim-a", user)), legacy.at(user));
        if (!get(std::string(kActiveAccount))) EXPECT_EQ(get(active_entry("hekim-a")), "eski.u1");
    }

    PasswordIndex index_of(const std::string& doctor) {
        return HbysAccountStore(users / doctor, doctor, *keychain)
            .read_password_index()
            .value_or(PasswordIndex{{"yok", true}});
    }

    void expect_moved() {
        EXPECT_EQ(get(password_entry("hekim-a", "eski.u1")), "parola-1");
        EXPECT_EQ(get(password_entry("hekim-a", "eski.u2")), "parola-2");
        EXPECT_EQ(get(active_entry("hekim-a")), "eski.u1");
        // B named A's hospital user without its password: B gets neither it nor the mark.
        EXPECT_EQ(get(password_entry("hekim-b", "eski.u1")), std::nullopt);
        EXPECT_EQ(get(active_entry("hekim-b")), std::nullopt);
        EXPECT_EQ(get(password_entry("hekim-c", "eski.u3")), "parola-3-yeni") << "C's own stays";
        EXPECT_EQ(get(active_entry("hekim-c")), std::nullopt);
        // Claimed by two: nobody's, and neither list claims it any more.
        for (const auto& d : {"hekim-d", "hekim-e"}) {
            EXPECT_EQ(get(password_entry(d, "eski.u4")), std::nullopt) << d;
            EXPECT_EQ(index_of(d), PasswordIndex{}) << d;
        }
        EXPECT_EQ(get(password_entry("baglanti", "eski.u1")), std::nullopt);
        for (const auto& user : {"eski.u1", "eski.u2", "eski.u3", "eski.u4"})
            EXPECT_EQ(get(user), std::nullopt) << user;
        EXPECT_EQ(get(std::string(kActiveAccount)), std::nullopt);
        EXPECT_EQ(get("eski.kimse"), "parola-kimse") << "named by no index: untouched";
        EXPECT_EQ(index_of("hekim-a"), (PasswordIndex{{"eski.u1", true}, {"eski.u2", true}}));
        EXPECT_EQ(index_of("hekim-b"), PasswordIndex{});
        EXPECT_EQ(json::parse(testing::ScratchDir::read(root / kLegacyMoveFile)),
                  json({{"done", true}}));
    }
};

TEST_F(HbysLegacyMove, AKillBeforeAnyKeychainWriteIsFinishedByTheNextStart) {
    // Writes of a whole pass: u1 to A then its old entry, u2 to A then its old entry, u3's old
    // entry (C has its own), u4's old entry (nobody's), the mark to A then the old mark.
    constexpr int kWrites = 8;
    for (int kill_at = 0; kill_at <= kWrites; ++kill_at) {
        SCOPED_TRACE("killed before write " + std::to_string(kill_at));
        lay_earlier_version();
        auto child = testing::run_child(
            "hbys_legacy_move", {{kRootVar, root.string()}, {kKillAtVar, std::to_string(kill_at)}});
        if (kill_at < kWrites) {
            EXPECT_EQ(child.exit_code, -1) << child.out << child.err;
            // The plan was kept before the first write.
            EXPECT_EQ(json::parse(testing::ScratchDir::read(root / kLegacyMoveFile))["done"],
                      false);
        } else {
            EXPECT_EQ(child.exit_code, 0) << child.err;
            EXPECT_NE(child.out.find("tamam"), std::string::npos) << child.out;
        }
        expect_nothing_lost();

        auto next_start = move_legacy_entries(*keychain, root);
        ASSERT_TRUE(next_start) << next_start.error().display();
        expect_moved();
    }
}

// Once done, a start asks the keychain nothing for the move, whatever the lists say since: an
// account a doctor names later, no password typed, never brings an old entry to them.
TEST_F(HbysLegacyMove, OnceDoneNothingIsAskedAndNamingAUserGivesNothing) {
    lay_earlier_version();
    auto first = move_legacy_entries(*keychain, root);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_FALSE(first->done_before);

    HbysAccountStore b(users / "hekim-b", "hekim-b", *keychain);
    HbysAccount account;
    account.username = "eski.kimse";
    account.birimAdi = "Acil";
    ASSERT_TRUE(b.save(account, std::nullopt));

    Watched watched(keychain);
    auto again = move_legacy_entries(watched, root);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->done_before);
    EXPECT_EQ(again->copied, 0u);
    EXPECT_EQ(watched.calls(), 0);
    EXPECT_EQ(get(password_entry("hekim-b", "eski.kimse")), std::nullopt);
    EXPECT_EQ(get("eski.kimse"), "parola-kimse");
    EXPECT_EQ(b.list()[1]["hasSavedPassword"], false);
    ASSERT_TRUE(b.remove("eski.kimse"));
}

// A data root no earlier index claims a password in: done at once, the keychain not asked.
TEST_F(HbysLegacyMove, NothingClaimedAsksTheKeychainNothing) {
    for (const auto& d : doctors) fs::remove(users / d / kIndexFile);
    write_index(users, "hekim-b", {{"eski.u1", false}});
    Watched watched(keychain);
    auto moved = move_legacy_entries(watched, root);
    ASSERT_TRUE(moved);
    EXPECT_EQ(watched.calls(), 0);
    EXPECT_EQ(json::parse(testing::ScratchDir::read(root / kLegacyMoveFile)),
              json({{"done", true}}));
}

// A pass that fails is tried again after the keychain answers a call, and then finishes.
TEST_F(HbysLegacyMove, AFailedPassIsTriedAgainOnceTheKeychainAnswersACall) {
    lay_earlier_version();
    auto inflight = std::make_shared<KeychainInflight>();
    auto fake = std::make_shared<platform::FakeSecretStore>();
    fake->put(kService, "eski.u1", "parola-1");
    auto store = std::make_shared<KeychainStore>(fake, 30s, inflight, 5s);
    fake->fail_with("kilitli");
    Runtime runtime(1, 2);
    start_legacy_entry_move(runtime, store, root, inflight, 5s);
    runtime.drain(Lane::keychain);
    EXPECT_EQ(json::parse(testing::ScratchDir::read(root / kLegacyMoveFile))["done"], false);
    EXPECT_EQ(fake->peek(kService, password_entry("hekim-a", "eski.u1")), std::nullopt);

    fake->fail_with(std::nullopt);
    // Some other work's call is answered: the move goes on behind it.
    ASSERT_TRUE(store->get_password("nuvak.deneme", "yoklama"));
    runtime.drain(Lane::keychain);
    EXPECT_EQ(fake->peek(kService, password_entry("hekim-a", "eski.u1")), "parola-1");
    EXPECT_EQ(fake->peek(kService, "eski.u1"), std::nullopt);
    EXPECT_EQ(json::parse(testing::ScratchDir::read(root / kLegacyMoveFile)),
              json({{"done", true}}));
}

// The move held until the window's first paint: a doctor's read of a saved hospital password
// made first finds the moved entries, also one that waits on a busy keychain lane while the
// paint's start of the move queues behind it; either way the move runs once.
TEST_F(HbysLegacyMove, AHeldMoveRunsBeforeTheFirstReadOfAHospitalPassword) {
    for (const bool paint_while_read_waits : {false, true}) {
        SCOPED_TRACE(paint_while_read_waits ? "paint while the read waits" : "read before paint");
        lay_earlier_version();
        testing::ScopedEnv env;
        env.set("NUVAK_DATA_DIR", root.string());
        Runtime runtime(1, 2);
        auto watched = std::make_shared<Watched>(keychain);
        hold_legacy_entry_move(runtime, watched, root, nullptr, 5s);
        EXPECT_EQ(watched->calls(), 0) << "nothing is asked while the move is held";

        std::promise<void> release;
        if (paint_while_read_waits)
            asio::post(runtime.lane(Lane::keychain),
                       [busy = release.get_future().share()] { busy.wait(); });
        auto read = asio::co_spawn(runtime.lane(Lane::keychain),
                                   read_saved_secret(runtime, watched, "hekim-a", "eski.u1"),
                                   asio::use_future);
        if (paint_while_read_waits) {
            start_held_legacy_entry_move();
            release.set_value();
        }
        auto secret = read.get();
        ASSERT_TRUE(secret) << secret.error().display();
        EXPECT_EQ(*secret, "parola-1");
        runtime.drain(Lane::keychain);
        expect_moved();
        // Once: a later start finds nothing left to run.
        const int calls = watched->calls();
        start_held_legacy_entry_move();
        runtime.drain(Lane::keychain);
        EXPECT_EQ(watched->calls(), calls);
    }
}

// A keychain that answers its quick question and leaves every call waiting: however often it
// answers that question, the move does not ask it again.
TEST(HbysLegacyMoveHalfSilent, QuickAnswersAloneNeverBringTheMoveBack) {
    testing::LivenessOnlyKeychain keychain;
    if (keychain.address().empty())
        GTEST_SKIP() << "no Secret Service of the test's own: " << keychain.why_not();
    testing::ScratchDir data;
    write_accounts(data.path() / "users", "hekim-a", {"eski.u1"});
    write_index(data.path() / "users", "hekim-a", {{"eski.u1", true}});
    auto child = testing::run_child(
        "hbys_legacy_half_silent",
        {{"DBUS_SESSION_BUS_ADDRESS", keychain.address()}, {kRootVar, data.path().string()}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    int first = -1, after = -1, heard = -1;
    ASSERT_EQ(std::sscanf(child.out.c_str(), "%d %d %d", &first, &after, &heard), 3) << child.out;
    EXPECT_EQ(first, 1) << "the start's pass stops at its first call";
    EXPECT_EQ(heard, 3) << child.err;
    EXPECT_EQ(after, first) << "asked again after a quick answer";
    // Not done: the next start tries again.
    EXPECT_EQ(json::parse(testing::ScratchDir::read(data.path() / kLegacyMoveFile))["done"], false);
}

}  // namespace
}  // namespace nuvak::hbys
