// HBYS accounts: the account file, the password index and the keychain entries, over an in-memory
// keychain and a temporary folder; one run against the real keyring daemon.
#include "services/hbys/hbys_accounts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/dispatcher.hpp"
#include "platform/keychain.hpp"
#include "services/keys/keyring.hpp"
#include "support/private_keyring.hpp"
#include "support/scratch_dir.hpp"
#include "support/signed_in.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

using hbys::active_entry;
using hbys::HbysAccount;
using hbys::HbysAccountStore;
using hbys::kActiveAccount;
using hbys::kService;
using hbys::password_entry;

// Builds an account with only username and birimAdi set, so every other field keeps HbysAccount's
// defaults. The saved-file test shows these as an empty candidateDoctors, organizasyonId 2 and a
// null ownerUserId.
HbysAccount account(std::string name, std::string unit = "Dahiliye") {
    HbysAccount a;
    a.username = std::move(name);
    a.birimAdi = std::move(unit);
    return a;
}

// Each fixture owns a fresh scratch folder and an in-memory keychain, and builds the store for
// user "u1" under users/u1 of that folder. Members are initialised in declaration order, so dir
// and keychain exist before store is given them. The helpers read the file and peek at keychain
// entries directly rather than through the store, so the tests see what was actually written.
struct Fixture {
    testing::ScratchDir dir;
    platform::FakeSecretStore keychain;
    HbysAccountStore store{dir.path() / "users" / "u1", "u1", keychain};

    std::string file() { return testing::ScratchDir::read(store.accounts_path()); }
    json file_json() { return json::parse(file()); }
    std::optional<std::string> active() { return keychain.peek(kService, active_entry("u1")); }
    std::optional<std::string> saved(std::string_view user) {
        return keychain.peek(kService, password_entry("u1", user));
    }
};

// The expected text is two-space indented and lists keys in a fixed field order. defaultDoctor is
// left out when empty and written when set. On save it is not moved into candidateDoctors, and
// dr2's organizasyonId 2 comes from the default.
TEST(HbysAccounts, SavedFileIsPrettyInFieldOrderAndPrivate) {
    Fixture f;
    auto a = account("dr1");
    a.candidateDoctors = {"Dr. A", "Dr. B"};
    a.organizasyonId = 7;
    ASSERT_TRUE(f.store.save(a, std::nullopt));
    auto b = account("dr2", "Acil");
    b.ownerUserId = "cloud-user-1";
    b.defaultDoctor = "Dr. Eski";  // a non-empty defaultDoctor of the argument is written
    ASSERT_TRUE(f.store.save(b, std::nullopt));

    EXPECT_EQ(f.file(), R"([
  {
    "username": "dr1",
    "birimAdi": "Dahiliye",
    "candidateDoctors": [
      "Dr. A",
      "Dr. B"
    ],
    "organizasyonId": 7,
    "ownerUserId": null
  },
  {
    "username": "dr2",
    "birimAdi": "Acil",
    "candidateDoctors": [],
    "defaultDoctor": "Dr. Eski",
    "organizasyonId": 2,
    "ownerUserId": "cloud-user-1"
  }
])");
    struct stat st {};
    ASSERT_EQ(::stat(f.store.accounts_path().c_str(), &st), 0);
    // Only the permission bits are compared; the mask drops the file-type bits that st_mode also
    // carries. 0600 means read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each row runs its saves on a fresh fixture, then checks the last result, the file's name order
