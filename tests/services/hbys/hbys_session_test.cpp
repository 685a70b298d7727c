// The HBYS session commands end to end: the dispatcher, the real engine bridge, the stand-in
// engine as a child process and the fake hospital system on 127.0.0.1.
#include "services/hbys/hbys_session.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "platform/keychain.hpp"
#include "services/hbys/hbys_accounts.hpp"
#include "services/keys/keyring.hpp"
#include "services/settings/config.hpp"
#include "support/engine_fixture.hpp"
#include "support/fake_hbys.hpp"
#include "support/signed_in.hpp"
#include "support/standin_commands.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

using testing::run_task;

// Builds the answer that auth_attach and auth_attach_target give. All three keys are always
// present, so a missing error or code is compared as an explicit JSON null, not as an absent key.
json result(bool success, json error, json code) {
    return {{"success", success}, {"error", std::move(error)}, {"code", std::move(code)}};
}

// Each test gets a fake hospital system, an in-memory keychain it can inspect, its own data
// directory and a signed-in doctor. A test calls start() to bring up the engine; one that never
// does, like WithoutAnEngine, sees the answers given when no engine runs.
class HbysSession : public testing::StandinCommandTest {
  protected:
    testing::FakeHbys hbys;
    // Installed directly as the secret store, so tests can seed entries, count calls, hold reads
    // or make them fail without going through any command.
    std::shared_ptr<platform::FakeSecretStore> keychain =
        std::make_shared<platform::FakeSecretStore>();
    testing::ScopedEnv env;
    // listed() and saved() write under the same literal doctor id, so renaming this doctor means
    // renaming it there as well.
    testing::SignedIn doctor{"hekim-1"};

    // Runs before every test body, so the configured hospital address and the data directory are
    // in place before start() or any call.
    HbysSession() {
        env.set("NUVAK_DATA_DIR", (dir / "data").string());
        register_hbys_commands(registry);
        register_engine_commands(registry);
        app.state_.secret_store = keychain;
        app.state_.config = std::make_shared<ConfigState>(dir / "config.json", LoadedConfig{});
        set_url(hbys.url());
    }
    // An account of the signed-in doctor's list, and its password as the doctor saved it.
    void listed(const std::string& user) {
        hbys::HbysAccount a;
        a.username = user;
        a.birimAdi = "Dahiliye";
        // Saves the account with no password (nullopt): the doctor's list gets the entry while the
        // keychain gets no password for it, which is the state
        // MissingOrUnreadablePasswordsFailBeforeTheEngine needs.
        ASSERT_TRUE(hbys::HbysAccountStore(storage::user_dir("hekim-1"), "hekim-1", *keychain)
                        .save(a, std::nullopt));
    }
    void saved(const std::string& user, const std::string& password) {
        listed(user);
        // Writes the password under the same service and per-doctor entry name that a silent login
        // reads, without going through the save command.
        keychain->put(hbys::kService, hbys::password_entry("hekim-1", user), password);
    }
    void set_url(const std::string& url) {
        std::lock_guard l(app.state_.config->mutex);
        app.state_.config->record.hbys.url = url;
    }
    // The payload of the first session status of that state the engine reported.
    json status_event(const std::string& state) {
        // Stays null if the event never shows up; the failed EXPECT then reports the timeout, and
        // the caller's checks fail on the null payload.
        json found;
        EXPECT_TRUE(testing::eventually([&] {
            for (const auto& [name, payload] : app.events())
                if (name == "sidecar:session_status" && payload.value("state", "") == state) {
                    found = payload;
                    return true;
                }
            return false;
        }));
        return found;
    }
};

