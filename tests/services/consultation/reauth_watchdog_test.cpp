// The silent re-login watchdog: its state machine as a table of outcomes, and whole attempts with
// the stand-in engine logging in at the fake hospital system.
#include "services/consultation/reauth_watchdog.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/log.hpp"
#include "core/state.hpp"
#include "platform/keychain.hpp"
#include "services/keys/keyring.hpp"
#include "services/storage/storage_paths.hpp"
#include "support/engine_fixture.hpp"
#include "support/fake_hbys.hpp"
#include "support/signed_in.hpp"
#include "support/standin_commands.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace nuvak::consultation {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using testing::eventually;
using testing::run_task;

AttemptOutcome fail(std::optional<std::string> code = std::nullopt, std::string error = "hata") {
    return AttemptOutcome{false, std::move(code), std::move(error)};
}

// Runs the machine through outcomes; each line: the started attempt (0 = none) and the event.
struct Step {
    std::uint32_t started;
    std::string event;
    json payload;
};

std::vector<Step> run(ReauthState& s, const std::vector<AttemptOutcome>& outcomes,
                      Clock::time_point& now) {
    std::vector<Step> out;
    for (const auto& o : outcomes) {
        // Each later loss arrives when the wait is over.
        if (s.next_allowed_at) now = *s.next_allowed_at;
        auto attempt = begin_reauth_attempt(s, now);
        if (!attempt) {
            out.push_back({0, "", nullptr});
            continue;
        }
        auto [event, payload] = finish_reauth_attempt(s, *attempt, o, now);
        out.push_back({*attempt, event, payload});
    }
    return out;
}

TEST(ReauthWatchdog, StateMachineTable) {
    struct Case {
        std::string what;
        std::vector<AttemptOutcome> outcomes;
        std::vector<std::tuple<std::uint32_t, std::string, json>> expected;
    };
    const json failed30 = {
        {"attempt", 1}, {"maxAttempts", 3}, {"error", "hata"}, {"nextRetrySecs", 30}};
    const json failed120 = {
        {"attempt", 2}, {"maxAttempts", 3}, {"error", "hata"}, {"nextRetrySecs", 120}};
    std::vector<Case> cases = {
        {"three plain failures",
         {fail(), fail(), fail(), fail()},
         {{1, "session:reauth_failed", failed30},
          {2, "session:reauth_failed", failed120},
          {3, "session:reauth_exhausted", {{"attempts", 3}, {"lastError", "hata"}}},
          {0, "", nullptr}}},
        {"doctors unavailable does not count as an attempt",
         {fail(), fail(), fail("AUTH_DOCTOR_NOT_FOUND", "doktor yok"), fail()},
         {{1, "session:reauth_failed", failed30},
          {2, "session:reauth_failed", failed120},
          {3,
           "session:reauth_doctors_unavailable",
           {{"error", "doktor yok"}, {"nextRetrySecs", 900}}},
          {3, "session:reauth_exhausted", {{"attempts", 3}, {"lastError", "hata"}}}}},
        {"doctor waits grow to an hour",
         {fail("AUTH_ALL_DOCTORS_UNAVAILABLE"), fail("AUTH_DOCTOR_NOT_FOUND"),
          fail("AUTH_ALL_DOCTORS_UNAVAILABLE"), fail("AUTH_ALL_DOCTORS_UNAVAILABLE")},
         {{1, "session:reauth_doctors_unavailable", {{"error", "hata"}, {"nextRetrySecs", 900}}},
          {1, "session:reauth_doctors_unavailable", {{"error", "hata"}, {"nextRetrySecs", 1800}}},
          {1, "session:reauth_doctors_unavailable", {{"error", "hata"}, {"nextRetrySecs", 3600}}},
          {1, "session:reauth_doctors_unavailable", {{"error", "hata"}, {"nextRetrySecs", 3600}}}}},
        {"refused credentials block until a reset",
         {fail("AUTH_ACCOUNT_LOCKED", "kilitli"), fail()},
         {{1,
           "session:reauth_credential_error",
           {{"error", "kilitli"}, {"code", "AUTH_ACCOUNT_LOCKED"}}},
          {0, "", nullptr}}},
        {"a success clears the count",
         {fail(), AttemptOutcome{true, {}, {}}, fail()},
         {{1, "session:reauth_failed", failed30},
          {2, "session:reauth_success", {{"attempt", 2}}},
          {1, "session:reauth_failed", failed30}}},
        {"another code is an ordinary failure",
         {fail("AUTH_CAPTCHA_REQUIRED")},
         {{1, "session:reauth_failed", failed30}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReauthState s;
        auto now = Clock::time_point{} + std::chrono::hours(1);
        auto steps = run(s, c.outcomes, now);
        ASSERT_EQ(steps.size(), c.expected.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].started, std::get<0>(c.expected[i])) << i;
            EXPECT_EQ(steps[i].event, std::get<1>(c.expected[i])) << i;
            EXPECT_EQ(steps[i].payload, std::get<2>(c.expected[i])) << i;
        }
        EXPECT_FALSE(s.in_progress);
    }
}