// and the active marker. A refused name must leave no file and make no keychain call at all. The
// refused names are a blank name, the marker's name, a name with a NUL or other control character,
// and names shaped like doctor/ keychain entries.
TEST(HbysAccounts, SaveRulesTable) {
    struct Case {
        std::string what;
        std::vector<std::pair<HbysAccount, std::optional<std::string>>> saves;
        std::optional<std::string> error;  // of the last save
        std::vector<std::string> names;    // file order afterwards
        std::optional<std::string> active;
    };
    // edited has dr1's name but another unit. Saving it later replaces dr1 in place rather than
    // adding a second entry.
    auto edited = account("dr1", "Kardiyoloji");
    std::vector<Case> cases = {
        {"blank name", {{account("  "), "pw"}}, "Kullanıcı adı boş olamaz", {}, std::nullopt},
        {"the marker's name",
         {{account("_active_username"), "pw"}},
         "Bu kullanıcı adı kullanılamaz",
         {},
         std::nullopt},
        // A NUL would address another keychain entry ("drreal"); other control characters
        // split the log lines and files the name is written into.
        {"a NUL in the name",
         {{account(std::string("drreal\0evil", 11)), "pw"}},
         "Bu kullanıcı adı kullanılamaz",
         {},
         std::nullopt},
        {"the marker's name behind a NUL",
         {{account(std::string("_active_username\0x", 18)), "pw"}},
         "Bu kullanıcı adı kullanılamaz",
         {},
         std::nullopt},
        {"a line break", {{account("dr1\ndr2"), "pw"}}, "Bu kullanıcı adı kullanılamaz", {}, {}},
        // It would read as another doctor's entry, or as a doctor's mark.
        {"a doctor's entry",
         {{account("doctor/u2/dr1"), "pw"}},
         "Bu kullanıcı adı kullanılamaz",
         {},
         {}},
        {"a doctor's mark",
         {{account("doctor/u1/_active_username"), "pw"}},
         "Bu kullanıcı adı kullanılamaz",
         {},
         {}},
        {"a tab", {{account("dr1\t"), std::nullopt}}, "Bu kullanıcı adı kullanılamaz", {}, {}},
        {"a C1 control", {{account("dr\u0085"), "pw"}}, "Bu kullanıcı adı kullanılamaz", {}, {}},
        {"no password: no active account",
         {{account("dr1"), std::nullopt}},
         std::nullopt,
         {"dr1"},
         std::nullopt},
        {"empty password: the same", {{account("dr1"), ""}}, std::nullopt, {"dr1"}, std::nullopt},
        {"a password makes it active", {{account("dr1"), "pw"}}, std::nullopt, {"dr1"}, "dr1"},
        {"same name twice keeps the first place",
         {{account("dr1"), "pw"}, {account("dr2"), std::nullopt}, {edited, std::nullopt}},
         std::nullopt,
         {"dr1", "dr2"},
         "dr1"},
        {"the last saved password wins the active mark",
         {{account("dr1"), "a"}, {account("dr2"), "b"}, {account("dr1"), std::nullopt}},
         std::nullopt,
         {"dr1", "dr2"},
         "dr2"},
        {"names are kept untrimmed and compared by byte",
         {{account(" dr1"), std::nullopt}, {account("dr1"), std::nullopt}},
         std::nullopt,
         {" dr1", "dr1"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        std::expected<void, std::string> last;
        // last holds only the result of the final save; earlier saves in a row are not checked.
        for (const auto& [a, pw] : c.saves) last = f.store.save(a, pw);
        if (c.error) {
            // Comparing against std::unexpected checks both that the save failed and its exact
            // text.
            EXPECT_EQ(last, std::unexpected(*c.error));
            EXPECT_FALSE(std::filesystem::exists(f.store.accounts_path()));
            EXPECT_EQ(f.keychain.calls(), 0u);
        } else {
            EXPECT_TRUE(last);
        }
        std::vector<std::string> names;
        for (const auto& a : f.store.load_hbys_accounts()) names.push_back(a.username);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(f.active(), c.active);
    }

    // A save without a password replaces the profile but keeps the password stored earlier under
    // the same name: dr1's entry still holds "pw".
    Fixture f;
    ASSERT_TRUE(f.store.save(account("dr1"), "pw"));
    ASSERT_TRUE(f.store.save(edited, std::nullopt));
    EXPECT_EQ(f.store.load_hbys_accounts(), std::vector<HbysAccount>{edited});
    EXPECT_EQ(f.saved("dr1"), "pw");
}

// Each row writes the raw file, and the loaded accounts are rendered back through to_json. A
// legacy defaultDoctor becomes the single candidate only when candidateDoctors is absent and the
// doctor is not blank. One unreadable entry, such as one missing birimAdi or with organizasyonId
// -1, makes the whole file load as empty rather than just that entry being dropped.
TEST(HbysAccounts, LoadRulesTable) {
    struct Case {
        std::string what;
        std::string file;
        json loaded;  // the accounts as written back, or [] when the file counts as empty
    };
    std::vector<Case> cases = {
        {"legacy defaultDoctor becomes the one candidate",
         R"([{"username":"a","birimAdi":"B","defaultDoctor":"Dr X"}])",
         json::parse(R"([{"username":"a","birimAdi":"B","candidateDoctors":["Dr X"],
                          "organizasyonId":2,"ownerUserId":null}])")},
        {"a blank defaultDoctor is dropped",
         R"([{"username":"a","birimAdi":"B","defaultDoctor":"  "}])",
         json::parse(R"([{"username":"a","birimAdi":"B","candidateDoctors":[],
                          "organizasyonId":2,"ownerUserId":null}])")},
        {"candidates win over defaultDoctor",
         R"([{"username":"a","birimAdi":"B","candidateDoctors":["Y"],"defaultDoctor":"X"}])",
         json::parse(R"([{"username":"a","birimAdi":"B","candidateDoctors":["Y"],
                          "organizasyonId":2,"ownerUserId":null}])")},
        {"unknown keys are ignored",
         R"([{"username":"a","birimAdi":"B","organizasyonId":9,"extra":1,"ownerUserId":"u"}])",
         json::parse(R"([{"username":"a","birimAdi":"B","candidateDoctors":[],
                          "organizasyonId":9,"ownerUserId":"u"}])")},
        {"an entry without birimAdi empties the whole file",
         R"([{"username":"a","birimAdi":"B"},{"username":"b"}])", json::array()},
        {"organizasyonId out of range", R"([{"username":"a","birimAdi":"B","organizasyonId":-1}])",
         json::array()},
        {"not a list", R"({"username":"a","birimAdi":"B"})", json::array()},
        {"not JSON", "[{", json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.dir.write(f.store.accounts_path().lexically_relative(f.dir.path()), c.file);
        json loaded = json::array();
        for (const auto& a : f.store.load_hbys_accounts())
            loaded.push_back(json::parse(a.to_json().dump()));
        EXPECT_EQ(loaded, c.loaded);
    }
}