// A whitespace-only address counts as unset after trimming. A password is saved on purpose: each
// attach path must still answer before any session.attach is sent and before the keychain is read
// at all (zero calls).
TEST_F(HbysSession, ABlankHbysAddressAnswersWithoutAskingTheEngine) {
    start();
    set_url("   ");
    saved("dr1", "pw");
    EXPECT_EQ(
        call("auth_attach", {{"accountId", "manual-session"}}).value,
        result(false, "HBYS URL ayarlanmamış. Önce ayarlardan HBYS adresini girin.", "UNKNOWN"));
    EXPECT_EQ(
        call("auth_attach", {{"accountId", "m"}, {"silentLogin", {{"username", "dr1"}}}}).value,
        result(false, "HBYS URL ayarlanmamış. Önce ayarlardan HBYS adresini girin.", "UNKNOWN"));
    // auth_attach_target checks its own url argument, not the configured address, and a blank one
    // gets its own message.
    EXPECT_EQ(call("auth_attach_target", {{"accountId", "m"}, {"url", " \t"}}).value,
              result(false, "Hedef adres boş olamaz.", "UNKNOWN"));
    EXPECT_TRUE(sent("session.attach").empty());
    EXPECT_EQ(keychain->calls(), 0u);
}

TEST_F(HbysSession, ASilentLoginTakesTheSavedPasswordAndOpensTheSession) {
    start();
    saved("dr1", "pw");
    auto a = call("auth_attach",
                  {{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value, result(true, nullptr, nullptr));
    auto logins = hbys.logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["username"], "dr1");
    EXPECT_EQ(logins[0]["ok"], true);
    // The engine got the stored password (its log keeps only the length) and no empty keys.
    ASSERT_EQ(sent("session.attach").size(), 1u);
    EXPECT_EQ(sent("session.attach")[0],
              (json{{"accountId", "manual-session"},
                    {"url", hbys.url()},
                    {"silentLogin", {{"username", "dr1"}, {"password", "<2 chars>"}}}}));
    // After the attach, the same accountId is reported as a live session.
    EXPECT_EQ(call("auth_check_session", {{"accountId", "manual-session"}}).value, true);
}

// The keychain refuses a second call for an entry whose first is pending (a permission window
// may be up). A login reading its saved password while a keychain command reads the same entry
// (the night-duty panel asks which account logs in, as the doctor switches night duty on) waits
// for its turn and logs in; it never fails as if a window were open.
TEST_F(HbysSession, ALoginReadsItsPasswordInTurnWithTheKeychainCommands) {
    start();
    // Wraps the fake in a KeychainStore with an in-flight tracker, so reads of the same entry are
    // coordinated the way the comment above describes, instead of going straight to the fake.
    app.state_.secret_store = std::make_shared<KeychainStore>(
        keychain, KeychainStore::kDefaultDeadline, std::make_shared<KeychainInflight>());
    saved("dr1", "pw");
    // From here, reads block inside the fake keychain until release(), like a permission window
    // left open.
    keychain->hold();
    std::promise<bool> panel_read;
    auto panel = panel_read.get_future();
    // The panel's read is posted on the keychain lane. wait_for_blocked(1) makes sure it is
    // pending inside the keychain before the login starts, so the login really meets a read
    // already in progress.
    asio::post(app.runtime().lane(Lane::keychain), [&, store = app.state_.secret_store] {
        auto read = store->get_password(hbys::kService, hbys::password_entry("hekim-1", "dr1"));
        panel_read.set_value(read && *read == "pw");
    });
    keychain->wait_for_blocked(1);
    auto login = call_later(
        "auth_attach", {{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}});
    // Still unanswered after 500 ms while the keychain is held means the login queued behind the
    // panel's read. An earlier answer would mean it failed or read beside it.
    const bool waited_its_turn =
        login.wait_for(std::chrono::milliseconds(500)) == std::future_status::timeout;
    // Releasing lets both reads go through. The panel must still get "pw", and the login must then
    // succeed with the same two-character password.
    keychain->release();
    EXPECT_TRUE(panel.get());
    auto answer = login.get();
    EXPECT_TRUE(waited_its_turn) << "answered beside the panel's read: " << answer.value;
    EXPECT_EQ(answer.value, result(true, nullptr, nullptr));
    ASSERT_EQ(sent("session.attach").size(), 1u);
    EXPECT_EQ(sent("session.attach")[0]["silentLogin"]["password"], "<2 chars>");
}

TEST_F(HbysSession, TheAddressIsSentTrimmedAndOptionalKeysOnlyWhenGiven) {
    start();
    // Spaces on both sides of the stored address; the payload below must carry the bare address.
    set_url(" " + hbys.url() + " ");
    auto a = call("auth_attach", {{"accountId", "a"},
                                  {"silentLogin",
                                   {{"username", "dr.deniz"},
                                    {"password", "deniz-2026"},
                                    {"candidateDoctors", {"Dr. Ece Tan", "Dr. Deniz Aksoy"}}}}});
    EXPECT_EQ(a.value, result(true, nullptr, nullptr));
    auto payload = sent("session.attach").at(0);
    // Surrounding spaces of the stored address are trimmed, as every other caller reads it.
    EXPECT_EQ(payload["url"], hbys.url());
    EXPECT_EQ(payload["silentLogin"]["candidateDoctors"],
              json::array({"Dr. Ece Tan", "Dr. Deniz Aksoy"}));
    // organizasyonId was not given, so the payload must not carry the key at all, not even as
    // null.
    EXPECT_FALSE(payload["silentLogin"].contains("organizasyonId"));
    // The hospital recorded exactly one session, under the second candidate. The first one, "Dr.
    // Ece Tan", is the doctor the refusal test shows as unavailable.
    EXPECT_EQ(hbys.sessions(),
              json::parse(R"([{"username":"dr.deniz","doctor":"Dr. Deniz Aksoy"}])"));

    // Without credentials the user logs in by hand; cancelled here.
    auto manual = call_later("auth_attach", {{"accountId", "b"}});
    (void)status_event("awaiting_user_login");
    // A manual attach sends only accountId and url, with no silentLogin or optional keys.
    std::vector<std::string> keys;
    const json manual_payload = sent("session.attach").at(1);
    for (const auto& [k, v] : manual_payload.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"accountId", "url"}));
    // Cancels through a raw engine message, which is what lets the pending call_later future
    // resolve.
    call("sidecar_request",
         {{"msgType", "session.attach.cancel"}, {"payload", {{"accountId", "b"}}}});
    EXPECT_EQ(manual.get().value, result(false, "Giriş iptal edildi", "USER_CANCELLED"));
}

