/*
 * Exercises the cloud session commands (tokens, profiles, last user, known emails, API URL and
 * client identity) through a CommandRegistry wired to an in-memory Fixture in place of the real
 * keychain, settings and keys. Fixture::env builds a cs::Env out of closures over the fixture's
 * fields, so a test can inject a failure (seal_error, keychain_error, settings_error), block a
 * keychain read, and count keychain reads and deletes. seal and open use OpenSSL to produce and
 * read the sealed-blob layout, which lets the tests check exactly what the commands wrote. The
 * concurrency tests send calls through a Dispatcher and hold either the keychain lane or a
 * keychain read, using a latch and a Release, to show which commands go on without it.
 */
#include "services/cloud/cloud_session.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <latch>
#include <map>

#include "commands/cloud.hpp"
#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

namespace cs = cloud_session;
namespace fs = std::filesystem;
using Key = std::array<unsigned char, 32>;

// AES-256-GCM in the AppBlob layout: 16 random bytes (the first 12 are the nonce), the tag, the
// ciphertext.
std::string seal(const Key& key, std::string_view text) {
    // The output is the 16 header bytes, then the 16-byte tag, then the ciphertext. GCM adds no
    // padding, so a 10-byte text yields a 42-byte blob. EncryptInit takes the IV straight from the
    // start of the header.
    std::string out(32 + text.size(), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    RAND_bytes(o, 16);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), o);
    EVP_EncryptUpdate(c, o + 32, &len, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
    EVP_EncryptFinal_ex(c, o + 32 + len, &len);
    // GCM has the tag only after Final, so it is fetched here and written into bytes 16..31,
    // between the header and the ciphertext.
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, o + 16);
    EVP_CIPHER_CTX_free(c);
    return out;
}

// Reverses seal. A blob shorter than 32 bytes cannot hold the header and the tag. The tag must be
// set before DecryptFinal, which returns 1 only when it matches, so a wrong key or any changed
// byte yields nullopt.
std::optional<std::string> open(const Key& key, std::string_view blob) {
    if (blob.size() < 32) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    std::string out(blob.size() - 32, '\0');
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), b);
    EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &len, b + 32,
                      static_cast<int>(out.size()));
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(b + 16));
    int ok = EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + len, &len);
    EVP_CIPHER_CTX_free(c);
    if (ok != 1) return std::nullopt;
    return out;
}

