// The consultation store: the merge rules, the list commands, the recovering locks, and
// consultation_fetch_now through the real engine bridge and the stand-in engine.
#include "services/consultation/consultation_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "commands/consultation.hpp"
#include "core/dispatcher.hpp"
#include "core/state.hpp"
#include "platform/keychain.hpp"
#include "services/settings/config.hpp"
#include "support/consultation_access.hpp"
#include "support/engine_fixture.hpp"
#include "support/fake_hbys.hpp"
#include "support/standin_commands.hpp"
#include "support/test_app.hpp"

namespace nuvak::consultation {
namespace {

using testing::run_task;

// A record in short: id, status, and optional changes.
Consultation rec(std::string id, Status status = Status::Pending, std::string reason = "neden",
                 bool read = false) {
    // The record uses a fixed `receivedAt`, department and age, and priority and triage are left
    // at their defaults. Only id, status, reason and the read mark vary between calls.
    Consultation c;
    c.id = std::move(id);
    c.receivedAt = util::parse_rfc3339("2024-03-01T07:00:00Z").value();
    c.department = "Dahiliye";
    c.patientRef = "P";
    c.status = status;
    c.requestingDept = "Acil";
    c.requestingBranch = "Acil Tıp";
    c.patientAge = 40;
    c.istemSebebi = std::move(reason);
    c.notificationRead = read;
    return c;
}

// The view is taken at the record's own `receivedAt`, so `ageMinutes` is 0. The result is the
// fourteen-key object that a fetch reply carries per record.
json rec_json(const Consultation& c) {
    return view_to_json(to_consultation_view(c, c.receivedAt));
}

using Access = ConsultationServiceTestAccess;

// The ids come in snapshot order, which is the store's order and is what the merge cases compare
// against.
std::vector<std::string> ids(ConsultationService& s) {
    std::vector<std::string> out;
    for (const auto& v : s.snapshot()) out.push_back(v.record.id);
    return out;
}

// The stored record of this id, as the windows see it.
Consultation stored(ConsultationService& s, std::string_view id) {
    // The record is moved out of the snapshot, which is a temporary copy returned for this call.
    for (auto& v : s.snapshot())
        if (v.record.id == id) return std::move(v.record);
    // A missing id is recorded as a failure, and a default record is returned so that the caller's
    // checks can still run.
    ADD_FAILURE() << "no record " << id;
    return {};
}

// Each service in these tests is built with a null power-assertions pointer.
std::shared_ptr<platform::PowerAssertions> no_power() {
    return nullptr;
}

// The rules covered here: marks of a known record are never changed by a fetch, and a new record
// keeps the marks it arrives with. An empty fetched reason keeps the stored one. A pending record
// missing from the fetch is dropped, while answered ones stay in place. Records that stay keep
// their order, and new ones are appended in fetch order. A duplicate id in one fetch is inserted
// once and then updated by the later copy.
TEST(ConsultationMerge, Table) {
    struct Case {
        std::string what;
        std::vector<Consultation> before;
        std::vector<Consultation> fetched;
        std::vector<std::string> after_ids;
        std::function<void(ConsultationService&)> check = nullptr;
    };
    auto urgent = rec("A");
    urgent.priority = Priority::Urgent;
    urgent.patientAge = 77;
    std::vector<Case> cases = {
        {"a read mark survives a fetch that says unread",
         {rec("A", Status::Pending, "x", true)},
         {rec("A")},
         {"A"},
         [](ConsultationService& s) { EXPECT_TRUE(stored(s, "A").notificationRead); }},
        {"a fetch never sets the marks of a known record",
         {rec("A")},
         {rec("A", Status::Pending, "x", true)},
         {"A"},
         [](ConsultationService& s) { EXPECT_FALSE(stored(s, "A").notificationRead); }},
        {"a new record keeps the marks it carries",
         {},
         {rec("A", Status::Pending, "x", true)},
         {"A"},
         [](ConsultationService& s) { EXPECT_TRUE(stored(s, "A").notificationRead); }},
        {"fields of a known record are overwritten",
         {rec("A")},
         {urgent},
         {"A"},
         [](ConsultationService& s) {
             EXPECT_EQ(stored(s, "A").priority, Priority::Urgent);
             EXPECT_EQ(stored(s, "A").patientAge, 77u);
         }},
        {"a pending record that vanished is dropped, answered ones stay",
         {rec("P"), rec("A", Status::Accepted), rec("C", Status::Cancelled)},
         {},
         {"A", "C"}},
        {"an empty reason keeps the old one",
         {rec("A", Status::Pending, "eski")},
         {rec("A", Status::Pending, "")},
         {"A"},
         [](ConsultationService& s) { EXPECT_EQ(stored(s, "A").istemSebebi, "eski"); }},
        {"a new reason replaces it",
         {rec("A", Status::Pending, "eski")},
         {rec("A", Status::Pending, "yeni")},
         {"A"},
         [](ConsultationService& s) { EXPECT_EQ(stored(s, "A").istemSebebi, "yeni"); }},
        {"a duplicate id is inserted once, then updated",
         {},
         {rec("A", Status::Pending, "bir"), rec("A", Status::Accepted, "")},
         {"A"},
         [](ConsultationService& s) {
             EXPECT_EQ(stored(s, "A").status, Status::Accepted);
             EXPECT_EQ(stored(s, "A").istemSebebi, "bir");
         }},
        {"a record answered since keeps its place when it vanishes",
         {rec("A"), rec("B")},
         {rec("A", Status::Accepted)},
         {"A"}},
        {"the order is that of first arrival",
         {rec("B"), rec("A")},
         {rec("C"), rec("A"), rec("B")},
         {"B", "A", "C"}},
        {"the new come after those that stay, in the fetch's order",
         {rec("P1"), rec("A", Status::Accepted), rec("P2"), rec("P3")},
         {rec("N1"), rec("P3"), rec("N2", Status::Pending, "bir"), rec("N2", Status::Accepted, "")},
         {"A", "P3", "N1", "N2"},
         [](ConsultationService& s) {
             EXPECT_EQ(stored(s, "N2").status, Status::Accepted);
             EXPECT_EQ(stored(s, "N2").istemSebebi, "bir");
         }},
        {"an answered record that comes back pending is pending again",
         {rec("A", Status::Accepted)},
         {rec("A")},
         {"A"},
         [](ConsultationService& s) { EXPECT_EQ(stored(s, "A").status, Status::Pending); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh service per case keeps one case's records and remembered marks out of the next.
        ConsultationService s(no_power());
        s.merge(c.before);  // into an empty store: every record as it is, in order
        s.merge(c.fetched);
        EXPECT_EQ(ids(s), c.after_ids);
        if (c.check) c.check(s);
    }
}

// A request that vanishes from one answer of the HBYS and comes back keeps the doctor's read
// mark, for a day; the stored records themselves follow the merge rules as before.
TEST(ConsultationMerge, ReadMarksOfVanishedRequestsAreKeptForADay) {
    using namespace std::chrono_literals;
    // The service's steady clock is replaced by a lambda reading `now`, so a day can pass without
    // waiting. The start is 1000h so that subtracting a day stays after the clock's epoch.
    ConsultationService s(no_power());
    auto now = std::chrono::steady_clock::time_point{} + 1000h;
    // The lambda captures `now` by reference, so each `now +=` below moves the service's clock.
    Access::set_steady_now(s, [&] { return now; });
    s.merge({rec("READ"), rec("UNREAD"), rec("LATER")});
    for (auto id : {"READ", "LATER"}) ASSERT_TRUE(s.mark_read(id, true));

    // All three records are pending and absent from this answer, so the store empties. The read
    // marks of READ and LATER are remembered together with the time each record vanished.
    s.merge({});  // one empty answer
    EXPECT_TRUE(ids(s).empty());
    // At 23 hours READ comes back with its mark restored, even though the fetch says unread.
    // UNREAD had no mark to restore.
    now += 23h;
    s.merge({rec("READ"), rec("UNREAD")});
    EXPECT_EQ(ids(s), (std::vector<std::string>{"READ", "UNREAD"}));
    EXPECT_TRUE(stored(s, "READ").notificationRead);
    EXPECT_FALSE(stored(s, "UNREAD").notificationRead);

    // At exactly 24 hours since it vanished, LATER's mark is no longer restored, so the limit is
    // strictly under one day.
    now += 1h;  // LATER vanished a whole day ago
    s.merge({rec("READ"), rec("UNREAD"), rec("LATER")});
    EXPECT_FALSE(stored(s, "LATER").notificationRead);

    // A mark is used once: read again by hand, then the doctor clears the list.
    ASSERT_TRUE(s.mark_read("LATER", true));
    // LATER is pending and absent here, so it is dropped and its new mark is remembered. `clear`
    // then discards both the records and the remembered marks.
    s.merge({rec("READ")});
    s.clear();
    s.merge({rec("READ"), rec("LATER")});
    EXPECT_FALSE(stored(s, "LATER").notificationRead) << "clear forgets";
}

// The return value of `merge` is the number of pending records it stored, with each id counted
// once.
TEST(ConsultationMerge, AnswersThePendingRecordsItStored) {
    ConsultationService s(no_power());
    // Ten thousand copies of one id become one stored record. The last copy sets its status, so it
    // is stored as accepted and the count is 0.
    std::vector<Consultation> copies(10'000, rec("SAME"));
    copies.back().status = Status::Accepted;  // the last copy is the one that stays
    EXPECT_EQ(s.merge(copies), 0u);
    // SAME is answered, so it stays without being counted. A is counted once, B is accepted, and C
    // is pending, which gives 2.
    EXPECT_EQ(s.merge({rec("A"), rec("A"), rec("B", Status::Accepted), rec("C")}), 2u);
}

// Merges that sweep many records away and bring many new ones, past the store's room: every id
// stored afterwards is found where it stands, and every one swept is gone.
TEST(ConsultationMerge, FindsEveryRecordAfterSweepsAndGrowth) {
    // Ids divisible by three are accepted and the rest are pending.
    ConsultationService s(no_power());
    auto range = [](int from, int to) {
        std::vector<Consultation> out;
        for (int i = from; i < to; ++i)
            out.push_back(
                rec("K-" + std::to_string(i), i % 3 == 0 ? Status::Accepted : Status::Pending));
        return out;
    };
    s.merge(range(0, 1000));
    // Records 0..499 are absent from the second fetch. Their pending ones are swept, and the 167
    // accepted ones (0, 3, …, 498) stay. Records 500..999 are kept, and 1000..2499 are appended.
    // Of the 2000 fetched ids, 667 are multiples of three, so 1333 are pending.
    EXPECT_EQ(s.merge(range(500, 2500)), 1333u);
    const auto now = ids(s);
    ASSERT_EQ(now.size(), 167u + 2000u);
    // `mark_read` returns true only for an id it finds, so every stored id must still be found
    // after the sweep and growth.
    for (const auto& id : now) ASSERT_TRUE(s.mark_read(id, true)) << id;
    for (const auto& v : s.snapshot()) EXPECT_TRUE(v.record.notificationRead) << v.record.id;
    EXPECT_EQ(now.front(), "K-0");
    // The 167 kept answered records come first, ending at K-498, and K-500 starts the records from
    // the second fetch.
    EXPECT_EQ(now[166], "K-498");
    EXPECT_EQ(now[167], "K-500");
    EXPECT_EQ(now.back(), "K-2499");
    // K-1 was pending and swept, so marking it finds nothing.
    EXPECT_FALSE(s.mark_read("K-1", true)) << "swept pending";
}

TEST(ConsultationMerge, TheStoreStaysAsItWasForThePendingCountOfAFetch) {
    // `count_pending` counts a fetched list on its own, without touching any store: A and C give
    // 2.
    EXPECT_EQ(count_pending({rec("A"), rec("B", Status::Accepted), rec("C")}), 2u);
}

// The warning text in `kPoisonedWarning` is counted on the captured standard error output.
TEST(RecoveringMutex, AFailedHolderIsLoggedAtEveryLaterAcquisition) {
    testing::StderrCapture err;
    ConsultationService s(no_power());
    s.merge({rec("A")});
    EXPECT_FALSE(Access::store(s).poisoned());
    // The holder throws while it holds the store lock, after inserting B, which leaves the lock
    // marked poisoned.
    EXPECT_THROW(
        {
            auto store = lock_recovering(Access::store(s));
            store->insert(rec("B"));
            throw std::runtime_error("yarıda kaldı");
        },
        std::runtime_error);
    EXPECT_TRUE(Access::store(s).poisoned());
    // Nothing is logged when the holder fails; the warning comes only when the lock is taken
    // later.
    EXPECT_EQ(err.count(std::string(kPoisonedWarning)), 0u);
    // The data as the failed holder left it, and the warning every time.
    EXPECT_EQ(ids(s), (std::vector<std::string>{"A", "B"}));
    (void)s.snapshot();
    // `ids` and the explicit `snapshot` each take the store lock once, which gives two warnings.
    // The data is used as the failed holder left it, with B included.
    EXPECT_EQ(err.count(std::string(kPoisonedWarning)), 2u);
    // The other locks of the service are not affected.
    (void)lock_recovering(Access::polling(s));
    EXPECT_EQ(err.count(std::string(kPoisonedWarning)), 2u);
}
// The watch counts as active while a polling config is set or while the night-duty flag is on, and
// as inactive when neither holds.
TEST(ConsultationService, TheWatchIsActiveWithAPollOrNightDuty) {
    ConsultationService s(no_power());
    EXPECT_FALSE(s.consultation_watch_active());
    *lock_recovering(Access::polling(s)) = PollingConfig{"a1", "https://hbys.example", 60, 12};
    EXPECT_TRUE(s.consultation_watch_active());
    *lock_recovering(Access::polling(s)) = std::nullopt;
    Access::set_night_duty_flag(s, true);
    EXPECT_TRUE(s.consultation_watch_active());
    Access::set_night_duty_flag(s, false);
    EXPECT_FALSE(s.consultation_watch_active());
}

// This fixture registers the consultation and engine commands and puts the shared service into the
// app state. It also gives the app an empty config whose HBYS address can be changed by tests.
class ConsultationCommands : public testing::StandinCommandTest {
  protected:
    std::shared_ptr<ConsultationService> service =
        std::make_shared<ConsultationService>(no_power());

    ConsultationCommands() {
        register_consultation_commands(registry);
        register_engine_commands(registry);
        app.state_.consultation = service;
        app.state_.config = std::make_shared<ConfigState>(dir / "config.json", LoadedConfig{});
        // The address is only read back as `baseUrl` in the request sent to the engine.
        set_url("http://127.0.0.1:9/");
    }
    void set_url(const std::string& url) {
        // The config record is written under its own mutex, the same one the commands hold when
        // they read it.
        std::lock_guard l(app.state_.config->mutex);
        app.state_.config->record.hbys.url = url;
    }
    // This tells the engine, through `sidecar_request` with `standin.configure`, to answer
    // `consultation.fetch` with `payload` as its result.
    void reply_with(const json& payload) {
        ASSERT_TRUE(call("sidecar_request",
                         {{"msgType", "standin.configure"},
                          {"payload", {{"resultReply", {{"consultation.fetch", payload}}}}}})
                        .ok);
    }
    // Only the `consultation:updated` events are collected, in the order they were emitted.
    std::vector<json> updates() {
        std::vector<json> out;
        for (const auto& [name, payload] : app.events())
            if (name == "consultation:updated") out.push_back(payload);
        return out;
    }
    std::vector<json> fetches() { return sent("consultation.fetch"); }
};

// `consultation_get_all` returns views with `ageMinutes`, in store order. The pending count here
// is A and C.
TEST_F(ConsultationCommands, ListMarksCountAndClear) {
    service->merge({rec("A"), rec("B", Status::Accepted), rec("C")});
    auto all = call("consultation_get_all");
    ASSERT_TRUE(all.ok);
    ASSERT_EQ(all.value.size(), 3u);
    EXPECT_EQ(all.value[0]["id"], "A");
    EXPECT_TRUE(all.value[0].contains("ageMinutes"));
    EXPECT_EQ(call("consultation_pending_count").value, 2);

    // `mark_read` answers whether the id was found, and it works both ways. An unknown id such as
    // Z gives false.
    EXPECT_EQ(call("consultation_mark_read", {{"id", "B"}, {"read", true}}).value, true);
    EXPECT_EQ(call("consultation_get_all").value[1]["notificationRead"], true);
    EXPECT_EQ(call("consultation_mark_read", {{"id", "B"}, {"read", false}}).value, true);
    EXPECT_EQ(call("consultation_get_all").value[1]["notificationRead"], false);
    EXPECT_EQ(call("consultation_mark_read", {{"id", "Z"}, {"read", true}}).value, false);

    EXPECT_EQ(call("consultation_clear").value, nullptr);
    EXPECT_EQ(call("consultation_get_all").value, json::array());
    EXPECT_EQ(call("consultation_pending_count").value, 0);
    EXPECT_TRUE(app.events().empty()) << "marks and clear emit nothing";
}

// An argument of the wrong type, such as a non-numeric `count`, is reported by name before the
// release-build refusal. Well-typed arguments, including a negative `waitMinutes`, reach the
// refusal.
TEST_F(ConsultationCommands, InjectDummyIsOffButReadsItsArgumentsFirst) {
    auto off =
        call("consultation_inject_dummy",
             {{"count", 3}, {"department", "Acil"}, {"priority", "urgent"}, {"waitMinutes", -5}});
    EXPECT_FALSE(off.ok);
    EXPECT_EQ(off.value, "Dev tools disabled in release build");
    auto bad = call("consultation_inject_dummy", {{"count", "üç"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.value, "Dev tools disabled in release build");
    EXPECT_NE(bad.value.get<std::string>().find("count"), std::string::npos) << bad.value;
}

using ConsultationFetchNow = ConsultationCommands;

// The engine is started here, and the store is seeded before the fetch.
TEST_F(ConsultationFetchNow, MergesOneFetchAndAnswersItsPendingCount) {
    start();
    // OLD-1 and OLD-2 are pending and absent from the reply, so they are dropped. DONE is
    // answered, so it stays first, and A, B, C follow. The reply contains 2 pending records.
    service->merge({rec("OLD-1"), rec("OLD-2"), rec("DONE", Status::Accepted)});
    reply_with({{"consultations",
                 {rec_json(rec("A")), rec_json(rec("B", Status::Accepted)), rec_json(rec("C"))}}});
    auto r = call("consultation_fetch_now", {{"accountId", "manual-session"}, {"birimId", 101}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, 2);
    // The request carries the account and unit from the call, plus the trimmed HBYS address from
    // the config.
    EXPECT_EQ(fetches().at(0), (json{{"accountId", "manual-session"},
                                     {"baseUrl", "http://127.0.0.1:9/"},
                                     {"birimId", 101}}));
    auto up = updates();
    ASSERT_EQ(up.size(), 1u);
    std::vector<std::string> listed;
    for (const auto& v : up[0]) listed.push_back(v["id"]);
    EXPECT_EQ(listed, (std::vector<std::string>{"DONE", "A", "B", "C"}));
    // No poll events: one fetch only updates the list.
    for (const auto& [name, _] : app.events()) {
        if (name.starts_with("consultation:")) {
            EXPECT_EQ(name, "consultation:updated");
        }
    }
}

// The address is trimmed of spaces, a tab and a no-break space before sending. The reply has ten
// thousand copies of one pending id, and they are stored and counted as one.
TEST_F(ConsultationFetchNow, CountsEachStoredRequestOnceAndAsksTheTrimmedAddress) {
    start();
    set_url(" \t http://127.0.0.1:9/\u00a0 ");
    json list = json::array();
    for (int i = 0; i < 10'000; ++i) list.push_back(rec_json(rec("SAME")));
    reply_with({{"consultations", list}});
    auto r = call("consultation_fetch_now", {{"accountId", "manual-session"}, {"birimId", 101}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, 1) << "one request is stored";
    EXPECT_EQ(call("consultation_pending_count").value, 1);
    EXPECT_EQ(fetches().at(0)["baseUrl"], "http://127.0.0.1:9/");
}

// After each failure the store still holds only A, and no update event is emitted across all the
// cases.
TEST_F(ConsultationFetchNow, FailuresLeaveTheStoreAlone) {
    start();
    service->merge({rec("A")});
    struct Case {
        std::string what;
        json knobs;
        std::string error;  // exact, or the start of it
        bool prefix = false;
    };
    // A reply without `consultations`, including a reply that is an array, reads as null and fails
    // as "expected a sequence". The reply's shape text is appended, so the payload's content never
    // appears in the error.
    std::vector<Case> cases = {
        {"a reply without consultations",
         {{"resultReply", {{"consultation.fetch", {{"items", json::array()}}}}}},
         "parse error: invalid type: null, expected a sequence (payload şekli: {items})"},
        {"a malformed element",
         {{"resultReply", {{"consultation.fetch", {{"consultations", {{{"id", "X"}}}}}}}}},
         "parse error: [0]: missing field `receivedAt` (payload şekli: {consultations})"},
        {"a reply that is no object",
         {{"resultReply", {{"consultation.fetch", {1, 2}}}}},
         "parse error: invalid type: null, expected a sequence (payload şekli: [2; ilk=<number>])"},
        {"an error reply, whatever its code",
         {{"resultReply", json::object()},
          {"errorReply",
           {{"consultation.fetch", {{"code", "AUTH_SESSION_LOST"}, {"message", "oturum yok"}}}}}},
         "Sidecar returned error: [AUTH_SESSION_LOST] oturum yok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            call("sidecar_request", {{"msgType", "standin.configure"}, {"payload", c.knobs}}).ok);
        auto r = call("consultation_fetch_now", {{"accountId", "a"}, {"birimId", 1}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, c.error);
        EXPECT_EQ(ids(*service), std::vector<std::string>{"A"});
    }
    EXPECT_TRUE(updates().empty());
}

// Spaces, a no-break space and an ideographic space trim to nothing. The call fails before
// anything is sent to the engine.
TEST_F(ConsultationFetchNow, ABlankAddressSendsNothing) {
    start();
    set_url(" \u00a0\u3000 ");
    auto r = call("consultation_fetch_now", {{"accountId", "a"}, {"birimId", 1}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "HBYS URL ayarlanmamış");
    EXPECT_TRUE(fetches().empty());
}

// `start()` is not called here, so no engine runs.
TEST_F(ConsultationFetchNow, WithoutAnEngine) {
    auto r = call("consultation_fetch_now", {{"accountId", "a"}, {"birimId", 1}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "Sidecar not running");
}

// The hospital's list through the real stand-in engine: what one record does to the others.
class ConsultationFromHospital : public ConsultationCommands {
  protected:
    // The hbys object serves the hospital side: its address becomes the config's HBYS URL, and its
    // control API sets the unit's list.
    testing::FakeHbys hbys;

    ConsultationFromHospital() {
        // `auth_attach` needs the HBYS commands and a secret store, so both are registered before
        // the engine starts.
        register_hbys_commands(registry);
        app.state_.secret_store = std::make_shared<platform::FakeSecretStore>();
        set_url(hbys.url());
    }
    void SetUp() override {
        start();
        // Each test starts with the engine running and the `manual-session` account attached by
        // silent login.
        auto a = call("auth_attach", {{"accountId", "manual-session"},
                                      {"silentLogin", {{"username", "dr1"}, {"password", "pw"}}}});
        ASSERT_EQ(a.value["success"], true) << a.value;
    }
    static json request(const std::string& id) {
        return {{"id", id},
                {"receivedAt", "2026-01-01T08:00:00Z"},
                {"department", "Dahiliye"},
                {"patientRef", "P-" + id},
                {"priority", "normal"},
                {"status", "pending"},
                {"requestingDept", "Acil"},
                {"requestingBranch", "Acil Tıp"},
                {"patientAge", 61},
                {"triage", ""},
                {"istemSebebi", "Ateş"}};
    }
    // The unit's list as the control API takes it, written as text: a lone surrogate has no
    // place in a json value.
    void offer_text(const std::string& list) {
        (void)hbys.http("/_control/consultations", std::nullopt, true,
                        R"({"birimId":101,"consultations":)" + list + "}");
    }
    // consultation_fetch_now, with a bound far below the request's time-out of five minutes: an
    // answer that does not come within it ends the engine, so the call ends too.
    testing::TestApp::Answer fetch_promptly() {
        // `call_later` returns a future, so the test can bound its wait at 60 seconds.
        auto pending = call_later("consultation_fetch_now",
                                  {{"accountId", "manual-session"}, {"birimId", 101}});
        // If the answer does not come in time, killing the engine ends the call, so `get()` below
        // does not block for the full request time-out.
        if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "consultation_fetch_now did not answer";
            kill_engine();
        }
        return pending.get();
    }
};

TEST_F(ConsultationFromHospital, ARecordOfTheWrongShapeIsLeftOutAndTheOthersAreStored) {
    // K-2 has a string age and K-4 lacks `triage`, so only K-1 and K-3 are readable, and the fetch
    // answers 2.
    json bad = request("K-2");
    bad["patientAge"] = "altmış bir";
    json no_triage = request("K-4");
    no_triage.erase("triage");
    offer_text(json::array({request("K-1"), bad, request("K-3"), no_triage}).dump());
    testing::StderrCapture err;
    auto r = fetch_promptly();
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, 2);
    EXPECT_EQ(ids(*service), (std::vector<std::string>{"K-1", "K-3"}));
    ASSERT_EQ(updates().size(), 1u);
    // Logged with its place, without the value.
    EXPECT_EQ(err.count("[consultation] 1. sıradaki kayıt okunamadı, atlandı: [1].patientAge: "
                        "invalid type: string …, expected u32"),
              1u)
        << err.text();
    EXPECT_EQ(err.count("[consultation] 3. sıradaki kayıt okunamadı, atlandı: [3]: missing field "
                        "`triage`"),
              1u);
    EXPECT_FALSE(err.contains("altmış bir"));
}

TEST_F(ConsultationFromHospital, ABrokenCharacterInOneRecordCostsNoRecord) {
    offer_text(
        R"([)" + request("K-1").dump() +
        R"(,{"id":"K-2","receivedAt":"2026-01-01T08:00:00Z","department":"Dahiliye",)"
        R"("patientRef":"P-2","priority":"urgent","status":"pending","requestingDept":"Acil",)"
        R"("requestingBranch":"Acil Tıp","patientAge":7,"triage":"",)"
        R"("istemSebebi":"ate\ud83d\ude00ş \ud800 yüksek"}])");
    auto r = fetch_promptly();
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, 2);
    EXPECT_EQ(stored(*service, "K-2").istemSebebi, "ate😀ş \xEF\xBF\xBD yüksek");
    EXPECT_EQ(stored(*service, "K-1").istemSebebi, "Ateş");
}

// A hospital page with one record nested 300 deep among three: the engine leaves that record out
// by its place, the two others are stored, and nothing of the deep record reaches the log.
TEST_F(ConsultationFromHospital, ARecordNestedTooDeepCostsOnlyItself) {
    // The string is wrapped in 300 arrays, past the 256-level limit, and only this record's extra
    // key carries it.
    std::string deep = R"("Ayşe Yılmaz, 12 yaşında")";
    for (int i = 0; i < 300; ++i) deep = "[" + deep + "]";
    std::string record = request("K-2").dump();
    // Inserting before the final character puts `ekler` inside K-2's object, just before its
    // closing brace.
    record.insert(record.size() - 1, R"(,"ekler":)" + deep);
    offer_text("[" + request("K-1").dump() + "," + record + "," + request("K-3").dump() + "]");
    testing::StderrCapture err;
    auto r = fetch_promptly();
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, 2);
    EXPECT_EQ(ids(*service), (std::vector<std::string>{"K-1", "K-3"}));
    ASSERT_EQ(updates().size(), 1u);
    // The engine says so on its error output, which reaches the log beside the reply.
    EXPECT_TRUE(testing::eventually([&] {
        return err.contains("consultation.fetch: 1. sıradaki kayıt 256 düzeyden derin, bırakıldı");
    })) << err.text();
    EXPECT_FALSE(err.contains("Ayşe"));
}

// An engine line the host cannot read fails its request at once, with the reader's reason and
// without the line's content; the store stays as it was and the next fetch goes through.
TEST_F(ConsultationFromHospital, AReplyThatCannotBeReadFailsItsRequestAtOnce) {
    // A is pending. If any failed fetch had merged, A would be gone, so finding only A after each
    // case shows nothing was merged.
    service->merge({rec("A")});
    const std::string head = R"({"id":"$ID","type":"result","payload":{"consultations":)";
    struct Case {
        std::string what;
        json knobs;  // the engine's; none: the hospital's page
        std::string reason;
    };
    std::vector<Case> cases = {
        {"a deep record with the reply's id last",
         {{"rawReply",
           {{"consultation.fetch", R"({"type":"result","payload":{"consultations":[)" +
                                       std::string(300, '[') + std::string(300, ']') +
                                       R"(]},"id":"$ID"})"}}}},
         "nesting deeper than 256 levels"},
        {"a lone surrogate escape",
         {{"rawReply", {{"consultation.fetch", head + R"([{"id":"\udc00x"}]}})"}}}},
         "parse error at line 1, column 102: syntax error while parsing value - invalid string: "
         "surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
        {"two ids",
         {{"rawReply", {{"consultation.fetch", R"({"id":"$ID","id":"x","type":"result"})"}}}},
         "duplicate field …"},
        {"100,000 levels",
         {{"rawReply",
           {{"consultation.fetch",
             head + std::string(100'000, '[') + std::string(100'000, ']') + "}}"}}}},
         "nesting deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.knobs.contains("consultationPage")) {
            hbys.control("/_control/configure", c.knobs);
        } else {
            // The hospital page is reset, and the engine is told to send the case's raw text as
            // its reply to `consultation.fetch`.
            hbys.control("/_control/configure", json{{"consultationPage", nullptr}});
            ASSERT_TRUE(
                call("sidecar_request", {{"msgType", "standin.configure"}, {"payload", c.knobs}})
                    .ok);
        }
        auto r = fetch_promptly();
        EXPECT_FALSE(r.ok);
        // Each unreadable line fails with the code `REPLY_UNREADABLE` and the reader's reason, and
        // none of the line's content is included.
        EXPECT_EQ(r.value,
                  "Sidecar returned error: [REPLY_UNREADABLE] Motor yanıtı okunamadı: " + c.reason);
        EXPECT_EQ(ids(*service), std::vector<std::string>{"A"});
    }
    // An empty `rawReply` stops the raw replies, so the next fetch goes to the hospital's list
    // again.
    ASSERT_TRUE(call("sidecar_request", {{"msgType", "standin.configure"},
                                         {"payload", {{"rawReply", json::object()}}}})
                    .ok);
    offer_text(json::array({request("K-1")}).dump());
    // This fetch succeeds: K-1 is stored, and A, which is pending and absent, is dropped.
    auto r = fetch_promptly();
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(ids(*service), (std::vector<std::string>{"K-1"}));
}

}  // namespace
}  // namespace nuvak::consultation