// An empty password counts as no password. The keychain is read, and a missing entry fails with
// the user name; after fail_with, the keychain error comes back wrapped in the answer. In neither
// case is anything sent to the engine.
TEST_F(HbysSession, MissingOrUnreadablePasswordsFailBeforeTheEngine) {
    start();
    listed("dr1");
    auto silent =
        json{{"accountId", "m"}, {"silentLogin", {{"username", "dr1"}, {"password", ""}}}};
    EXPECT_EQ(call("auth_attach", silent).value,
              result(false, "Şifre keychain'de yok: dr1", "UNKNOWN"));
    keychain->fail_with("kilitli");
    EXPECT_EQ(call("auth_attach", silent).value,
              result(false, "keyring read: keyring backend hatası: kilitli", "UNKNOWN"));
    EXPECT_TRUE(sent("session.attach").empty());
}

TEST_F(HbysSession, EachRefusalOfTheHospitalSystemComesBackWithItsCode) {
    start();
    // Adds a user who needs a captcha. The other users in the cases below are each refused by the
    // hospital in a different way, and each refusal's code must come back unchanged with a string
    // error.
    hbys.control(
        "/_control/configure",
        json{{"users", {{{"username", "dr.captcha"}, {"password", "c"}, {"captcha", true}}}}});
    struct Case {
        json login;
        std::string code;
    };
    std::vector<Case> cases = {
        {{{"username", "dr1"}, {"password", "yanlış"}}, "AUTH_INVALID_CREDENTIALS"},
        {{{"username", "dr.kilitli"}, {"password", "kilitli"}}, "AUTH_ACCOUNT_LOCKED"},
        {{{"username", "dr.captcha"}, {"password", "c"}}, "AUTH_CAPTCHA_REQUIRED"},
        {{{"username", "dr.deniz"}, {"password", "deniz-2026"}}, "AUTH_DOCTOR_NOT_FOUND"},
        {{{"username", "dr.deniz"},
          {"password", "deniz-2026"},
          {"candidateDoctors", {"Dr. Ece Tan"}}},
         "AUTH_ALL_DOCTORS_UNAVAILABLE"},
    };
    for (const auto& c : cases) {
        auto a = call("auth_attach", {{"accountId", "m"}, {"silentLogin", c.login}});
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.value["success"], false) << c.code;
        EXPECT_EQ(a.value["code"], c.code);
        EXPECT_TRUE(a.value["error"].is_string()) << c.code;
    }
    // None of the refused logins left a session open at the hospital.
    EXPECT_TRUE(hbys.sessions().empty());
}