Key random_key() {
    Key k;
    RAND_bytes(k.data(), 32);
    return k;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& p, std::string_view data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Keeps only the permission bits, so the tests can compare with 0600 or 0700. A failed stat leaves
// st zeroed and yields 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// A temporary folder tree, an in-memory keychain that counts calls, in-memory settings and real
// AES-GCM under a device key and per-user keys.
struct Fixture {
    // A unique folder made by mkdtemp in the constructor and removed recursively by the
    // destructor. Every path the Env hands out lies under it.
    fs::path root;
    Key device = random_key();
    // Per-user master keys. open_with_known_keys tries one only when its id is among the ids the
    // caller passes.
    std::map<std::string, Key> user_keys;
    // Keyed by (service, account), as the keychain closures read and erase entries.
    std::map<std::pair<std::string, std::string>, std::string> keychain;
    // When set, every keychain read fails with this text, after it has been counted.
    std::optional<std::string> keychain_error;
    int keychain_gets = 0;
    // Runs in each keychain read before it answers (a keychain that waits for its user).
    std::function<void()> keychain_waits;
    int keychain_deletes = 0;
    // The settings section that cloud_settings returns. update_cloud_settings replaces it whole,
    // so a command must pass back every field it did not change.
    json settings = {{"apiUrl", ""}, {"refreshIntervalSec", 86400}, {"knownEmails", json::array()}};
    std::optional<std::string> settings_error;
    std::optional<cs::SealError> seal_error;
    // Filled with a fixed byte so derive_install_uuid gives a repeatable id. ClientIdentity
    // refills it to show that the id follows the secret.
    install_id::Secret secret{};

    Fixture() {
        char tmpl[] = "/tmp/nuvak-cloud-XXXXXX";
        root = ::mkdtemp(tmpl);
        secret.fill(7);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path creds() const { return root / "app" / "credentials"; }
    fs::path user_dir(std::string_view id) const {
        return root / "data" / "users" / std::string(id);
    }
    fs::path tokens_file(std::string_view id) const { return user_dir(id) / "cloud-tokens.enc"; }

    // Each closure captures this, so the Env and any registry built from it must not outlive the
    // Fixture.
    cs::Env env() {
        cs::Env e;
        e.credentials_dir = [this] { return creds(); };
        e.user_dir = [this](std::string_view id) { return user_dir(id); };
        e.seal_with_device_key =
            [this](std::string_view text) -> std::expected<std::string, cs::SealError> {
            if (seal_error) return std::unexpected(*seal_error);
            return seal(device, text);
        };
        // Tries the device key first and reports false. It then tries the keys of the listed ids
        // and reports true, which tells the caller the blob was under a user key. If nothing opens
        // the blob, it returns the error text that the garbage case of TokenLoadFailuresMapToKinds
        // expects in its message.
        e.open_with_known_keys = [this](std::string_view blob, const std::vector<std::string>& ids)
            -> std::expected<cs::Opened, cs::SealError> {
            if (auto t = open(device, blob)) return cs::Opened{*t, false};
            for (const auto& id : ids) {
                auto k = user_keys.find(id);
                if (k == user_keys.end()) continue;
                if (auto t = open(k->second, blob)) return cs::Opened{*t, true};
            }
            return std::unexpected(
                cs::SealError{cs::SealError::Kind::Other, "Cipher error: aead::Error"});
        };
        // keychain_waits runs before keychain_error is checked, so a read can be held and still
        // fail afterwards.
        e.keychain_get = [this](std::string_view svc, std::string_view acct)
            -> std::expected<std::optional<std::string>, std::string> {
            ++keychain_gets;
            if (keychain_waits) keychain_waits();
            if (keychain_error) return std::unexpected(*keychain_error);
            auto it = keychain.find({std::string(svc), std::string(acct)});
            // An absent entry is an empty optional, not an error, so a load with no legacy value
            // answers null.
            if (it == keychain.end()) return std::optional<std::string>();
            return std::optional<std::string>(it->second);
        };
        e.keychain_delete = [this](std::string_view svc, std::string_view acct) {
            ++keychain_deletes;
            keychain.erase({std::string(svc), std::string(acct)});
        };
        e.cloud_settings = [this] { return settings; };
        e.update_cloud_settings = [this](const json& section) -> std::optional<std::string> {
            if (settings_error) return settings_error;
            settings = section;
            return std::nullopt;
        };
        e.install_secret = [this] { return secret; };
        return e;
    }

    // Legacy values always go under the service "nuvak.cloud.tokens"; only the account varies.
    void put_keychain(std::string account, std::string value) {
        keychain[{"nuvak.cloud.tokens", std::move(account)}] = std::move(value);
    }
};

// The commands over the fixture's connections.
CommandRegistry registry_of(Fixture& f) {
    CommandRegistry reg;
    register_cloud_commands(
        reg, [&f](AppState&) { return f.env(); }, [&f] { return f.secret; });
    return reg;
}

const json kTokens = {{"accessToken", "at_1"},
                      {"refreshToken", "rt_1"},
                      {"accessExpiresAt", "2026-01-01T00:15:00.000Z"},
                      {"refreshExpiresAt", "2026-01-31T00:00:00.000Z"}};

class CloudCommands : public ::testing::Test {
  protected:
    Fixture f;
    CommandRegistry registry = registry_of(f);
    testing::TestApp app;
    testing::TestApp::Answer call(std::string name, json args = json::object()) {
        return app.call(registry, std::move(name), std::move(args));
    }
};

// The saved blob holds no plaintext and opens under the device key to the tokens in declared key
// order. The file is 0600 and has a marker holding "1" beside it. The load that follows reads the
// file and never asks the keychain.
TEST_F(CloudCommands, SaveThenLoadSealsUnderTheDeviceKey) {
    auto saved = call("cloud_save_tokens", {{"userId", "u1"}, {"tokens", kTokens}});
    ASSERT_TRUE(saved.ok) << saved.value;
    EXPECT_EQ(saved.value, nullptr);
    const std::string blob = read_all(f.tokens_file("u1"));
    EXPECT_EQ(blob.find("accessToken"), std::string::npos);
    EXPECT_EQ(
        open(f.device, blob),
        R"({"accessToken":"at_1","refreshToken":"rt_1","accessExpiresAt":"2026-01-01T00:15:00.000Z","refreshExpiresAt":"2026-01-31T00:00:00.000Z"})");
    EXPECT_EQ(mode_of(f.tokens_file("u1")), 0600u);
    EXPECT_EQ(read_all(cs::marker_path(f.tokens_file("u1"))), "1");
    auto loaded = call("cloud_load_tokens", {{"userId", "u1"}});
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.value, kTokens);
    EXPECT_EQ(f.keychain_gets, 0);
}

// With neither a file nor a keychain entry, the first load makes one keychain read and writes the
// marker. From then on the marker stops any further read, so even a value added later is never
// seen.
TEST_F(CloudCommands, LoadWithoutFileAsksTheKeychainOnce) {
    auto first = call("cloud_load_tokens", {{"userId", "u1"}});
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.value, nullptr);
    EXPECT_TRUE(fs::exists(cs::marker_path(f.tokens_file("u1"))));
    EXPECT_EQ(f.keychain_gets, 1);
    f.put_keychain("u1", kTokens.dump());  // arrives too late: the marker says the import is done
    auto second = call("cloud_load_tokens", {{"userId", "u1"}});
    EXPECT_EQ(second.value, nullptr);
    EXPECT_EQ(f.keychain_gets, 1);
}