TEST(ReauthWatchdog, NothingStartsWhileBusyOrWaiting) {
    ReauthState s;
    const auto t0 = Clock::time_point{} + std::chrono::hours(1);
    ASSERT_EQ(begin_reauth_attempt(s, t0), 1u);
    EXPECT_EQ(begin_reauth_attempt(s, t0), std::nullopt) << "one attempt at a time";
    (void)finish_reauth_attempt(s, 1, fail(), t0);
    EXPECT_EQ(begin_reauth_attempt(s, t0 + seconds(10)), std::nullopt) << "10 s into 30 s";
    EXPECT_EQ(begin_reauth_attempt(s, t0 + seconds(30)), 2u) << "at the end of the wait";

    ReauthState doctors;
    doctors.doctors_unavailable = std::numeric_limits<std::uint32_t>::max();
    (void)begin_reauth_attempt(doctors, t0);
    auto [name, payload] = finish_reauth_attempt(doctors, 1, fail("AUTH_DOCTOR_NOT_FOUND"), t0);
    EXPECT_EQ(doctors.doctors_unavailable, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(payload["nextRetrySecs"], 3600);
}

class ReauthWatchdogRun : public testing::StandinCommandTest {
  protected:
    testing::FakeHbys hbys;
    std::shared_ptr<platform::FakeSecretStore> keychain =
        std::make_shared<platform::FakeSecretStore>();
    // What the watchdog reads through: the keychain itself unless a test puts the worker between.
    std::shared_ptr<SecretStore> secrets = keychain;
    std::shared_ptr<Guarded<ReauthState>> reauth = std::make_shared<Guarded<ReauthState>>();
    std::vector<hbys::HbysAccount> accounts;
    testing::ScopedEnv env;
    testing::SignedIn doctor{"hekim-1"};

    void SetUp() override {
        env.set("NUVAK_DATA_DIR", (dir / "data").string());
        start();
    }
    // The signed-in doctor's keychain entries: the mark, and a saved password.
    static std::string mark() { return hbys::active_entry("hekim-1"); }
    static std::string saved(const std::string& user) {
        return hbys::password_entry("hekim-1", user);
    }
    void run_once() {
        // The doctor's own list, which the password's read checks too.
        ASSERT_TRUE(hbys::HbysAccountStore(storage::user_dir("hekim-1"), "hekim-1", *keychain)
                        .write_hbys_accounts(accounts));
        WatchdogDeps deps{reauth, svc, secrets, &app, doctor::signed_in()};
        deps.accounts = [this](const std::string&) { return accounts; };
        // WORKAROUND(gcc12-coroutine): named values, no temporaries.
        std::string account = "manual-session", url = hbys.url(), reason = "oturum düştü";
        run_task(app.runtime(), run_reauth_watchdog(std::move(deps), account, url, reason));
    }
    // What the watch announced: the session's events, not those of the engine's own start,
    // which may arrive at any time.
    std::vector<std::pair<std::string, json>> events() {
        std::vector<std::pair<std::string, json>> told;
        for (auto& [name, payload] : app.events())
            if (name.starts_with("session:")) told.emplace_back(name, payload);
        return told;
    }
    std::vector<json> attaches() { return sent("session.attach"); }
};

TEST_F(ReauthWatchdogRun, LogsInWithTheActiveAccountsSavedCredentials) {
    const std::string secret = "Gece-Nobeti-Parola-55";  // ASCII: the log counts characters
    hbys.control("/_control/configure",
                 json{{"users", {{{"username", "dr.deniz"}, {"password", secret}}}}});
    hbys::HbysAccount a;
    a.username = "dr.deniz";
    a.birimAdi = "Kardiyoloji";
    a.candidateDoctors = {"Dr. Ece Tan", "Dr. Deniz Aksoy"};
    a.organizasyonId = 2;
    accounts = {a};
    keychain->put(hbys::kService, mark(), "dr.deniz");
    keychain->put(hbys::kService, saved("dr.deniz"), secret);

    testing::StderrCapture err;
    run_once();
    err.restore();
    auto ev = events();
    std::vector<std::string> names;
    for (const auto& [n, p] : ev)
        if (n.starts_with("session:")) names.push_back(n);
    EXPECT_EQ(names,
              (std::vector<std::string>{"session:reauth_started", "session:reauth_success"}));
    for (const auto& [n, p] : ev) {
        if (n == "session:reauth_started") {
            EXPECT_EQ(p, (json{{"attempt", 1}, {"maxAttempts", 3}, {"reason", "oturum düştü"}}));
        }
    }
    auto sent = attaches();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["silentLogin"]["candidateDoctors"],
              json::array({"Dr. Ece Tan", "Dr. Deniz Aksoy"}));
    EXPECT_EQ(sent[0]["silentLogin"]["organizasyonId"], 2);
    EXPECT_EQ(sent[0]["silentLogin"]["password"], "<" + std::to_string(secret.size()) + " chars>");
    EXPECT_EQ(hbys.sessions(),
              json::parse(R"([{"username":"dr.deniz","doctor":"Dr. Deniz Aksoy"}])"));
    // The password is in no log line and no event.
    EXPECT_EQ(err.text().find(secret), std::string::npos);
    EXPECT_EQ(testing::read_file(log::log_dir() / "nuvak.log").find(secret), std::string::npos);
    for (const auto& [n, p] : ev) EXPECT_EQ(p.dump().find(secret), std::string::npos) << n;
    auto l = reauth->lock();
    EXPECT_EQ(l->attempts, 0u);
}