TEST_F(HbysSession, EngineRepliesMapToAnAuthResult) {
    struct Case {
        std::string what;
        json scenario;
        json expected;
    };
    // Traced: a success of "true" as a string is not a boolean, so the answer is false; error 5 is
    // not a string, so it becomes null; code "X" is kept. A non-object reply gives all nulls. An
    // error reply is turned into its own message with SIDECAR_NOT_READY.
    std::vector<Case> cases = {
        {"success must be a boolean",
         {{"resultReply",
           {{"session.attach", {{"success", "true"}, {"error", 5}, {"code", "X"}}}}}},
         result(false, nullptr, "X")},
        {"a reply that is no object",
         {{"resultReply", {{"session.attach", {1, 2}}}}},
         result(false, nullptr, nullptr)},
        {"an object without success",
         {{"resultReply", {{"session.attach", {{"error", "e"}, {"code", "C"}}}}}},
         result(false, "e", "C")},
        {"an error reply",
         {{"errorReply", {{"session.attach", {{"code", "BUSY"}, {"message", "meşgul"}}}}}},
         result(false, "Sidecar returned error: [BUSY] meşgul", "SIDECAR_NOT_READY")},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json knobs = c.scenario;
        // Every configure call carries both reply maps, an absent one as an empty object, so what
        // one case configures does not depend on the case before it.
        if (!knobs.contains("resultReply")) knobs["resultReply"] = json::object();
        if (!knobs.contains("errorReply")) knobs["errorReply"] = json::object();
        ASSERT_TRUE(
            call("sidecar_request", {{"msgType", "standin.configure"}, {"payload", knobs}}).ok);
        // Both attach commands must map the same engine reply to the same answer.
        EXPECT_EQ(call("auth_attach", {{"accountId", "m"}}).value, c.expected);
        EXPECT_EQ(call("auth_attach_target", {{"accountId", "m"}, {"url", hbys.url()}}).value,
                  c.expected);
    }
}

// Only a JSON true means yes. The string "true" and the number 1 both read as false, and logout
// answers null even when the engine's close reply is false.
TEST_F(HbysSession, YesMeansExactlyTrue) {
    start({{"resultReply",
            {{"session.check", "true"}, {"session.authorize", 1}, {"session.close", false}}}});
    EXPECT_EQ(call("auth_check_session", {{"accountId", "m"}}).value, false);
    EXPECT_EQ(call("auth_authorize", {{"accountId", "m"}}).value, false);
    auto out = call("auth_logout", {{"accountId", "m"}});
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.value, nullptr);
}

// start() is never called, so every command must answer without an engine rather than fail.
TEST_F(HbysSession, WithoutAnEngine) {
    EXPECT_EQ(call("auth_logout", {{"accountId", "m"}}).value, nullptr);
    EXPECT_EQ(call("auth_check_session", {{"accountId", "m"}}).value, false);
    EXPECT_EQ(call("auth_authorize", {{"accountId", "m"}}).value, false);
    EXPECT_EQ(call("auth_attach", {{"accountId", "m"}}).value,
              result(false, "Sidecar not running", "SIDECAR_NOT_READY"));
}

