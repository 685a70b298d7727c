// A change of the storage user ends what the previous doctor left in memory: the commands, the
// real engine bridge with the stand-in engine, and the fake hospital system on 127.0.0.1.
#include "app/user_change.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <map>

#include "commands/commands.hpp"
#include "commands/consultation.hpp"
#include "platform/keychain.hpp"
#include "services/alarms/alarm_service.hpp"
#include "services/alarms/consultation_link.hpp"
#include "services/consultation/consultation_service.hpp"
#include "services/hbys/hbys_accounts.hpp"
#include "services/hbys/hbys_session.hpp"
#include "services/hbys/session_gate.hpp"
#include "services/settings/config.hpp"
#include "services/storage/notes.hpp"
#include "services/storage/storage_paths.hpp"
#include "support/consultation_access.hpp"
#include "support/fake_hbys.hpp"
#include "support/standin_commands.hpp"
#include "support/storage_tree.hpp"
#include "support/temp_home.hpp"

namespace nuvak {
namespace {

using consultation::Consultation;
using consultation::Priority;
using consultation::Status;
using testing::eventually;

Consultation pending(std::string id) {
    Consultation c;
    c.id = std::move(id);
    c.receivedAt = util::parse_rfc3339("2026-12-15T07:00:00Z").value();
    c.department = "Kardiyoloji";
    c.priority = Priority::Urgent;
    c.status = Status::Pending;
    return c;
}

// Every pending request rings.
const json kRingAll = json::parse(R"({"rules":[{"id":"hepsi","name":"Hepsi",
    "conditions":[{"type":"accumulation","op":"gte","value":1}]}]})");

class UserChange : public testing::StandinCommandTest {
  protected:
    testing::StorageTree tree;
    testing::FakeHbys hbys;
    std::shared_ptr<platform::FakeSecretStore> keychain =
        std::make_shared<platform::FakeSecretStore>();
    std::shared_ptr<ConsultationService> watch = std::make_shared<ConsultationService>(nullptr);
    std::shared_ptr<AlarmService> alarms =
        std::make_shared<AlarmService>(consultation_access(watch), AlarmRules{});
    std::unique_ptr<storage::UserChangeSubscription> subscription;

    UserChange() {
        register_storage_commands(registry);
        register_consultation_commands(registry);
        register_alarm_commands(registry);
        register_hbys_commands(registry);
        register_engine_commands(registry);
        register_automation_commands(registry);
        app.state_.secret_store = keychain;
        app.state_.consultation = watch;
        app.state_.alarms = alarms;
        app.state_.config = std::make_shared<ConfigState>(dir / "config.json", LoadedConfig{});
        {
            std::lock_guard l(app.state_.config->mutex);
            app.state_.config->record.hbys.url = hbys.url();
        }
        save_login("dr-a");
        subscription = watch_user_changes(app);
    }
    ~UserChange() override { subscription.reset(); }

    // What the engine tells, as the bridge hears it before any window does.
    struct Heard {
        std::mutex mutex;
        std::vector<SidecarMessage> messages;
    };
    std::shared_ptr<Heard> heard = [this] {
        auto h = std::make_shared<Heard>();
        svc->on_event([h](const SidecarMessage& m) {
            std::lock_guard lock(h->mutex);
            h->messages.push_back(m);
        });
        return h;
    }();
    // The first event the engine told of `type` for run `run_id` (any run: empty), with the
    // member `key` equal to `value` when given.
    std::optional<json> engine_told(std::string_view type, const std::string& run_id = {},
                                    const char* key = nullptr, const json& value = {}) {
        std::lock_guard lock(heard->mutex);
        for (const auto& m : heard->messages) {
            if (m.type != type || !m.payload.is_object()) continue;
            const json p = json(m.payload);
            if (!run_id.empty() && p.value("runId", "") != run_id) continue;
            if (key && (!p.contains(key) || p[key] != value)) continue;
            return p;
        }
        return std::nullopt;
    }
    void configure(const json& knobs) { testing::configure_standin(app.runtime(), svc, knobs); }

    // The doctor saved the hospital account "dr1" with its password: their own copy.
    void save_login(const std::string& doctor) {
        hbys::HbysAccount account;
        account.username = "dr1";
        account.birimAdi = "Dahiliye";
        EXPECT_TRUE(hbys::HbysAccountStore(tree.root() / "users" / doctor, doctor, *keychain)
                        .write_hbys_accounts({account}));
        keychain->put(hbys::kService, hbys::password_entry(doctor, "dr1"), "pw");
    }

    // A call handed to the dispatcher at once, in order with the calls after it, as a page sends
    // without waiting for the answer; the answer comes later.
    std::future<testing::TestApp::Answer> send(std::string name, json args = json::object()) {
        auto answered = std::make_shared<std::promise<testing::TestApp::Answer>>();
        auto answer = answered->get_future();
        Call c;
        c.name = std::move(name);
        c.body = std::move(args);
        c.responder = Responder([answered](bool ok, const ordered_json& v) {
            answered->set_value({ok, json(v), v});
        });
        Dispatcher d(app, registry);
        EXPECT_TRUE(d.invoke_handler(std::move(c)));
        return answer;
    }

    // The storage lane busy (a large index being read) until the promise is kept.
    std::promise<void> busy_storage_lane() {
        std::promise<void> go;
        std::shared_future<void> gate = go.get_future().share();
        auto started = std::make_shared<std::promise<void>>();
        auto running = started->get_future();
        asio::post(app.runtime().lane(Lane::storage), [gate, started] {
            started->set_value();
            gate.wait();
        });
        running.wait();
        return go;
    }

    std::size_t held_logins() {
        return hbys.control("/_control/held-logins")["held"].get<std::size_t>();
    }