// The watchdog's login is recorded by the gate under the account it logged in: the next doctor's
// change closes that session, not one of no account.
TEST_F(ReauthWatchdogRun, TheGateRecordsAndClosesTheAccountItLoggedIn) {
    hbys::HbysAccount a;
    a.username = "dr1";
    a.birimAdi = "Dahiliye";
    a.candidateDoctors = {"Dr. X"};
    accounts = {a};
    keychain->put(hbys::kService, mark(), "dr1");
    keychain->put(hbys::kService, saved("dr1"), "pw");
    run_once();
    ASSERT_EQ(events().back().first, "session:reauth_success");
    ASSERT_EQ(attaches().size(), 1u);
    EXPECT_EQ(attaches()[0]["accountId"], "manual-session");
    auto gate = app.state().hbys_sessions;
    EXPECT_EQ(gate->opened(), std::vector<std::string>{"manual-session"});

    // The change ends the doctor's scope, which closes what the gate recorded for it.
    storage::set_current_user_id("dr-b");
    ASSERT_TRUE(eventually([&] { return !sent("session.close").empty(); }));
    EXPECT_EQ(sent("session.close")[0]["accountId"], "manual-session");
    ASSERT_TRUE(eventually([&] { return !gate->closing("manual-session"); }));
    EXPECT_FALSE(gate->closing(""));
}