// Load turns the legacy field into a candidate. The next save, even of another account, writes the
// first account back without defaultDoctor, so the conversion persists in the file.
TEST(HbysAccounts, LegacyDefaultDoctorIsGoneAfterTheNextSave) {
    Fixture f;
    f.dir.write(f.store.accounts_path().lexically_relative(f.dir.path()),
                R"([{"username":"a","birimAdi":"B","defaultDoctor":"Dr X"}])");
    ASSERT_TRUE(f.store.save(account("b"), std::nullopt));
    auto written = f.file_json();
    EXPECT_FALSE(written[0].contains("defaultDoctor"));
    EXPECT_EQ(written[0]["candidateDoctors"], json::array({"Dr X"}));
}

// The damaged file lists as empty, and a save would overwrite it. Before that, the save must leave
// a copy named hbys-accounts.json.bozuk- plus a suffix, holding the exact original bytes.
// Afterwards the new file holds only the new account.
TEST(HbysAccounts, AnUnreadableFileIsSetAsideBeforeASaveReplacesIt) {
    Fixture f;
    const std::string damaged = R"([{"username":"a","birimAdi":"B"},{"username":"half)";
    f.dir.write(f.store.accounts_path().lexically_relative(f.dir.path()), damaged);
    EXPECT_TRUE(f.store.list().empty());
    ASSERT_TRUE(f.store.save(account("new"), std::nullopt));

    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(f.store.accounts_path().parent_path()))
        if (e.path().filename().string().starts_with("hbys-accounts.json.bozuk-"))
            aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing::ScratchDir::read(aside[0]), damaged);
    auto stamp =
        aside[0].filename().string().substr(std::string("hbys-accounts.json.bozuk-").size());
    // The suffix must be non-empty and made of decimal digits only.
    EXPECT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(f.file_json().size(), 1u);
}