    // Polls that reached their end, well or not.
    std::size_t polled() {
        std::size_t n = 0;
        for (const auto& [name, payload] : app.events())
            n += name == "consultation:polled" || name == "consultation:poll_error";
        return n;
    }

    void use(const json& user) { ASSERT_TRUE(call("set_current_user", {{"userId", user}}).ok); }

    // Doctor A at work: the hospital session open, the unit polled, a request read, a rule ringing.
    void doctor_a_at_work() {
        use("dr-a");
        auto attach = call("auth_attach", {{"accountId", "manual-session"},
                                           {"silentLogin", {{"username", "dr1"}}}});
        ASSERT_EQ(attach.value["success"], true) << attach.value;
        const auto polls = polled();
        ASSERT_TRUE(
            call("consultation_start_polling",
                 {{"accountId", "manual-session"}, {"birimId", 1529}, {"intervalSecs", 600}})
                .ok);
        // The first poll answers at once (its list replaces the store); the next is ten minutes
        // away.
        ASSERT_TRUE(eventually([&] { return polled() > polls; }));
        watch->merge({pending("K-1"), pending("K-2")});
        ASSERT_TRUE(call("consultation_mark_read", {{"id", "K-1"}, {"read", true}}).ok);
        ASSERT_TRUE(call("alarm_set_rules", {{"rules", kRingAll}}).ok);
        evaluate_alarms(*alarms);
        ASSERT_EQ(call("alarm_get_state").value["active"].size(), 1u);
        ASSERT_EQ(call("auth_check_session", {{"accountId", "manual-session"}}).value, true);
    }
};

TEST_F(UserChange, AnotherDoctorFindsNothingOfThePreviousOne) {
    start();
    doctor_a_at_work();

    struct Case {
        const char* name;
        json next;
    };
    // Sign-out, and a sign-in of another doctor straight after A.
    for (const auto& c : {Case{"signed out", nullptr}, Case{"doctor B", "dr-b"}}) {
        SCOPED_TRACE(c.name);
        const auto closes = sent("session.close").size();
        use(c.next);
        EXPECT_EQ(call("consultation_get_all").value, json::array());
        EXPECT_EQ(call("consultation_pending_count").value, 0);
        EXPECT_FALSE(consultation::lock_recovering(ConsultationServiceTestAccess::polling(*watch))
                         ->has_value());
        EXPECT_FALSE(watch->consultation_watch_active());
        // The hospital session A opened is closed in the engine.
        EXPECT_TRUE(eventually([&] { return sent("session.close").size() > closes; }));
        EXPECT_EQ(call("auth_check_session", {{"accountId", "manual-session"}}).value, false);
        // A rule of the new doctor rings on nothing of A's, and A's read mark is gone with the
        // record: the same request fetched for B is unread.
        auto rules = call("alarm_set_rules", {{"rules", kRingAll}});
        if (c.next.is_null())
            EXPECT_EQ(rules.value, doctor::kNoDoctor);
        else
            ASSERT_TRUE(rules.ok) << rules.value;
        evaluate_alarms(*alarms);
        EXPECT_EQ(call("alarm_get_state").value["active"], json::array());
        watch->merge({pending("K-1")});
        EXPECT_EQ(call("consultation_get_all").value.at(0)["notificationRead"], false);
        watch->clear();
        doctor_a_at_work();
    }
}

// The sessions closed are the ones open at the change, whenever the task that closes them runs:
// a session the next doctor opens before it runs stays theirs.
TEST_F(UserChange, TheSessionsClosedAreThoseOpenAtTheChange) {
    start();
    doctor_a_at_work();
    const auto closes = sent("session.close").size();
    // Both task threads busy: nothing spawned by the change runs yet.
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::latch busy(2);
    for (int i = 0; i < 2; ++i)
        asio::post(app.runtime().io(), [gate, &busy] {
            busy.count_down();
            gate.wait();
        });
    busy.wait();
    use("dr-b");
    EXPECT_EQ(app.state_.hbys_sessions->opened(), std::vector<std::string>{});
    go.set_value();
    EXPECT_TRUE(eventually([&] { return sent("session.close").size() == closes + 1; }));
    EXPECT_EQ(call("auth_check_session", {{"accountId", "manual-session"}}).value, false);
}

// The close of the leaving doctor's session is slow to be answered (well within the hold's limit):
// what the next doctor asks of that account meanwhile waits for it, and a session they open then
// is theirs and stays open.
TEST_F(UserChange, TheNextDoctorNeverMeetsTheSessionBeingClosed) {
    start({{"delay", {{"session.close", 300}}}});
    doctor_a_at_work();
    const auto closes = sent("session.close").size();
    use("dr-b");
    EXPECT_EQ(call("auth_check_session", {{"accountId", "manual-session"}}).value, false);
    EXPECT_EQ(sent("session.close").size(), closes + 1);
    save_login("dr-b");
    auto attach = call("auth_attach",
                       {{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}});
    ASSERT_EQ(attach.value["success"], true) << attach.value;
    EXPECT_EQ(call("auth_check_session", {{"accountId", "manual-session"}}).value, true);
    EXPECT_EQ(sent("session.close").size(), closes + 1);
}

TEST_F(UserChange, TheSameDoctorAgainKeepsTheWatch) {
    start();
    doctor_a_at_work();
    const auto closes = sent("session.close").size();
    use("dr-a");  // the key step runs again for the same doctor (an engine restart, a reload)
    EXPECT_EQ(call("consultation_get_all").value.size(), 2u);
    EXPECT_TRUE(
        consultation::lock_recovering(ConsultationServiceTestAccess::polling(*watch))->has_value());
    EXPECT_EQ(call("auth_check_session", {{"accountId", "manual-session"}}).value, true);
    EXPECT_EQ(sent("session.close").size(), closes);
}