// A legacy token entry is returned, written as the sealed file with its marker, and deleted from
// the keychain exactly once.
TEST_F(CloudCommands, KeychainEntryIsImportedAndDeleted) {
    f.put_keychain("u1", kTokens.dump());
    auto r = call("cloud_load_tokens", {{"userId", "u1"}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, kTokens);
    EXPECT_TRUE(fs::exists(f.tokens_file("u1")));
    EXPECT_TRUE(fs::exists(cs::marker_path(f.tokens_file("u1"))));
    EXPECT_TRUE(f.keychain.empty());
    EXPECT_EQ(f.keychain_deletes, 1);
}

// Malformed JSON in the keychain gives an unreadable error whose message names the parse failure
// but quotes no token text. The import is not tried again: the second load answers null without
// error.
TEST_F(CloudCommands, BadKeychainTokensAreUnreadableOnceThenNull) {
    f.put_keychain("u1", R"({"accessToken":"geheim-123")");
    auto r = call("cloud_load_tokens", {{"userId", "u1"}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value["kind"], "unreadable");
    const std::string msg = r.value["message"];
    EXPECT_EQ(msg.rfind("kayıtlı oturum okunamadı: token JSON parse: ", 0), 0u) << msg;
    EXPECT_EQ(msg.find("geheim"), std::string::npos) << "the error must not quote the token";
    auto again = call("cloud_load_tokens", {{"userId", "u1"}});
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.value, nullptr);
}

// A file opened with the user's own key is returned and then rewritten, so it now opens under the
// device key and has a marker.
TEST_F(CloudCommands, TokenFileOfTheUserKeyIsResealed) {
    f.user_keys["u1"] = random_key();
    write_all(f.tokens_file("u1"), seal(f.user_keys["u1"], kTokens.dump()));
    auto r = call("cloud_load_tokens", {{"userId", "u1"}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, kTokens);
    EXPECT_TRUE(open(f.device, read_all(f.tokens_file("u1"))).has_value());
    EXPECT_TRUE(fs::exists(cs::marker_path(f.tokens_file("u1"))));
}

TEST_F(CloudCommands, TokenLoadFailuresMapToKinds) {
    struct Case {
        std::string name;
        std::function<void()> setup;
        std::string kind;
        std::string message;
    };
    // Each case maps to a kind and to the exact message prefix used for that kind. An empty
    // message stands for the io case, whose message text is checked in the else branch below.
    std::vector<Case> cases = {
        {"garbage bytes",
         [&] { write_all(f.tokens_file("u1"), "not a blob at all, not at all!!!!"); }, "unreadable",
         "kayıtlı oturum okunamadı: Cipher error: aead::Error"},
        {"sealed non-token JSON",
         [&] { write_all(f.tokens_file("u1"), seal(f.device, R"({"accessToken":"a"})")); },
         "unreadable", "kayıtlı oturum okunamadı: token JSON parse: missing field `refreshToken`"},
        {"sealed JSON string",
         [&] { write_all(f.tokens_file("u1"), seal(f.device, R"("rt_secret")")); }, "unreadable",
         "kayıtlı oturum okunamadı: token JSON parse: invalid type: string, expected struct "
         "StoredAuthTokens"},
        {"unreadable file",
         [&] {
             write_all(f.tokens_file("u1"), "x");
             fs::permissions(f.tokens_file("u1"), fs::perms::none);
         },
         "io", ""},
        {"invalid user id", [] {}, "unreadable",
         "kayıtlı oturum okunamadı: geçersiz kullanıcı kimliği"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Removing the data folder before each setup keeps one case's file from leaking into the
        // next.
        fs::remove_all(f.root / "data", ec);
        c.setup();
        // The setup has already run, but root can read a file with no permission bits, so the io
        // case cannot fail as expected and is skipped.
        if (c.kind == "io" && ::geteuid() == 0) continue;  // root reads any file
        const std::string id = c.name == "invalid user id" ? "a/b" : "u1";
        auto r = call("cloud_load_tokens", {{"userId", id}});
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.value["kind"], c.kind);
        if (!c.message.empty())
            EXPECT_EQ(r.value["message"], c.message);
        else
            EXPECT_EQ(r.value["message"],
                      "oturum dosyası G/Ç hatası: Permission denied (os error 13)");
    }
}

// Each SealError kind maps to its answer: KeychainUnavailable to keyringUnavailable, Io to io, and
// Other to unreadable, each with its own message prefix. A failed seal writes no marker, so a
// later save or import is still possible.
TEST_F(CloudCommands, SealFailuresMapToKindsAndWriteNoMarker) {
    struct Case {
        cs::SealError error;
        std::string kind;
        std::string message;
    };
    std::vector<Case> cases = {
        {{cs::SealError::Kind::KeychainUnavailable, "kilitli"},
         "keyringUnavailable",
         "anahtar deposuna erişilemiyor: kilitli"},
        {{cs::SealError::Kind::Io, "disk dolu"}, "io", "oturum dosyası G/Ç hatası: disk dolu"},
        {{cs::SealError::Kind::Other, "Invalid data: master key not 32 bytes"},
         "unreadable",
         "kayıtlı oturum okunamadı: Invalid data: master key not 32 bytes"},
    };
    for (const auto& c : cases) {
        f.seal_error = c.error;
        auto r = call("cloud_save_tokens", {{"userId", "u1"}, {"tokens", kTokens}});
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.value, (json{{"kind", c.kind}, {"message", c.message}}));
        EXPECT_FALSE(fs::exists(cs::marker_path(f.tokens_file("u1"))));
    }
}

TEST_F(CloudCommands, ClearTokens) {
    f.put_keychain("u1", kTokens.dump());
    ASSERT_TRUE(call("cloud_save_tokens", {{"userId", "u1"}, {"tokens", kTokens}}).ok);
    auto cleared = call("cloud_clear_tokens", {{"userId", "u1"}});
    ASSERT_TRUE(cleared.ok);
    EXPECT_FALSE(fs::exists(f.tokens_file("u1")));
    EXPECT_EQ(call("cloud_load_tokens", {{"userId", "u1"}}).value, nullptr);
    EXPECT_EQ(f.keychain_gets, 0) << "a cleared session is never brought back from the keychain";
    auto none = call("cloud_clear_tokens", {{"userId", "u2"}});
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(fs::exists(cs::marker_path(f.tokens_file("u2"))));
}

// Refused ids are the empty id, any id with a slash, a backslash, "..", or an embedded NUL, and
// "." itself. Load and save answer with an unreadable object, while clear answers with a bare
// string. None of them creates a folder or reads the keychain.
TEST_F(CloudCommands, InvalidUserIdsTouchNothing) {
    const std::vector<std::string> ids = {"",  "a/b", "a\\b", "a..b", std::string("a\0b", 3),
                                          ".", ".."};
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        auto load = call("cloud_load_tokens", {{"userId", id}});
        EXPECT_EQ(load.value,
                  (json{{"kind", "unreadable"},
                        {"message", "kayıtlı oturum okunamadı: geçersiz kullanıcı kimliği"}}));
        auto save = call("cloud_save_tokens", {{"userId", id}, {"tokens", kTokens}});
        EXPECT_EQ(save.value["kind"], "unreadable");
        auto clear = call("cloud_clear_tokens", {{"userId", id}});
        EXPECT_FALSE(clear.ok);
        EXPECT_EQ(clear.value, "geçersiz kullanıcı kimliği");
    }
    EXPECT_FALSE(fs::exists(f.root / "data"));
    EXPECT_FALSE(fs::exists(f.creds()));
    EXPECT_EQ(f.keychain_gets, 0);
}