// A save with a password marks that name true in the index file; a save without one adds no entry,
// so dr2 is absent. list then derives hasSavedPassword from that index.
TEST(HbysAccounts, ListingReadsTheIndexAndRebuildsItWhenMissing) {
    Fixture f;
    ASSERT_TRUE(f.store.save(account("dr1"), "pw1"));
    ASSERT_TRUE(f.store.save(account("dr2"), std::nullopt));
    ASSERT_TRUE(f.store.save(account("dr3"), "pw3"));
    EXPECT_EQ(json::parse(testing::ScratchDir::read(f.store.index_path())),
              (json{{"dr1", true}, {"dr3", true}}));

    auto list = f.store.list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0],
              ordered_json::parse(R"({"username":"dr1","birimAdi":"Dahiliye","candidateDoctors":[],
        "organizasyonId":2,"ownerUserId":null,"hasSavedPassword":true})"));
    EXPECT_EQ(list[1]["hasSavedPassword"], false);
    EXPECT_EQ(list[2]["hasSavedPassword"], true);
    EXPECT_FALSE(list[0].contains("defaultDoctor"));

    // A normal listing does not ask the keychain.
    auto calls = f.keychain.calls();
    (void)f.store.list();
    EXPECT_EQ(f.keychain.calls(), calls);

    // Index gone, one password removed behind its back: rebuilt from the keychain.
    std::filesystem::remove(f.store.index_path());
    // Deletes dr3's password straight in the keychain, so the store is not told about it.
    ASSERT_TRUE(f.keychain.delete_password(kService, password_entry("u1", "dr3")));
    list = f.store.list();
    EXPECT_EQ(list[0]["hasSavedPassword"], true);
    EXPECT_EQ(list[2]["hasSavedPassword"], false);
    // The rebuilt index holds only names whose password the keychain still has. dr3 is gone now,
    // and dr2 never had a password.
    EXPECT_EQ(json::parse(testing::ScratchDir::read(f.store.index_path())), (json{{"dr1", true}}));

    // An index that is not an object of booleans counts as missing.
    f.dir.write(f.store.index_path().lexically_relative(f.dir.path()), R"({"dr1":"yes"})");
    // A string where a boolean belongs makes the whole index count as missing. It is rebuilt from
    // the keychain and rewritten as {"dr1":true}.
    EXPECT_EQ(f.store.list()[0]["hasSavedPassword"], true);
    EXPECT_EQ(json::parse(testing::ScratchDir::read(f.store.index_path())), (json{{"dr1", true}}));
}

// Creating a folder at the index path means the index file cannot be written. dr1's password is
// set straight in the keychain. Listing still reports it, and a save with a new password still
// succeeds and sets the marker, so a failed index write fails neither call.
TEST(HbysAccounts, AnIndexThatCannotBeWrittenNeverFailsTheCommand) {
    Fixture f;
    ASSERT_TRUE(f.store.save(account("dr1"), std::nullopt));
    std::filesystem::create_directories(f.store.index_path() / "blocked");  // a folder in its place
    ASSERT_TRUE(f.keychain.set_password(kService, password_entry("u1", "dr1"), "pw"));
    EXPECT_EQ(f.store.list()[0]["hasSavedPassword"], true);
    EXPECT_TRUE(f.store.save(account("dr1"), "pw2"));
    EXPECT_EQ(f.active(), "dr1");
}