TEST_F(UserChange, TheDoctorWhoLeftFindsTheirOwnFilesAgain) {
    use("dr-a");
    ASSERT_TRUE(call("alarm_set_rules", {{"rules", kRingAll}}).ok);
    use("dr-b");
    EXPECT_EQ(call("alarm_get_rules").value["rules"], json::array());
    use("dr-a");
    EXPECT_EQ(call("alarm_get_rules").value["rules"].at(0)["id"], "hepsi");
}

// A's fetch is on its way (the engine answers it late) when B signs in: the list it brings back
// is A's, and is neither stored nor told to the windows; a fetch of B's own is.
TEST_F(UserChange, AListFetchedForTheDoctorWhoLeftIsDropped) {
    start({{"delay", {{"consultation.fetch", 1500}}}});
    hbys.control("/_control/consultations",
                 json{{"birimId", 1529},
                      {"consultations", json::array({{{"id", "K-A1"},
                                                      {"receivedAt", "2026-12-15T07:00:00Z"},
                                                      {"department", "Kardiyoloji"},
                                                      {"patientRef", "P-1"},
                                                      {"priority", "urgent"},
                                                      {"status", "pending"},
                                                      {"requestingDept", "Acil"},
                                                      {"requestingBranch", "Acil Tıp"},
                                                      {"patientAge", 61},
                                                      {"triage", ""},
                                                      {"istemSebebi", "Ateş"}}})}});
    const json fetch_args{{"accountId", "manual-session"}, {"birimId", 1529}};
    auto updated_since = [&](std::size_t from) {
        std::size_t n = 0;
        const auto events = app.events();
        for (std::size_t i = from; i < events.size(); ++i)
            n += events[i].first == "consultation:updated" &&
                 events[i].second.dump().find("K-A1") != std::string::npos;
        return n;
    };
    save_login("dr-b");
    use("dr-a");
    ASSERT_EQ(call("auth_attach",
                   {{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}})
                  .value["success"],
              true);
    const auto fetches = requests("consultation.fetch").size();
    auto fetch = send("consultation_fetch_now", fetch_args);
    ASSERT_TRUE(eventually([&] { return requests("consultation.fetch").size() > fetches; }));
    const auto told = app.events().size();
    use("dr-b");
    (void)fetch.get();
    EXPECT_EQ(call("consultation_get_all").value, json::array());
    EXPECT_EQ(updated_since(told), 0u);

    ASSERT_EQ(call("auth_attach",
                   {{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}})
                  .value["success"],
              true);
    auto own = call("consultation_fetch_now", fetch_args);
    ASSERT_TRUE(own.ok) << own.value;
    EXPECT_EQ(call("consultation_get_all").value.size(), 1u);
    EXPECT_EQ(updated_since(told), 1u);
}

// The terminal says a doctor's watch is closed only when a doctor leaves (another signs in, or
// they sign out): the first sign-in of a start has nobody to close.
TEST_F(UserChange, OnlyADoctorWhoLeavesIsSaidToBeClosed) {
    constexpr std::string_view kLine =
        "kullanıcı değişti: önceki hekimin izleme ve HBYS oturumu kapatılıyor";
    use(nullptr);
    testing::StderrCapture err;
    use("dr-a");
    EXPECT_EQ(err.count(kLine), 0u);
    use("dr-b");
    EXPECT_EQ(err.count(kLine), 1u);
    use(nullptr);
    EXPECT_EQ(err.count(kLine), 2u);
}

// Doctor A's silent login is held by the hospital; B signs in meanwhile; then A's login
// completes. It never becomes B's: A hears that the doctor changed, the session is closed at
// once, and nothing B asks of that account meets it, also while it is being closed.
TEST_F(UserChange, ALoginUnderWayAtTheChangeNeverBecomesTheNextDoctors) {
    start();
    hbys.control("/_control/configure", json{{"holdLogins", true}});
    hbys.control("/_control/consultations",
                 json{{"birimId", 1529},
                      {"consultations", json::array({{{"id", "K-A1"},
                                                      {"receivedAt", "2026-12-15T07:00:00Z"},
                                                      {"department", "Kardiyoloji"},
                                                      {"priority", "urgent"},
                                                      {"status", "pending"}}})}});
    use("dr-a");
    auto login_a = send("auth_attach",
                        {{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}});
    ASSERT_TRUE(eventually([&] { return held_logins() == 1; }));

    use("dr-b");
    // What B asks of the account now waits until A's login is over and closed.
    auto check_b = send("auth_check_session", {{"accountId", "manual-session"}});
    auto fetch_b =
        send("consultation_fetch_now", {{"accountId", "manual-session"}, {"birimId", 1529}});
    hbys.control("/_control/configure", json{{"holdLogins", false}});

    auto a = login_a.get();
    EXPECT_EQ(a.value["success"], false) << a.value;
    EXPECT_EQ(a.value["code"], "DOCTOR_CHANGED");
    EXPECT_EQ(a.value["error"], doctor::kDoctorChanged);
    EXPECT_EQ(check_b.get().value, false);
    EXPECT_FALSE(fetch_b.get().ok);
    EXPECT_EQ(call("consultation_get_all").value, json::array());
    EXPECT_EQ(call("auth_check_session", {{"accountId", "manual-session"}}).value, false);
    EXPECT_TRUE(eventually([&] { return hbys.sessions().empty(); })) << hbys.sessions();
    EXPECT_EQ(app.state_.hbys_sessions->opened(), std::vector<std::string>{});

    // B's own login is B's and stays open.
    save_login("dr-b");
    auto login_b = call("auth_attach",
                        {{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}});
    EXPECT_EQ(login_b.value["success"], true) << login_b.value;
    EXPECT_EQ(call("auth_check_session", {{"accountId", "manual-session"}}).value, true);
}