TEST_F(HbysSession, ALoginTheUserConfirms) {
    // The engine shows the login page in a browser of its own; headless here.
    start({{"browserArgs", {"--headless", "--disable-gpu"}}});
    auto attach = call_later("auth_attach_target", {{"accountId", "manual-session"},
                                                    {"url", hbys.url()},
                                                    {"successSelector", ".ux-desktop-shortcut"}});
    // The awaiting event carries the login page address that the browser login below uses.
    auto awaiting = status_event("awaiting_user_login");
    // The login page was shown before the wait was announced.
    EXPECT_EQ(awaiting["browserOpened"], true) << awaiting;
    // Authorize is false until the user has logged in on the page.
    EXPECT_EQ(call("auth_authorize", {{"accountId", "manual-session"}}).value, false)
        << "not logged in yet";
    hbys.browser_login(awaiting["loginUrl"], "dr1", "pw");
    EXPECT_EQ(call("auth_authorize", {{"accountId", "manual-session"}}).value, true);
    EXPECT_EQ(attach.get().value, result(true, nullptr, nullptr));
    // Giving a successSelector also adds loginDetection "user-confirm" to what the engine
    // receives.
    EXPECT_EQ(sent("session.attach").at(0), (json{{"accountId", "manual-session"},
                                                  {"url", hbys.url()},
                                                  {"loginDetection", "user-confirm"},
                                                  {"successSelector", ".ux-desktop-shortcut"}}));
    EXPECT_EQ(call("auth_check_session", {{"accountId", "manual-session"}}).value, true);
}

TEST_F(HbysSession, ALoginTheUserCancels) {
    start();
    auto attach =
        call_later("auth_attach_target", {{"accountId", "manual-session"}, {"url", hbys.url()}});
    (void)status_event("awaiting_user_login");
    // With no selector given, the attach payload carries no successSelector key.
    EXPECT_FALSE(sent("session.attach").at(0).contains("successSelector"));
    ASSERT_TRUE(call("sidecar_request", {{"msgType", "session.attach.cancel"},
                                         {"payload", {{"accountId", "manual-session"}}}})
                    .ok);
    EXPECT_EQ(attach.get().value, result(false, "Giriş iptal edildi", "USER_CANCELLED"));
    // After a cancel, the session does not authorize.
    EXPECT_EQ(call("auth_authorize", {{"accountId", "manual-session"}}).value, false);
}

TEST_F(HbysSession, OnlyWebAddressesAreOpened) {
    start();
    // Both a file address and a bare host name without a scheme are refused before anything is
    // opened.
    for (std::string url : {"file:///etc/passwd", "hbys.local"}) {
        EXPECT_EQ(call("auth_attach_target", {{"accountId", "m"}, {"url", url}}).value,
                  result(false, "Yalnız http ve https adresleri açılabilir", "INVALID_URL"))
            << url;
    }
}

TEST_F(HbysSession, AnExpiredSessionChecksFalseAndLogoutClosesIt) {
    start();
    saved("dr1", "pw");
    json silent{{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}};
    // After the hospital expires its sessions, the check must turn false, and a second attach
    // under the same accountId must open a new session.
    ASSERT_EQ(call("auth_attach", silent).value["success"], true);
    hbys.control("/_control/expire-sessions", json::object());
    EXPECT_EQ(call("auth_check_session", {{"accountId", "manual-session"}}).value, false);

    ASSERT_EQ(call("auth_attach", silent).value["success"], true);
    EXPECT_EQ(hbys.sessions().size(), 1u);
    // Logout must close the session at the hospital itself, not only locally.
    EXPECT_EQ(call("auth_logout", {{"accountId", "manual-session"}}).value, nullptr);
    EXPECT_TRUE(hbys.sessions().empty());
    EXPECT_EQ(call("auth_check_session", {{"accountId", "manual-session"}}).value, false);
}