// Each row saves dr1 and dr2 with passwords, which leaves dr2 holding the marker. It also plants a
// password and an index entry for "ghost", which has no profile. Removing any of the three clears
// that name's password and index entry; only removing the marked account clears the marker.
TEST(HbysAccounts, RemoveTable) {
    struct Case {
        std::string what;
        std::string removed;
        std::vector<std::string> names_after;
        std::optional<std::string> active_after;
    };
    std::vector<Case> cases = {
        {"the active account also drops the marker", "dr2", {"dr1"}, std::nullopt},
        {"another account leaves the marker", "dr1", {"dr2"}, "dr2"},
        {"an unknown name still clears its keychain entry", "ghost", {"dr1", "dr2"}, "dr2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        ASSERT_TRUE(f.store.save(account("dr1"), "p1"));
        ASSERT_TRUE(f.store.save(account("dr2"), "p2"));
        ASSERT_TRUE(f.keychain.set_password(kService, password_entry("u1", "ghost"), "stale"));
        f.store.update_password_index("ghost", true);

        ASSERT_TRUE(f.store.remove(c.removed));
        std::vector<std::string> names;
        for (const auto& a : f.store.load_hbys_accounts()) names.push_back(a.username);
        EXPECT_EQ(names, c.names_after);
        EXPECT_EQ(f.active(), c.active_after);
        EXPECT_EQ(f.saved(c.removed), std::nullopt);
        // The index must still be readable after the removal and must no longer hold the removed
        // name.
        auto index = f.store.read_password_index();
        ASSERT_TRUE(index);
        EXPECT_FALSE(index->contains(c.removed));
    }
}

// A locked or absent keychain refuses the removal whole: the profile, its index entry, its
// password and the active mark all stay, so the password cannot come back under a profile added
// again by the same name. Once the keychain answers the removal goes through, and the account
// added again has no password.
TEST(HbysAccounts, ARemoveTheKeychainRefusesRemovesNothing) {
    Fixture f;
    ASSERT_TRUE(f.store.save(account("dr1"), "p1"));
    ASSERT_TRUE(f.store.save(account("dr2"), std::nullopt));
    // From here the fake keychain fails with this text, which the refusal message repeats in
    // parentheses.
    f.keychain.fail_with("kilitli");
    // "ghost" has no profile, yet its removal is refused too: the refusal does not depend on the
    // name being known.
    for (const char* name : {"dr1", "dr2", "ghost"}) {
        SCOPED_TRACE(name);
        auto removed = f.store.remove(name);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(),
                  "Hesap silinmedi: kayıtlı parolası anahtar zincirinden silinemedi (kilitli). "
                  "Anahtar zincirinin kilidini açıp yeniden deneyin.");
        EXPECT_EQ(f.store.load_hbys_accounts().size(), 2u);
        EXPECT_EQ(f.saved("dr1"), "p1");
        EXPECT_EQ(f.active(), "dr1");
        // The index still marks only dr1, so a refused removal leaves the index untouched as well.
        EXPECT_EQ(f.store.read_password_index(), (hbys::PasswordIndex{{"dr1", true}}));
    }

    // Passing nullopt restores normal keychain answers.
    f.keychain.fail_with(std::nullopt);
    ASSERT_TRUE(f.store.remove("dr1"));
    // dr1 is added again without a password and finds neither its old password nor the marker, so
    // credentials_info reports has_saved false.
    ASSERT_TRUE(f.store.save(account("dr1"), std::nullopt));
    EXPECT_EQ(f.saved("dr1"), std::nullopt);
    EXPECT_EQ(f.active(), std::nullopt);
    auto info = f.store.credentials_info();
    ASSERT_TRUE(info) << info.error();
    EXPECT_FALSE(info->has_saved);
}