// The first read imports the legacy "_last_user_id" entry into the file. Later reads, remember and
// clear work on the file alone, and the marker keeps the keychain from being asked again. The
// result is one read in total, with the legacy entry left in place.
TEST_F(CloudCommands, LastUserFileMarkerAndImport) {
    const fs::path file = f.creds() / ".cloud-last-user";
    struct Step {
        std::string name;
        std::function<testing::TestApp::Answer()> act;
        json want;
    };
    f.put_keychain("_last_user_id", "eski");
    std::vector<Step> steps = {
        {"import from keychain", [&] { return call("cloud_get_last_user"); }, "eski"},
        {"file now holds it", [&] { return call("cloud_get_last_user"); }, "eski"},
        {"remember",
         [&] {
             return call("cloud_remember_last_user", {{"userId", "u7"}});
         },
         nullptr},
        {"read back", [&] { return call("cloud_get_last_user"); }, "u7"},
        {"clear", [&] { return call("cloud_clear_last_user"); }, nullptr},
        {"gone, keychain not asked again", [&] { return call("cloud_get_last_user"); }, nullptr},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        auto r = s.act();
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.value, s.want);
    }
    EXPECT_EQ(f.keychain_gets, 1);
    EXPECT_EQ(f.keychain.size(), 1u) << "the legacy entry stays";
    // The file is read trimmed of surrounding whitespace, including \r\n. Text that is only
    // whitespace counts as no last user.
    write_all(file, "  u9 \r\n");
    EXPECT_EQ(call("cloud_get_last_user").value, "u9");
    write_all(file, " \n\t");
    EXPECT_EQ(call("cloud_get_last_user").value, nullptr);
    EXPECT_EQ(mode_of(f.creds()), 0700u);
}