// A's silent login is one the engine never answers when B signs in: A hears of the change at
// once, and what B asks of the same account is answered within seconds, not after the engine.
TEST_F(UserChange, TheNextDoctorIsAnsweredWhileTheLeavingDoctorsLoginIsNever) {
    start({{"noReply", {"session.attach"}}});
    hbys.control("/_control/consultations",
                 json{{"birimId", 1529}, {"consultations", json::array()}});
    use("dr-a");
    auto login_a = send("auth_attach",
                        {{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}});
    ASSERT_TRUE(eventually([&] { return requests("session.attach").size() == 1; }));

    use("dr-b");
    auto check_b = send("auth_check_session", {{"accountId", "manual-session"}});
    auto fetch_b =
        send("consultation_fetch_now", {{"accountId", "manual-session"}, {"birimId", 1529}});
    ASSERT_EQ(login_a.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the leaving doctor's login outlived the change";
    EXPECT_EQ(login_a.get().value["code"], "DOCTOR_CHANGED");
    ASSERT_EQ(check_b.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the next doctor's check waited for the leaving doctor's login";
    EXPECT_EQ(check_b.get().value, false);
    ASSERT_EQ(fetch_b.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the next doctor's fetch waited for the leaving doctor's login";
    EXPECT_FALSE(fetch_b.get().ok);

    // The engine answers logins again: B's own is B's.
    configure({{"noReply", json::array()}});
    save_login("dr-b");
    auto login_b = call("auth_attach",
                        {{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}});
    EXPECT_EQ(login_b.value["success"], true) << login_b.value;
    EXPECT_EQ(call("auth_check_session", {{"accountId", "manual-session"}}).value, true);
}

// A's fetch is on its way to a hospital that takes minutes to answer when B signs in: A's call
// ends at the change, and B's check, login and fetch on the same account do not wait for it.
TEST_F(UserChange, TheNextDoctorDoesNotWaitForTheLeavingDoctorsSlowFetch) {
    start({{"delay", {{"consultation.fetch", 600000}}}});
    hbys.control("/_control/consultations",
                 json{{"birimId", 1529}, {"consultations", json::array()}});
    const json fetch_args{{"accountId", "manual-session"}, {"birimId", 1529}};
    use("dr-a");
    ASSERT_EQ(call("auth_attach",
                   {{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}})
                  .value["success"],
              true);
    auto fetch_a = send("consultation_fetch_now", fetch_args);
    ASSERT_TRUE(eventually([&] { return requests("consultation.fetch").size() == 1; }));

    use("dr-b");
    // Only A's fetch is the slow one.
    configure({{"delay", json::object()}});
    auto check_b = send("auth_check_session", {{"accountId", "manual-session"}});
    ASSERT_EQ(fetch_a.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the leaving doctor's fetch outlived the change";
    EXPECT_EQ(fetch_a.get().value, doctor::kDoctorChanged);
    ASSERT_EQ(check_b.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the next doctor's check waited for the leaving doctor's fetch";
    EXPECT_EQ(check_b.get().value, false);

    save_login("dr-b");
    auto login_b = send("auth_attach",
                        {{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}});
    ASSERT_EQ(login_b.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(login_b.get().value["success"], true);
    auto fetch_b = send("consultation_fetch_now", fetch_args);
    ASSERT_EQ(fetch_b.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the next doctor's fetch waited for the leaving doctor's fetch";
    auto own = fetch_b.get();
    EXPECT_TRUE(own.ok) << own.value;
}

// A session the page opens through the engine pass-through (the guided capture's start) is the
// doctor's like any login: the change closes it, whether it was open at the change or its start
// was still under way then.
TEST_F(UserChange, ASessionOpenedThroughThePassThroughIsClosedAtTheChange) {
    start({{"delay", {{"capture.start", 1000}}}});
    const json capture{{"accountId", "guided-capture"}, {"url", hbys.url()}};
    auto closes_of_capture = [&] {
        std::size_t n = 0;
        for (const auto& p : sent("session.close"))
            n += p.value("accountId", "") == "guided-capture";
        return n;
    };
    for (const bool under_way : {false, true}) {
        SCOPED_TRACE(under_way ? "its start under way at the change" : "open at the change");
        use("dr-a");
        const auto closes = closes_of_capture();
        const auto starts = requests("capture.start").size();
        auto started =
            send("sidecar_request", {{"msgType", "capture.start"}, {"payload", capture}});
        if (!under_way) {
            auto answer = started.get();
            ASSERT_TRUE(answer.ok) << answer.value;
            ASSERT_EQ(answer.value["success"], true) << answer.value;
            use("dr-b");
        } else {
            ASSERT_TRUE(eventually([&] { return requests("capture.start").size() > starts; }));
            // Both task threads busy: the engine's answer is taken only after the change.
            std::promise<void> go;
            std::shared_future<void> gate = go.get_future().share();
            std::latch busy(2);
            for (int i = 0; i < 2; ++i)
                asio::post(app.runtime().io(), [gate, &busy] {
                    busy.count_down();
                    gate.wait();
                });
            busy.wait();
            use("dr-b");
            go.set_value();
            auto answer = started.get();
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.value, doctor::kDoctorChanged);
        }
        // A start still under way is closed twice: once at the change, and again once the
        // engine has answered it, in case the session opened after the first close.
        EXPECT_TRUE(eventually([&] { return closes_of_capture() >= closes + 1; }));
        EXPECT_EQ(app.state_.hbys_sessions->opened(), std::vector<std::string>{});
    }
}

// A's second run waits behind the first (which holds engine restarts off) when A changes to B:
// it never reaches the engine and A's call is answered with the change.
TEST_F(UserChange, ARunQueuedAtTheChangeIsDropped) {
    start();
    use("dr-a");
    auto first_run =
        testing::run_task(app.runtime(), svc->hold_restarts());  // A's first run, under way
    auto second = send("automation_run", {{"automationId", "vizit-mock"},
                                          {"accountId", "manual-session"},
                                          {"storageUserId", "dr-a"}});
    ASSERT_TRUE(eventually([&] { return svc->running_automations().count() > 0; }));
    use("dr-b");
    // Answered at the change, while the first run still holds the engine.
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the queued run waited for the run before it";
    auto answer = second.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, doctor::kDoctorChanged);
    EXPECT_EQ(svc->running_automations().count(), 0u);
    first_run.release();
    // B's own run is not held up by the dropped one.
    auto own = send("automation_run", {{"automationId", "vizit-mock"},
                                       {"accountId", "manual-session"},
                                       {"storageUserId", "dr-b"}});
    ASSERT_TRUE(eventually([&] { return requests("automation.run").size() == 1; }));
    EXPECT_EQ(sent("automation.run")[0]["storageUserId"], "dr-b");
    (void)own.get();
}

// A run is recorded for the doctor who asked for it: a page naming another doctor's tree, or a
// doctor while nobody is signed in, sends nothing to the engine.
TEST_F(UserChange, ARunNamesOnlyTheDoctorWhoAskedForIt) {
    start();
    for (const auto& [signed_in, named] :
         std::vector<std::pair<json, json>>{{"dr-a", "dr-b"}, {nullptr, "dr-a"}}) {
        use(signed_in);
        auto a = call("automation_run", {{"automationId", "vizit-mock"},
                                         {"accountId", "manual-session"},
                                         {"storageUserId", named}});
        EXPECT_FALSE(a.ok) << named;
        EXPECT_EQ(a.value, WindowRights::kOtherDoctor) << named;
    }
    EXPECT_EQ(requests("automation.run").size(), 0u);
}

// With nobody signed in, nothing is written for anybody: the accounts, the alarm rules, a run's
// removal answer that no doctor is signed in, the legacy migration that it is only for the doctor
// signed in, and the data root (which the next doctor inherits) receives nothing. The migration
// goes only to the doctor at the desk.
TEST_F(UserChange, NobodySignedInWritesNothing) {
    use("dr-a");
    use(nullptr);
    const auto before = testing::StorageTree::files_below(tree.root());
    struct Case {
        const char* name;
        json args;
    };
    for (const auto& c : std::vector<Case>{
             {"hbys_accounts_save",
              {{"account", {{"username", "dr1"}, {"birimAdi", "Dahiliye"}}}, {"password", "pw"}}},
             {"hbys_accounts_remove", {{"username", "dr1"}}},
             {"hbys_delete_credentials", json::object()},
             {"alarm_set_rules", {{"rules", kRingAll}}},
             {"run_delete", {{"runId", "r1"}}},
         }) {
        auto a = call(c.name, c.args);
        EXPECT_FALSE(a.ok) << c.name;
        EXPECT_EQ(a.value, doctor::kNoDoctor) << c.name << ": " << a.value;
    }
    auto named = call("migrate_legacy_data_for_user", {{"userId", "dr-a"}});
    EXPECT_FALSE(named.ok);
    EXPECT_EQ(named.value, WindowRights::kOtherDoctor);
    EXPECT_EQ(testing::StorageTree::files_below(tree.root()), before);
    auto kept = keychain->get_password(hbys::kService, hbys::password_entry("dr-a", "dr1"));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->value_or(""), "pw");

    tree.plain(std::nullopt, "patients/p1/meta.json", R"({"ad":"Ayşe"})");
    tree.key("dr-a");
    tree.key("dr-b");
    use("dr-a");
    auto other = call("migrate_legacy_data_for_user", {{"userId", "dr-b"}});
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.value, WindowRights::kOtherDoctor);
    EXPECT_FALSE(std::filesystem::exists(tree.dir_of("dr-b") / "patients"));
    auto own = call("migrate_legacy_data_for_user", {{"userId", "dr-a"}});
    ASSERT_TRUE(own.ok) << own.value;
    EXPECT_EQ(own.value["migrated_files"], 1) << own.value;
}

// A note saved and the change sent straight after it, while the storage lane is busy: the note is
// written for the doctor who wrote it, never for the next one, and with nobody signed in nothing
// is written at all, least of all into the data root.
TEST_F(UserChange, ANoteSentBeforeTheChangeIsTheDoctorsWhoWroteIt) {
    struct Case {
        const char* name;
        json next;
    };
    for (const auto& c : {Case{"signed out", nullptr}, Case{"doctor B", "dr-b"}}) {
        SCOPED_TRACE(c.name);
        tree.key("dr-a");
        tree.key("dr-b");
        use("dr-a");
        auto lane = busy_storage_lane();
        auto note = send("note_write", {{"patientId", "p1"}, {"text", "A'nın notu"}});
        use(nullptr);
        auto nobodys = send("note_write", {{"patientId", "p2"}, {"text", "kimsenin notu"}});
        use(c.next);
        lane.set_value();

        EXPECT_TRUE(note.get().ok);
        auto refused = nobodys.get();
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, doctor::kNoDoctor);
        EXPECT_EQ(testing::StorageTree::files_below(tree.dir_of("dr-b")),
                  std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(tree.root() / "patients"));
        use("dr-a");
        EXPECT_EQ(call("note_read", {{"patientId", "p1"}}).value, "A'nın notu");
        ASSERT_TRUE(call("note_write", {{"patientId", "p1"}, {"text", " "}}).ok);
    }
}

// Every storage call doctor A sent before B signed in, held behind a busy storage lane, reads and
// writes A's tree when the lane reaches it: its body is handed the doctor of its arrival, and
// nothing on the lane asks who is signed in by then.
TEST_F(UserChange, StorageCallsSentBeforeTheChangeAnswerForTheirDoctor) {
    for (const std::string who : {"dr-a", "dr-b"}) {
        tree.key(who);
        tree.sealed(who, ".index/patients.json", R"({"p1":{"ad":")" + who + R"("}})");
        tree.sealed(who, "patients/p1/meta.json", R"({"ad":")" + who + R"("})");
        tree.sealed(who, "patients/p1/visits/r1.json", R"({"automationId":")" + who + R"("})");
        tree.sealed(who, "patients/p1/notes.md", who + "'nın notu");
        tree.sealed(
            who, "runs/r1/run.json",
            R"({"meta":{"automationId":")" + who + R"("},"patientIds":[")" + who + R"("]})");
        tree.sealed(who, "runs/r1/verification.json", R"({"by":")" + who + R"("})");
    }
    const std::vector<std::pair<std::string, json>> reads = {
        {"index_read", json::object()},
        {"patient_list", json::object()},
        {"patient_list_visits", {{"id", "p1"}}},
        {"patient_read_meta", {{"id", "p1"}}},
        {"patient_read_visit", {{"id", "p1"}, {"runId", "r1"}}},
        {"note_read", {{"patientId", "p1"}}},
        {"run_list", json::object()},
        {"run_read_meta", {{"runId", "r1"}}},
        {"run_read_patient_ids", {{"runId", "r1"}}},
        {"verification_read", {{"runId", "r1"}}},
    };
    // What each doctor's own calls answer.
    std::map<std::string, std::vector<json>> own;
    for (const std::string who : {"dr-b", "dr-a"}) {
        use(who);
        for (const auto& [name, args] : reads) {
            auto a = call(name, args);
            ASSERT_TRUE(a.ok) << name << ": " << a.value;
            own[who].push_back(a.value);
        }
    }

    auto lane = busy_storage_lane();
    std::vector<std::future<testing::TestApp::Answer>> sent;
    for (const auto& [name, args] : reads) sent.push_back(send(name, args));
    auto note = send("note_write", {{"patientId", "p2"}, {"text", "A'nın yeni notu"}});
    auto removed = send("run_delete", {{"runId", "r1"}});
    use("dr-b");
    lane.set_value();

    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(reads[i].first);
        auto a = sent[i].get();
        ASSERT_TRUE(a.ok) << a.value;
        EXPECT_EQ(a.value, own["dr-a"][i]);
        EXPECT_NE(a.value, own["dr-b"][i]);
    }
    ASSERT_TRUE(note.get().ok);
    ASSERT_TRUE(removed.get().ok);
    EXPECT_EQ(tree.open(tree.dir_of("dr-a") / "patients/p2/notes.md", "dr-a"), "A'nın yeni notu");
    EXPECT_FALSE(std::filesystem::exists(tree.dir_of("dr-b") / "patients/p2"));
    EXPECT_FALSE(std::filesystem::exists(tree.dir_of("dr-a") / "runs/r1"));
    EXPECT_TRUE(std::filesystem::exists(tree.dir_of("dr-b") / "runs/r1/run.json"));
}

// A fetch asked by doctor A just before B signs in: whenever its task runs, it is A's, so it
// never goes out in A's session for B, and B's store and the windows after the change never hold
// A's request. Repeated: the crossing was a race of a few rounds in a hundred. Every other round
// the fetch's task is held until the change is under way (both task threads busy, let go by a
// listener of the change), where the race put it.
TEST_F(UserChange, AFetchAskedJustBeforeTheChangeNeverReachesTheNextDoctor) {
    start();
    hbys.control("/_control/consultations",
                 json{{"birimId", 1529},
                      {"consultations", json::array({{{"id", "K-A1"},
                                                      {"receivedAt", "2026-12-15T07:00:00Z"},
                                                      {"department", "Kardiyoloji"},
                                                      {"priority", "urgent"},
                                                      {"status", "pending"}}})}});
    struct Held {
        std::promise<void> go;
        std::future<testing::TestApp::Answer>* fetch = nullptr;
        std::size_t fetches_at_change = 0;
    };
    std::optional<Held> held;
    // Heard before the watch's own listener, while the change is under way.
    subscription.reset();
    storage::UserChangeSubscription in_the_change([&](const storage::UserChange&) {
        if (!held || !held->fetch) return;
        held->fetches_at_change = requests("consultation.fetch").size();
        held->go.set_value();
        // The fetch's task now runs: it reaches the engine or is answered without it.
        EXPECT_TRUE(eventually([&] {
            return held->fetch->wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                   requests("consultation.fetch").size() > held->fetches_at_change;
        }));
    });
    subscription = watch_user_changes(app);

    constexpr int kRounds = 200;
    int crossed = 0;
    std::string first;
    for (int round = 0; round < kRounds; ++round) {
        use("dr-a");
        auto login = call("auth_attach", {{"accountId", "manual-session"},
                                          {"silentLogin", {{"username", "dr1"}}}});
        ASSERT_EQ(login.value["success"], true) << login.value;
        std::latch busy(2);
        if (round % 2 == 1) {
            held.emplace();
            std::shared_future<void> gate = held->go.get_future().share();
            for (int i = 0; i < 2; ++i)
                asio::post(app.runtime().io(), [gate, &busy] {
                    busy.count_down();
                    gate.wait();
                });
            busy.wait();
        }
        auto fetch =
            send("consultation_fetch_now", {{"accountId", "manual-session"}, {"birimId", 1529}});
        if (held) held->fetch = &fetch;
        use("dr-b");
        const auto seen = app.events().size();
        (void)fetch.get();  // A's count, or the change: either is A's own answer
        const auto stored = call("consultation_get_all").value;
        const auto events = app.events();
        bool told = false;
        for (std::size_t i = seen; i < events.size(); ++i)
            told |= events[i].first == "consultation:updated" &&
                    events[i].second.dump().find("K-A1") != std::string::npos;
        // A fetch let go during the change went out for nobody: never in A's session for B.
        const bool went_out =
            held && requests("consultation.fetch").size() > held->fetches_at_change;
        if (!stored.empty() || told || went_out) {
            ++crossed;
            if (first.empty())
                first = "round " + std::to_string(round) + ": store " + stored.dump() +
                        (told ? ", told after the change" : "") +
                        (went_out ? ", sent in A's session after the change began" : "");
        }
        held.reset();
    }
    EXPECT_EQ(crossed, 0) << first;
}

// A run waiting on its question when the doctor changes: the change ends it (its question is
// closed on every window) and lets go of its account, so the next doctor's login is answered at
// once, and nothing of the run is shown to or answerable by them.
TEST_F(UserChange, ARunWaitingOnItsQuestionEndsAtTheChange) {
    start({{"runPrompt", true}});
    use("dr-a");
    auto login_a = call("auth_attach",
                        {{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}});
    ASSERT_EQ(login_a.value["success"], true) << login_a.value;
    auto run = send("automation_run", {{"automationId", "vizit-mock"},
                                       {"accountId", "manual-session"},
                                       {"storageUserId", "dr-a"}});
    auto event_of = [&](std::string_view name, const std::string& prompt = {}) {
        for (const auto& [n, p] : app.events())
            if (n == name && p.is_object() && p.value("promptId", "") != "" &&
                (prompt.empty() || p["promptId"] == prompt))
                return p["promptId"].get<std::string>();
        return std::string();
    };
    std::string prompt;
    ASSERT_TRUE(eventually([&] {
        prompt = event_of("sidecar:automation_prompt_request");
        return !prompt.empty();
    }));

    use("dr-b");
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the run went on waiting for its question after the change";
    // The next doctor's own saved login for the same hospital user.
    save_login("dr-b");
    auto ended = run.get();
    EXPECT_FALSE(ended.ok);
    EXPECT_EQ(ended.value, doctor::kDoctorChanged);
    EXPECT_TRUE(
        eventually([&] { return !event_of("sidecar:automation_prompt_closed", prompt).empty(); }));

    auto login_b = send("auth_attach",
                        {{"accountId", "manual-session"}, {"silentLogin", {{"username", "dr1"}}}});
    ASSERT_EQ(login_b.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the next doctor's login waited for the leaving doctor's run";
    EXPECT_EQ(login_b.get().value["success"], true);
    EXPECT_EQ(call("auth_check_session", {{"accountId", "manual-session"}}).value, true);
    auto status = call("automation_status");
    ASSERT_TRUE(status.ok) << status.value;
    EXPECT_EQ(status.value["inFlight"], false) << status.value;
    EXPECT_EQ(status.value["current"], nullptr) << status.value;
    EXPECT_FALSE(call("automation_prompt_response", {{"promptId", prompt}, {"value", "evet"}}).ok);
    // Of the run, nothing: only the account list the next doctor saved.
    EXPECT_EQ(testing::StorageTree::files_below(tree.dir_of("dr-b")),
              std::vector<std::string>{"hbys-accounts.json"});
}

// A run the engine answered at its start goes on in the engine: the change cancels it there by
// its id (a question it waits on is closed on every window), the next doctor's login is answered
// at once and nothing of the run reaches them, neither in the status nor in the windows.
TEST_F(UserChange, ARunAnsweredAtItsStartEndsAtTheChange) {
    start();
    struct Case {
        const char* name;
        json knobs;
    };
    for (const auto& c : {
             Case{"going through its steps",
                  {{"runAnswerAtStart", true}, {"runSteps", 1000000}, {"runStepMs", 20}}},
             Case{"waiting on its question",
                  {{"runAnswerAtStart", true}, {"runPrompt", true}, {"runSteps", 4}}},
         }) {
        SCOPED_TRACE(c.name);
        configure(c.knobs);
        use("dr-a");
        auto login_a = call("auth_attach", {{"accountId", "manual-session"},
                                            {"silentLogin", {{"username", "dr1"}}}});
        ASSERT_EQ(login_a.value["success"], true) << login_a.value;
        auto run = call("automation_run", {{"automationId", "vizit-mock"},
                                           {"accountId", "manual-session"},
                                           {"storageUserId", "dr-a"}});
        ASSERT_TRUE(run.ok) << run.value;
        ASSERT_EQ(run.value["phase"], "started") << run.value;
        const auto run_id = run.value["runId"].get<std::string>();
        const bool asks = c.knobs.contains("runPrompt");
        std::string prompt;
        ASSERT_TRUE(eventually([&] {
            if (!asks) return engine_told("automation.progress", run_id).has_value();
            auto asked = engine_told("automation.prompt_request", run_id);
            if (asked) prompt = (*asked)["promptId"].get<std::string>();
            return asked.has_value();
        }));

        const auto told = app.events().size();
        use("dr-b");
        EXPECT_TRUE(eventually([&] {
            return engine_told("automation.lifecycle", run_id, "phase", "cancelled").has_value();
        })) << "the run went on in the engine after the change";
        const auto cancels = sent("automation.cancel");
        ASSERT_FALSE(cancels.empty());
        EXPECT_EQ(cancels.back(), json({{"runId", run_id}}));
        if (asks) {
            bool closed = false;
            const auto events = app.events();
            for (std::size_t i = told; i < events.size(); ++i)
                closed |= events[i].first == "sidecar:automation_prompt_closed" &&
                          events[i].second.value("promptId", "") == prompt;
            EXPECT_TRUE(closed) << "the question stayed open on the windows";
            EXPECT_FALSE(
                call("automation_prompt_response", {{"promptId", prompt}, {"value", "evet"}}).ok);
        }

        save_login("dr-b");
        auto login_b = send("auth_attach", {{"accountId", "manual-session"},
                                            {"silentLogin", {{"username", "dr1"}}}});
        ASSERT_EQ(login_b.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the next doctor's login waited for the leaving doctor's run";
        EXPECT_EQ(login_b.get().value["success"], true);
        auto status = call("automation_status");
        ASSERT_TRUE(status.ok) << status.value;
        EXPECT_EQ(status.value["inFlight"], false) << status.value;
        EXPECT_EQ(status.value["current"], nullptr) << status.value;
        EXPECT_EQ(app.told_of_run(told, run_id), std::vector<std::string>{});
    }
}

// A run under an id of the engine's own, answered only at its end, that the engine is slow to
// wind down (it does not heed the cancel): until its answer names it, it is still the doctor's
// who asked. The next doctor sees it neither in the status nor in the windows, cannot answer its
// question, and does not find it among the runs once it has ended; its doctor does.
TEST_F(UserChange, ARunUnderAnIdOfTheEnginesOwnIsShownOnlyToItsDoctor) {
    testing::ScopedEnv env;
    env.set("NUVAK_OUTPUT_ROOT", (dir.path() / "out").string());
    register_output_commands(registry);
    start({{"ownRunId", true},
           {"runPrompt", true},
           {"runStepMs", 20},
           {"noReply", json::array({"automation.cancel"})}});
    use("dr-a");
    auto run = send("automation_run", {{"automationId", "vizit-mock"},
                                       {"accountId", "manual-session"},
                                       {"storageUserId", "dr-a"}});
    std::string run_id, prompt;
    ASSERT_TRUE(eventually([&] {
        auto asked = engine_told("automation.prompt_request");
        if (!asked) return false;
        run_id = (*asked)["runId"].get<std::string>();
        prompt = (*asked)["promptId"].get<std::string>();
        return true;
    }));
    ASSERT_NE(sent("automation.run").at(0)["runId"], run_id) << "not an id of the engine's own";
    auto mine = call("automation_status");
    ASSERT_EQ(mine.value["current"]["runId"], run_id) << mine.value;

    const auto told = app.events().size();
    use("dr-b");
    EXPECT_EQ(run.get().value, doctor::kDoctorChanged);
    auto status = call("automation_status");
    ASSERT_TRUE(status.ok) << status.value;
    EXPECT_EQ(status.value["inFlight"], false) << status.value;
    EXPECT_EQ(status.value["current"], nullptr) << status.value;
    const auto cancels = sent("automation.cancel");
    ASSERT_FALSE(cancels.empty());
    EXPECT_EQ(cancels.back(), json({{"runId", run_id}}));
    auto answer = call("automation_prompt_response", {{"promptId", prompt}, {"value", "evet"}});
    EXPECT_FALSE(answer.ok) << answer.value;

    // The engine goes on with the run (its question answered there) to its end.
    if (!answer.ok) {
        std::optional<ordered_json> payload = ordered_json{{"promptId", prompt}, {"value", "evet"}};
        std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(30);
        ASSERT_TRUE(testing::run_task(
            app.runtime(),
            send_engine_request(svc, "automation.promptResponse", payload, timeout)));
    }
    ASSERT_TRUE(eventually([&] {
        return engine_told("automation.lifecycle", run_id, "phase", "completed").has_value();
    }));
    ASSERT_TRUE(engine_told("automation.progress", run_id).has_value());
    EXPECT_EQ(app.told_of_run(told, run_id), std::vector<std::string>{});
    EXPECT_EQ(call("artifact_run_list").value, json::array());
    use("dr-a");
    EXPECT_EQ(call("artifact_run_list").value.size(), 1u);
}

// A guided capture under way, and one finished, at the change: the next doctor finds no
// recording on the account, cannot stop it, and cannot read the capture the leaving doctor made.
TEST_F(UserChange, AGuidedCaptureEndsWithItsDoctor) {
    start();
    auto engine = [&](const char* type, json payload) {
        return call("sidecar_request", {{"msgType", type}, {"payload", std::move(payload)}});
    };
    use("dr-a");
    for (const char* account : {"guided-capture", "done-capture"}) {
        auto started = engine("capture.start", {{"accountId", account}, {"url", hbys.url()}});
        ASSERT_EQ(started.value["success"], true) << started.value;
    }
    auto done = engine("capture.stop", {{"accountId", "done-capture"}});
    ASSERT_EQ(done.value["success"], true) << done.value;
    const auto capture_id = done.value["captureId"].get<std::string>();
    ASSERT_EQ(engine("capture.read", {{"captureId", capture_id}}).value["success"], true);

    use("dr-b");
    auto status = engine("capture.status", {{"accountId", "guided-capture"}});
    ASSERT_TRUE(status.ok) << status.value;
    EXPECT_EQ(status.value["recording"], false) << status.value;
    auto stop = engine("capture.stop", {{"accountId", "guided-capture"}});
    EXPECT_EQ(stop.value["success"], false) << stop.value;
    auto read = engine("capture.read", {{"captureId", capture_id}});
    EXPECT_EQ(read.value["success"], false) << read.value;
}

}  // namespace
}  // namespace nuvak