// With no login saved to try with, no attempt is made nor announced: the watch hears at once that
// no automatic-login account is saved (not that tries were used up), and later session losses
// start nothing until a poll succeeds.
TEST_F(ReauthWatchdogRun, WithoutASavedLoginNothingIsTried) {
    hbys::HbysAccount a;
    a.username = "dr1";
    a.birimAdi = "Dahiliye";
    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::string error;
    };
    std::vector<Case> cases = {
        {"no active account", [] {}, "Kayıtlı HBYS hesabı yok (keychain boş)"},
        {"no profile for it", [&] { keychain->put(hbys::kService, mark(), "dr1"); },
         "Hesap meta'sı bulunamadı: dr1"},
        {"no candidate doctors", [&] { accounts = {a}; },
         "Hesap meta'sında aday doktor listesi boş — otomatik giriş yapılamaz"},
        {"no password",
         [&] {
             a.candidateDoctors = {"Dr. X"};
             accounts = {a};
         },
         "Şifre keychain'de yok: dr1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        {
            auto l = reauth->lock();
            *l = ReauthState{};
            l->attempts = 1;  // one earlier try of this night, kept as it was
        }
        auto before = events().size();
        run_once();
        auto ev = events();
        ASSERT_EQ(ev.size(), before + 1);
        EXPECT_EQ(ev.back().first, "session:reauth_no_account");
        EXPECT_EQ(ev.back().second, (json{{"error", c.error}}));
        {
            auto l = reauth->lock();
            EXPECT_TRUE(l->blocked);
            EXPECT_FALSE(l->in_progress);
            EXPECT_EQ(l->attempts, 1u);
        }
        run_once();
        EXPECT_EQ(events().size(), before + 1);
    }
    EXPECT_TRUE(attaches().empty());
}

// The session drops and the consultation module asks at once whether an account is saved (a
// keychain command reading the active-account entry) as the watchdog reads that same entry. The
// keychain refuses the second of two calls for one entry; the watchdog's read waits its turn, so
// it is not taken for an unreadable keychain and counted as a try ("Yeniden bağlanılıyor").
TEST_F(ReauthWatchdogRun, ReadsTheKeychainInTurnWithTheModulesQuestion) {
    secrets = std::make_shared<KeychainStore>(keychain, KeychainStore::kDefaultDeadline,
                                              std::make_shared<KeychainInflight>());
    {
        auto l = reauth->lock();
        l->attempts = 1;  // one earlier try of this night
    }
    keychain->hold();
    std::promise<void> module_asked;
    auto module = module_asked.get_future();
    asio::post(app.runtime().lane(Lane::keychain), [&, store = secrets] {
        (void)store->get_password(hbys::kService, mark());
        module_asked.set_value();
    });
    keychain->wait_for_blocked(1);
    auto watchdog = std::async(std::launch::async, [this] { run_once(); });
    const bool waited_its_turn =
        watchdog.wait_for(std::chrono::milliseconds(500)) == std::future_status::timeout;
    keychain->release();
    module.get();
    watchdog.get();
    EXPECT_TRUE(waited_its_turn) << "the watchdog's read was answered beside the module's";
    // Nothing saved: nobody will log in again, and the earlier try is all there was.
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(events().back().first, "session:reauth_no_account");
    EXPECT_EQ(events().back().second, (json{{"error", "Kayıtlı HBYS hesabı yok (keychain boş)"}}));
    auto l = reauth->lock();
    EXPECT_EQ(l->attempts, 1u);
}

TEST_F(ReauthWatchdogRun, RefusalsAndAnswersOfTheEngine) {
    hbys::HbysAccount a;
    a.username = "dr1";
    a.birimAdi = "Dahiliye";
    a.candidateDoctors = {"Dr. X"};
    accounts = {a};
    keychain->put(hbys::kService, mark(), "dr1");
    keychain->put(hbys::kService, saved("dr1"), "yanlış");
    run_once();
    EXPECT_EQ(events().back().first, "session:reauth_credential_error");
    EXPECT_EQ(events().back().second["code"], "AUTH_INVALID_CREDENTIALS");
    {
        auto l = reauth->lock();
        EXPECT_TRUE(l->blocked);
        *l = ReauthState{};
    }
    // A reply object without success or texts.
    ASSERT_TRUE(testing::ask(app.runtime(), svc, "standin.configure",
                             json{{"resultReply", {{"session.attach", json::object()}}}}));
    run_once();
    EXPECT_EQ(events().back().first, "session:reauth_failed");
    EXPECT_EQ(events().back().second["error"], "Otomatik giriş başarısız");
    {
        auto l = reauth->lock();
        *l = ReauthState{};
    }
    ASSERT_TRUE(testing::ask(
        app.runtime(), svc, "standin.configure",
        json{{"resultReply", json::object()},
             {"errorReply", {{"session.attach", {{"code", "X"}, {"message", "m"}}}}}}));
    run_once();
    EXPECT_EQ(events().back().second["error"], "session.attach: Sidecar returned error: [X] m");
}

}  // namespace
}  // namespace nuvak::consultation