// A call sent through the dispatcher and answered later.
struct Pending {
    std::shared_ptr<std::promise<testing::TestApp::Answer>> promise =
        std::make_shared<std::promise<testing::TestApp::Answer>>();
    std::future<testing::TestApp::Answer> answer = promise->get_future();

    // The answer; none when it did not come within a limit that bounds only a failure.
    std::optional<testing::TestApp::Answer> get() {
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return std::nullopt;
        return answer.get();
    }
};

// invoke_handler reports whether the call was accepted. The answer arrives later on whichever
// thread runs the handler and is handed over through the promise.
Pending send(Dispatcher& d, std::string name, json args = json::object()) {
    Pending p;
    Call c;
    c.name = std::move(name);
    c.body = std::move(args);
    c.responder = Responder([promise = p.promise](bool ok, const ordered_json& v) {
        promise->set_value({ok, v, v});
    });
    EXPECT_TRUE(d.invoke_handler(std::move(c)));
    return p;
}

// Lets a held wait go on when the test ends, whichever way it ends.
struct Release {
    std::promise<void> promise;
    std::shared_future<void> released = promise.get_future().share();
    bool done = false;
    void go() {
        if (!std::exchange(done, true)) promise.set_value();
    }
    ~Release() { go(); }
};

// The sign-in screen's first question, and the sign-in and sign-out that write its answer, never
// wait for the keychain's lane, which the start's keychain work may hold for as long as the
// keychain does not answer.
TEST_F(CloudCommands, TheLastUserIsAnsweredWhileTheKeychainLaneIsHeld) {
    // The posted task takes the keychain lane and waits on release. holding.wait makes sure the
    // lane is taken before any call is sent, so each answer proves the command does not need that
    // lane.
    Dispatcher d(app, registry);
    Release release;
    std::latch holding(1);
    asio::post(app.runtime().lane(Lane::keychain), [&holding, released = release.released] {
        holding.count_down();
        released.wait();
    });
    holding.wait();
    const std::vector<std::tuple<std::string, json, json>> steps = {
        {"cloud_remember_last_user", {{"userId", "u7"}}, nullptr},
        {"cloud_get_last_user", json::object(), "u7"},
        {"cloud_clear_last_user", json::object(), nullptr},
        {"cloud_get_last_user", json::object(), nullptr},
    };
    for (const auto& [name, args, want] : steps) {
        SCOPED_TRACE(name);
        auto answer = send(d, name, args).get();
        ASSERT_TRUE(answer) << "not answered while the keychain lane was held";
        EXPECT_TRUE(answer->ok);
        EXPECT_EQ(answer->value, want);
    }
    // Remembering first leaves nothing to import, so no step reads the keychain.
    EXPECT_EQ(f.keychain_gets, 0);
}

// A first start after an earlier version imports the last user from its keychain entry; a doctor
// who signs in or out while that import waits for the keychain is not replaced by the earlier
// version's user, neither in the answer nor in the file.
TEST(CloudLastUser, ASignInOrOutWhileTheImportWaitsIsKept) {
    // Each case builds its own Fixture, registry, app and dispatcher so the read count and the
    // markers start clean. Release is declared after the Dispatcher and is therefore destroyed
    // first, which lets a held read go before the dispatcher goes away.
    const std::vector<std::tuple<std::string, std::string, json, json>> cases = {
        {"sign-in", "cloud_remember_last_user", {{"userId", "u7"}}, "u7"},
        {"sign-out", "cloud_clear_last_user", json::object(), nullptr},
    };
    for (const auto& [what, name, args, want] : cases) {
        SCOPED_TRACE(what);
        Fixture f;
        f.put_keychain("_last_user_id", "eski");
        CommandRegistry registry = registry_of(f);
        testing::TestApp app;
        Dispatcher d(app, registry);
        Release release;
        std::latch asking(1);
        // The import's keychain read stops here. asking.wait guarantees the import is inside the
        // read before the change is sent, so the change must be answered while the import waits.
        f.keychain_waits = [&asking, released = release.released] {
            asking.count_down();
            released.wait();
        };
        auto importing = send(d, "cloud_get_last_user");
        asking.wait();
        auto changed = send(d, name, args).get();
        ASSERT_TRUE(changed) << "not answered while the import waited";
        EXPECT_TRUE(changed->ok);
        release.go();
        auto imported = importing.get();
        ASSERT_TRUE(imported);
        // After release, the import answers with the changed value, not the legacy "eski".
        EXPECT_EQ(imported->value, want);
        // Cleared because the closure refers to this iteration's latch and release, which end with
        // the loop body.
        f.keychain_waits = nullptr;
        EXPECT_EQ(app.call(registry, "cloud_get_last_user").value, want);
        EXPECT_EQ(f.keychain_gets, 1);
    }
}