// Each row writes the active marker and the marked user's password straight into the keychain, and
// may also save a profile for that user. The marker counts only when its user is in the account
// list and has a password. Then credentials_info reports hasSaved with the name, and
// credentials_for_engine returns the name. Otherwise hasSaved is false, username is null and the
// engine gets nothing.
TEST(HbysAccounts, CredentialsTable) {
    struct Case {
        std::string what;
        std::optional<std::string> marker;
        std::optional<std::string> password;  // of the marked user
        bool listed;                          // the doctor's list names the marked user
        json info;
        json for_engine;
    };
    std::vector<Case> cases = {
        {"active with password",
         "dr1",
         "pw",
         true,
         {{"hasSaved", true}, {"username", "dr1"}},
         "dr1"},
        {"active whose password is gone",
         "dr1",
         std::nullopt,
         true,
         {{"hasSaved", false}, {"username", nullptr}},
         nullptr},
        {"no active account",
         std::nullopt,
         std::nullopt,
         false,
         {{"hasSaved", false}, {"username", nullptr}},
         nullptr},
        {"active with password but no longer in the doctor's list",
         "dr1",
         "pw",
         false,
         {{"hasSaved", false}, {"username", nullptr}},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // In the row with no marker, listed is false and password is empty, so *c.marker is never
        // dereferenced while marker is nullopt.
        if (c.listed) ASSERT_TRUE(f.store.save(account(*c.marker), std::nullopt));
        if (c.marker) f.keychain.put(kService, active_entry("u1"), *c.marker);
        if (c.password) f.keychain.put(kService, password_entry("u1", *c.marker), *c.password);
        auto info = f.store.credentials_info();
        ASSERT_TRUE(info);
        EXPECT_EQ((json{{"hasSaved", info->has_saved},
                        {"username", info->username ? json(*info->username) : json(nullptr)}}),
                  c.info);
        auto name = f.store.credentials_for_engine();
        ASSERT_TRUE(name);
        EXPECT_EQ(*name ? json(**name) : json(nullptr), c.for_engine);
    }
}

// Keychain errors come back as two fixed Turkish labels followed by the backend's own text, here
// the timeout text. credentials_info, credentials_for_engine, delete_credentials and save all use
// the same wording.
TEST(HbysAccounts, KeychainFailuresAreReportedWithTheirText) {
    const std::string timeout =
        "Keychain hatası: keyring backend hatası: " + std::string(keyring_text::kTimeout);
    Fixture f;
    ASSERT_TRUE(f.store.save(account("dr1"), std::nullopt));
    f.keychain.put(kService, active_entry("u1"), "dr1");
    f.keychain.fail_with(std::string(keyring_text::kTimeout));
    EXPECT_EQ(f.store.credentials_info().error(), timeout);
    EXPECT_EQ(f.store.credentials_for_engine().error(), timeout);
    EXPECT_EQ(f.store.delete_credentials().error(), timeout);
    // The file is written before the keychain is asked.
    EXPECT_EQ(f.store.save(account("dr2"), "pw"), std::unexpected(timeout));
    // dr2 is in the file although the save returned the keychain error; the file written before
    // the failure is not rolled back.
    EXPECT_EQ(f.store.load_hbys_accounts().size(), 2u);
}

TEST(HbysAccounts, DeleteCredentials) {
    Fixture f;
    ASSERT_TRUE(f.store.delete_credentials());  // nothing active: only the absent marker
    ASSERT_TRUE(f.store.save(account("dr1"), "pw"));
    ASSERT_TRUE(f.store.delete_credentials());
    EXPECT_EQ(f.active(), std::nullopt);
    EXPECT_EQ(f.saved("dr1"), std::nullopt);
    EXPECT_EQ(f.store.load_hbys_accounts().size(), 1u);  // the profile stays
    // The index no longer marks dr1, so the listing shows no saved password.
    EXPECT_EQ(f.store.list()[0]["hasSavedPassword"], false);
}

// The commands pick their store from NUVAK_DATA_DIR and the signed-in user, so files land under
// users/dr-a and keychain entries use dr-a. The app's secret store is swapped for a fake before
// any call. A successful save returns null, and a refusal returns its error text as the value.
TEST(HbysAccounts, CommandsWorkOnTheCurrentStorageUsersFolder) {
    testing::ScratchDir data;
    testing::ScopedEnv env;
    env.set("NUVAK_DATA_DIR", data.path().string());
    const testing::SignedIn doctor("dr-a");
    const auto folder = data.path() / "users" / "dr-a";
    testing::TestApp app;
    auto keychain = std::make_shared<platform::FakeSecretStore>();
    app.state_.secret_store = keychain;
    const auto& registry = command_registry();

    auto saved = app.call(
        registry, "hbys_accounts_save",
        {{"account", {{"username", "dr1"}, {"birimAdi", "Dahiliye"}}}, {"password", "gizli"}});
    ASSERT_TRUE(saved.ok) << saved.value;
    EXPECT_EQ(saved.value, nullptr);
    EXPECT_TRUE(std::filesystem::exists(folder / "hbys-accounts.json"));
    EXPECT_EQ(app.call(registry, "hbys_accounts_list").value[0]["hasSavedPassword"], true);
    EXPECT_EQ(app.call(registry, "hbys_credentials_for_engine").value, "dr1");
    EXPECT_EQ(app.call(registry, "hbys_get_credentials_info").value,
              (json{{"hasSaved", true}, {"username", "dr1"}}));

    auto reserved = app.call(
        registry, "hbys_accounts_save",
        {{"account", {{"username", "_active_username"}, {"birimAdi", "X"}}}, {"password", "p"}});
    EXPECT_EQ(reserved.ok, false);
    EXPECT_EQ(reserved.value, "Bu kullanıcı adı kullanılamaz");
    // The refused save left the active marker pointing at dr1.
    EXPECT_EQ(keychain->peek(kService, active_entry("dr-a")), "dr1");
    // The remove refuses the marker's name as the save does: the active mark stays.
    for (const auto& name : {std::string("_active_username"),
                             std::string("_active_username\0x", 18), std::string("dr1\n")}) {
        auto removed = app.call(registry, "hbys_accounts_remove", {{"username", name}});
        EXPECT_EQ(removed.ok, false);
        EXPECT_EQ(removed.value, "Bu kullanıcı adı kullanılamaz");
    }
    EXPECT_EQ(keychain->peek(kService, active_entry("dr-a")), "dr1");
    EXPECT_EQ(app.call(registry, "hbys_credentials_for_engine").value, "dr1");

    // An account given without birimAdi makes the call fail.
    auto missing = app.call(registry, "hbys_accounts_save", {{"account", {{"username", "x"}}}});
    EXPECT_EQ(missing.ok, false);

    // Removing the active account clears the marker, so the engine then gets null.
    // delete_credentials still succeeds with nothing active.
    EXPECT_TRUE(app.call(registry, "hbys_accounts_remove", {{"username", "dr1"}}).ok);
    EXPECT_EQ(app.call(registry, "hbys_credentials_for_engine").value, nullptr);
    EXPECT_TRUE(app.call(registry, "hbys_delete_credentials").ok);
}

// While the keychain does not answer, a listing counts every account as "no password" for that
// answer only: no index is written that would keep saying so once the keychain is back.
TEST(HbysAccounts, AKeychainOutageLeavesNoIndexBehind) {
    testing::ScratchDir data;
    testing::ScopedEnv env;
    env.set("NUVAK_DATA_DIR", data.path().string());
    const testing::SignedIn doctor("dr-a");
    const auto folder = data.path() / "users" / "dr-a";
    testing::TestApp app;
    auto keychain = std::make_shared<platform::FakeSecretStore>();
    app.state_.secret_store = keychain;
    const auto& registry = command_registry();
    // dr1 is saved with a password and dr2 without one. The index is then deleted, so the next
    // listing has to consult the keychain.
    const auto index = folder / "hbys-password-index.json";
    auto saved = app.call(
        registry, "hbys_accounts_save",
        {{"account", {{"username", "dr1"}, {"birimAdi", "Dahiliye"}}}, {"password", "gizli"}});
    ASSERT_TRUE(saved.ok) << saved.value;
    ASSERT_TRUE(app.call(registry, "hbys_accounts_save",
                         {{"account", {{"username", "dr2"}, {"birimAdi", "Acil"}}}})
                    .ok);
    std::filesystem::remove(index);

    keychain->fail_with("keyring kapalı");
    auto during = app.call(registry, "hbys_accounts_list");
    ASSERT_TRUE(during.ok) << during.value;
    // Both accounts read as having no password while the keychain fails, yet the listing call
    // itself succeeds.
    EXPECT_EQ(during.value[0]["hasSavedPassword"], false);
    EXPECT_EQ(during.value[1]["hasSavedPassword"], false);
    EXPECT_FALSE(std::filesystem::exists(index));
    // A removal is refused while the keychain is out, and writes no index either.
    EXPECT_FALSE(app.call(registry, "hbys_accounts_remove", {{"username", "ghost"}}).ok);
    EXPECT_FALSE(std::filesystem::exists(index));

    keychain->fail_with(std::nullopt);
    // With the keychain back, the listing rebuilds from real answers: dr1 true, dr2 false. Only
    // now is the index written, holding dr1 alone.
    auto after = app.call(registry, "hbys_accounts_list");
    EXPECT_EQ(after.value[0]["hasSavedPassword"], true);
    EXPECT_EQ(after.value[1]["hasSavedPassword"], false);
    EXPECT_EQ(app.call(registry, "hbys_get_credentials_info").value,
              (json{{"hasSaved", true}, {"username", "dr1"}}));
    EXPECT_EQ(json::parse(testing::ScratchDir::read(index)), (json{{"dr1", true}}));
}

// The same store over the Secret Service of a private keyring daemon.
TEST(HbysAccountsKeyring, SaveListAndRemoveOverTheRealKeyring) {
    auto& keyring = testing::PrivateKeyring::instance();
    // The test is skipped, with the reason shown, when no private keyring daemon could be set up.
    if (!keyring.skip_reason().empty()) GTEST_SKIP() << keyring.skip_reason();
    KeychainStore secrets(platform::make_system_secret_store(), std::chrono::seconds(30),
                          std::make_shared<KeychainInflight>());
    testing::ScratchDir dir;
    HbysAccountStore store(dir.path(), "hekim-keyring", secrets);
    const auto entry = password_entry("hekim-keyring", "dr.keyring");

    ASSERT_TRUE(store.save(account("dr.keyring"), "Gerçek-Parola-1"));
    EXPECT_EQ(secrets.get_password(kService, entry).value(), "Gerçek-Parola-1");
    EXPECT_EQ(secrets.get_password(kService, active_entry("hekim-keyring")).value(), "dr.keyring");
    // Deleting the index makes list ask the real keyring, which must report the saved password.
    std::filesystem::remove(store.index_path());
    EXPECT_EQ(store.list()[0]["hasSavedPassword"], true);
    EXPECT_EQ(store.credentials_for_engine().value(), "dr.keyring");

    // A NUL in the account name never reaches the keyring, where the name would end at it and
    // replace the password of "dr.keyring".
    const std::string forged("dr.keyring\0evil", 15);
    EXPECT_EQ(store.save(account(forged), "kotu"),
              std::unexpected("Bu kullanıcı adı kullanılamaz"));
    // KeychainStore itself also refuses the forged name, for both set and delete, so the guard is
    // not left to the account store alone.
    EXPECT_FALSE(secrets.set_password(kService, forged, "kotu").has_value());
    EXPECT_FALSE(secrets.delete_password(kService, forged).has_value());
    EXPECT_EQ(secrets.get_password(kService, entry).value(), "Gerçek-Parola-1");

    // Removing the only account, which is also the active one, clears both its password and the
    // marker in the real keyring, and the engine then gets nothing.
    ASSERT_TRUE(store.remove("dr.keyring"));
    EXPECT_EQ(secrets.get_password(kService, entry).value(), std::nullopt);
    EXPECT_EQ(secrets.get_password(kService, active_entry("hekim-keyring")).value(), std::nullopt);
    EXPECT_EQ(store.credentials_for_engine().value(), std::nullopt);
}

}  // namespace
}  // namespace nuvak