TEST_F(HbysSession, ThePasswordReachesNoLogLine) {
    const std::string secret = "Çok-Gizli-Parola-7391";
    start();
    hbys.control("/_control/configure",
                 json{{"users", {{{"username", "dr1"}, {"password", secret}}}}});
    // The password reaches the login twice: once read from the keychain and once passed inline.
    // Neither may appear on stderr, in the log file or in the recorded requests.
    saved("dr1", secret);
    // Capture starts after start(), so only output from the two logins is checked, and it is
    // restored before the text is read.
    testing::StderrCapture err;
    ASSERT_EQ(call("auth_attach", {{"accountId", "m"}, {"silentLogin", {{"username", "dr1"}}}})
                  .value["success"],
              true);
    ASSERT_EQ(call("auth_attach", {{"accountId", "m"},
                                   {"silentLogin", {{"username", "dr1"}, {"password", secret}}}})
                  .value["success"],
              true);
    err.restore();
    EXPECT_EQ(err.text().find(secret), std::string::npos);
    auto log = testing::read_file(log::log_dir() / "nuvak.log");
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(testing::read_file(dir / "requests.jsonl").find(secret), std::string::npos);
}

// The terminal line for a login page no browser could show: once per page, only for such events.
TEST(HbysLoginPageLine, TellsEachPageNoBrowserShowedOnce) {
    const std::string page = "http://127.0.0.1:28788/login?ticket=mDbRBDks26285bQgEQSiXM4rnbBp";
    const auto event = [](ordered_json payload, std::string type = "session.status") {
        SidecarMessage m;
        m.type = std::move(type);
        m.payload = std::move(payload);
        return m;
    };
    // Builds an awaiting_user_login payload; browserOpened defaults to false, which is the case
    // the line is meant for.
    const auto waiting = [&](ordered_json url, ordered_json opened = false) {
        return ordered_json{{"accountId", "manual-session"},
                            {"state", "awaiting_user_login"},
                            {"message", "Tarayıcı açılamadı."},
                            {"loginUrl", std::move(url)},
                            {"browserOpened", std::move(opened)}};
    };
    struct Case {
        std::string name;
        SidecarMessage event;
        bool told;
    };
    // The same payload with the browserOpened key removed altogether, which must not count as "no
    // browser showed it".
    ordered_json no_flag = waiting(page);
    no_flag.erase("browserOpened");
    // The cases run in order and share last. "the same page said again" is untold only because the
    // first case told that page, and later cases each use a fresh suffix, so reordering changes
    // the expected results.
    const std::vector<Case> cases = {
        {"the page, first time", event(waiting(page)), true},
        {"the same page said again", event(waiting(page)), false},
        {"another page", event(waiting(page + "x")), true},
        {"the browser showed it", event(waiting(page + "y", true)), false},
        {"no word on the browser", event(no_flag), false},
        {"another state", event([&] {
             // A fresh page, so only the changed state can explain why nothing is told.
             auto p = waiting(page + "z");
             p["state"] = "connected";
             return p;
         }()),
         false},
        {"another event", event(waiting(page + "z"), "capture.status"), false},
        {"not a web address", event(waiting("file:///etc/passwd")), false},
        {"a line break in it", event(waiting(page + "\n[ERROR] sahte")), false},
        {"a control character in it", event(waiting(page + "\x1b[2J")), false},
        {"a space in it", event(waiting(page + " x")), false},
        {"no text", event(waiting(42)), false},
        {"too long", event(waiting("https://h/" + std::string(2100, 'a'))), false},
        {"https", event(waiting("https://hbys.hastane.test/login?ticket=t")), true},
    };
    // Carries the most recently told page from one case to the next, which is what keeps a
    // repeated page from being told again.
    std::string last;
    for (const auto& c : cases) {
        auto line = hbys::login_page_line(c.event, last);
        EXPECT_EQ(line.has_value(), c.told) << c.name;
        if (line) {
            // A told line is the fixed text plus the page address exactly as received, ending in a
            // newline.
            EXPECT_EQ(*line,
                      "HBYS girişi: tarayıcı açılamadı. Giriş sayfasını bir tarayıcıda açın: " +
                          c.event.payload["loginUrl"].get<std::string>() + "\n")
                << c.name;
        }
    }
}

}  // namespace
}  // namespace nuvak