// The profile, the last user and their markers are written like every other private file:
// 0600, nothing left beside them, and the half-written files of saves that an earlier run left
// (in this writer's form and in the pid-stamped form older versions used) are cleaned away.
TEST_F(CloudCommands, PrivateFilesLeaveOnlyThemselves) {
    // Leftover temporary files in both the current and the pid-stamped form. Saving is expected to
    // remove them, so afterwards only the four real files remain, each 0600.
    const std::vector<std::string> leftovers = {
        ".cloud-profile-u1.tmp.12.34", ".cloud-profile-u1.tmp.34", ".cloud-last-user.tmp.12.34"};
    for (const auto& name : leftovers) write_all(f.creds() / name, "yarım");
    const json profile = {{"id", "u1"}, {"email", "a@b.c"}, {"firstName", ""}, {"lastName", ""}};
    ASSERT_TRUE(call("cloud_save_profile", {{"userId", "u1"}, {"profile", profile}}).ok);
    ASSERT_TRUE(call("cloud_remember_last_user", {{"userId", "u1"}}).ok);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(f.creds())) {
        names.push_back(e.path().filename().string());
        EXPECT_EQ(mode_of(e.path()), 0600u) << names.back();
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{
                         ".cloud-last-user", ".cloud-last-user.keychain-migrated",
                         ".cloud-profile-u1.json", ".cloud-profile-u1.json.keychain-migrated"}));
    EXPECT_EQ(call("cloud_load_profile", {{"userId", "u1"}}).value, profile);
    EXPECT_EQ(call("cloud_get_last_user").value, "u1");
}

// Each import swallows a keychain failure as null and is not retried once the keychain recovers.
// That gives three reads for the three imports; the fourth call reads nothing.
TEST_F(CloudCommands, KeychainFailureDuringImportIsSwallowedOnce) {
    f.keychain_error = "keychain zaman aşımı (izin penceresi yanıtlanmadı?)";
    EXPECT_EQ(call("cloud_get_last_user").value, nullptr);
    EXPECT_EQ(call("cloud_load_profile", {{"userId", "u1"}}).value, nullptr);
    EXPECT_EQ(call("cloud_load_tokens", {{"userId", "u1"}}).value, nullptr);
    f.keychain_error.reset();
    EXPECT_EQ(call("cloud_get_last_user").value, nullptr);
    EXPECT_EQ(f.keychain_gets, 3);
}

TEST_F(CloudCommands, Profiles) {
    const json full = {
        {"id", "x/y.z"}, {"email", "a@b.c"}, {"firstName", "Çağrı"}, {"lastName", "Öz"}};
    ASSERT_TRUE(call("cloud_save_profile", {{"userId", "x/y.z"}, {"profile", full}}).ok);
    // The file name uses sanitise_id of the id ("x/y.z" becomes "xyz"), while the saved JSON keeps
    // the id unchanged.
    const fs::path file = f.creds() / ".cloud-profile-xyz.json";
    EXPECT_EQ(read_all(file),
              R"({"id":"x/y.z","email":"a@b.c","firstName":"Çağrı","lastName":"Öz"})");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(call("cloud_load_profile", {{"userId", "x/y.z"}}).value, full);

    // Missing names are filled with empty texts and extra keys are dropped. A file that is not
    // JSON loads as null rather than as an error.
    write_all(f.creds() / ".cloud-profile-u2.json", R"({"id":"u2","email":"e@f.g","extra":1})");
    EXPECT_EQ(call("cloud_load_profile", {{"userId", "u2"}}).value,
              (json{{"id", "u2"}, {"email", "e@f.g"}, {"firstName", ""}, {"lastName", ""}}));
    write_all(f.creds() / ".cloud-profile-u3.json", "not json");
    EXPECT_EQ(call("cloud_load_profile", {{"userId", "u3"}}).value, nullptr);

    // A legacy profile is read from the keychain under "profile:" plus the raw id, and written
    // under the sanitised name.
    f.put_keychain("profile:u/4", R"({"id":"u/4","email":"k@l.m"})");
    EXPECT_EQ(call("cloud_load_profile", {{"userId", "u/4"}}).value["email"], "k@l.m");
    EXPECT_TRUE(fs::exists(f.creds() / ".cloud-profile-u4.json"));

    ASSERT_TRUE(call("cloud_clear_profile", {{"userId", "x/y.z"}}).ok);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(call("cloud_load_profile", {{"userId", "x/y.z"}}).value, nullptr);

    // Ids that would land on another user's file are refused by every profile command.
    const json x = {{"id", "x"}, {"email", "x@y.z"}, {"firstName", ""}, {"lastName", ""}};
    ASSERT_TRUE(call("cloud_save_profile", {{"userId", "x"}, {"profile", x}}).ok);
    const json refused = {{"kind", "unreadable"},
                          {"message", "kayıtlı oturum okunamadı: geçersiz kullanıcı kimliği"}};
    // Each id contains "..", is ".", or is empty. Save, load and clear all refuse it before
    // touching x's file, which still reads back unchanged afterwards.
    for (const std::string id : {"../x", "..", "x..", "a/../x", ".", ""}) {
        const json other = {{"id", id}, {"email", "o@p.q"}};
        auto saved = call("cloud_save_profile", {{"userId", id}, {"profile", other}});
        EXPECT_FALSE(saved.ok) << id;
        EXPECT_EQ(saved.value, refused) << id;
        auto loaded = call("cloud_load_profile", {{"userId", id}});
        EXPECT_FALSE(loaded.ok) << id;
        EXPECT_EQ(loaded.value, refused) << id;
        auto cleared = call("cloud_clear_profile", {{"userId", id}});
        EXPECT_FALSE(cleared.ok) << id;
        EXPECT_EQ(cleared.value, refused) << id;
    }
    EXPECT_EQ(call("cloud_load_profile", {{"userId", "x"}}).value, x);

    // A profile missing its email is refused while the arguments are parsed, with a plain-string
    // message naming the command and the argument.
    auto bad = call("cloud_save_profile", {{"userId", "u5"}, {"profile", {{"id", "u5"}}}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value,
              "invalid args `profile` for command `cloud_save_profile`: missing field `email`");
}

// Letters and digits from any script, '-' and '_' are kept; '/', '.', spaces and tabs are dropped.
// An id made only of dots and slashes sanitises to the empty text.
TEST(CloudHelpers, SanitisedIds) {
    struct Case {
        std::string in, out;
    };
    for (const auto& c : std::vector<Case>{{"x/y.z", "xyz"},
                                           {"Çağrı-_1", "Çağrı-_1"},
                                           {"../..", ""},
                                           {"a b\tc", "abc"},
                                           {"٣Ⅻ²", "٣Ⅻ²"}}) {
        EXPECT_EQ(cs::sanitise_id(c.in), c.out) << c.in;
    }
}

// The stored tokens read back to the same bytes, in the declared key order; a missing field is
// refused with the reader's text.
TEST(CloudRecords, TokensRoundTrip) {
    // to_json writes accessToken, refreshToken, accessExpiresAt, refreshExpiresAt in that order,
    // which is why the dump equals the input byte for byte.
    const std::string text =
        R"({"accessToken":"at_1","refreshToken":"rt_1","accessExpiresAt":"2026-01-01T00:15:00.000Z",)"
        R"("refreshExpiresAt":"2026-01-31T00:00:00.000Z"})";
    auto tokens = cs::StoredAuthTokens::from_json(json::parse(text));
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(tokens->to_json().dump(), text);
    json missing = json::parse(text);
    missing.erase("refreshToken");
    auto refused = cs::StoredAuthTokens::from_json(missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "missing field `refreshToken`");
}

// The cached profile always writes both names, as empty texts when the cloud gave none.
TEST(CloudRecords, ProfileRoundTrip) {
    struct Case {
        std::string in, out;
    };
    // The output always has id, email, firstName, lastName in that order, whatever the input
    // order. A missing or null name becomes "", and unknown keys are dropped.
    for (const auto& c : std::vector<Case>{
             {R"({"id":"u1","email":"a@b.c","firstName":"Çağrı","lastName":"Öz"})",
              R"({"id":"u1","email":"a@b.c","firstName":"Çağrı","lastName":"Öz"})"},
             {R"({"lastName":"Öz","email":"a@b.c","id":"u1"})",
              R"({"id":"u1","email":"a@b.c","firstName":"","lastName":"Öz"})"},
             {R"({"id":"u1","email":"a@b.c","firstName":null,"lastName":null,"extra":1})",
              R"({"id":"u1","email":"a@b.c","firstName":"","lastName":""})"},
         }) {
        auto p = cs::CachedProfile::from_json(json::parse(c.in));
        ASSERT_TRUE(p) << c.in << ": " << p.error();
        EXPECT_EQ(p->to_json().dump(), c.out) << c.in;
    }
    struct Refusal {
        std::string in, error;
    };
    for (const auto& c : std::vector<Refusal>{
             {R"({"email":"a@b.c"})", "missing field `id`"},
             {R"({"id":"u1","email":"a@b.c","firstName":7})",
              "invalid type: integer `7`, expected a string"},
             {R"("gizli")", "invalid type: string, expected struct CachedProfile"},
         }) {
        auto p = cs::CachedProfile::from_json(json::parse(c.in));
        ASSERT_FALSE(p) << c.in;
        EXPECT_EQ(p.error(), c.error) << c.in;
    }
}

TEST_F(CloudCommands, KnownEmails) {
    struct Step {
        std::string cmd;
        std::string email;
        std::vector<std::string> after;
    };
    // Each email is trimmed and lowercased, including non-ASCII letters, before it is stored. The
    // newest goes first, and adding it again moves it to the front. A blank email is ignored, and
    // the list keeps five entries, so adding f@x drops the oldest, b@x. Removal matches the same
    // normalised form, and removing an absent email changes nothing.
    std::vector<Step> steps = {
        {"cloud_add_known_email", "  ALİ@X.COM ", {"ali\xcc\x87@x.com"}},
        {"cloud_add_known_email", "b@x", {"b@x", "ali\xcc\x87@x.com"}},
        {"cloud_add_known_email", "ALİ@x.com", {"ali\xcc\x87@x.com", "b@x"}},
        {"cloud_add_known_email", " \t ", {"ali\xcc\x87@x.com", "b@x"}},
        {"cloud_add_known_email", "c@x", {"c@x", "ali\xcc\x87@x.com", "b@x"}},
        {"cloud_add_known_email", "d@x", {"d@x", "c@x", "ali\xcc\x87@x.com", "b@x"}},
        {"cloud_add_known_email", "e@x", {"e@x", "d@x", "c@x", "ali\xcc\x87@x.com", "b@x"}},
        {"cloud_add_known_email", "f@x", {"f@x", "e@x", "d@x", "c@x", "ali\xcc\x87@x.com"}},
        {"cloud_remove_known_email", " D@X ", {"f@x", "e@x", "c@x", "ali\xcc\x87@x.com"}},
        {"cloud_remove_known_email", "yok@x", {"f@x", "e@x", "c@x", "ali\xcc\x87@x.com"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.cmd + " " + s.email);
        auto r = call(s.cmd, {{"email", s.email}});
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(call("cloud_get_known_emails").value, json(s.after));
    }
    EXPECT_EQ(f.settings["refreshIntervalSec"], 86400) << "the rest of the section is kept";
    // A failed settings write answers with its text as an error and leaves the stored list at its
    // four entries.
    f.settings_error = "ayar dosyası yazılamadı";
    auto failed = call("cloud_add_known_email", {{"email", "g@x"}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "ayar dosyası yazılamadı");
    EXPECT_EQ(call("cloud_get_known_emails").value.size(), 4u);
}

TEST_F(CloudCommands, ApiUrlIsStoredExactly) {
    // Surrounding spaces and the trailing slash are kept exactly. A failed write returns its text
    // and leaves the earlier URL in place.
    ASSERT_TRUE(call("cloud_set_api_url", {{"url", "  http://127.0.0.1:8787/ "}}).ok);
    EXPECT_EQ(call("cloud_get_api_url").value, "  http://127.0.0.1:8787/ ");
    f.settings_error = "kayıt hatası";
    EXPECT_EQ(call("cloud_set_api_url", {{"url", "x"}}).value, "kayıt hatası");
    EXPECT_EQ(call("cloud_get_api_url").value, "  http://127.0.0.1:8787/ ");
}

TEST_F(CloudCommands, ClientIdentity) {
    auto none = call("client_identity");
    // Without a signed-in user, installId is null.
    EXPECT_EQ(none.value.dump(),
              R"({"appVersion":"0.8.3","installId":null,"platform":"linux-x86_64"})");
    // A doctor's identity goes only to that doctor signed in, as the page signs them in.
    register_storage_commands(registry);
    // Asking for a doctor who is not the current user, or for the empty id, is refused with
    // WindowRights::kOtherDoctor.
    EXPECT_EQ(call("client_identity", {{"userId", "u1"}}).value, WindowRights::kOtherDoctor);
    ASSERT_TRUE(call("set_current_user", {{"userId", "u1"}}).ok);
    // Once u1 is current, installId is derive_install_uuid over the secret and "usage:u1". It is
    // the same on every call, and it is also the answer when no userId is given.
    auto a = call("client_identity", {{"userId", "u1"}}).value["installId"];
    EXPECT_EQ(a, install_id::derive_install_uuid(f.secret, "usage:u1"));
    EXPECT_EQ(call("client_identity", {{"userId", "u1"}}).value["installId"], a);
    EXPECT_EQ(call("client_identity").value["installId"], a);
    EXPECT_EQ(call("client_identity", {{"userId", ""}}).value, WindowRights::kOtherDoctor);
    f.secret.fill(9);
    EXPECT_NE(call("client_identity", {{"userId", "u1"}}).value["installId"], a);
    // Signing out restores the null current user.
    ASSERT_TRUE(call("set_current_user", {{"userId", nullptr}}).ok);
}

}  // namespace
}  // namespace nuvak
