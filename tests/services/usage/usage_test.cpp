// The usage tracker: rows from lifecycle events, the queue's limits, its file and its commands.
#include "services/usage/usage.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/engine_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace nuvak {
namespace {

using namespace std::chrono_literals;
using testing::StderrCapture;
using testing::TempDir;

// A canonical run id (lowercase, hyphenated); RunIdForms expects other spellings of the same value
// to normalize to exactly this text.
const std::string kRun = "3f2b6f0e-8a1d-4c55-9f0e-0123456789ab";
const UtcTime kT0 = UtcTime(std::chrono::milliseconds(1706688309042));  // 2024-01-31T08:05:09.042Z

// Every call fills the same bytes, so an install id derived here and one derived inside the
// tracker agree; the first test compares them for "usage:u-1".
install_id::Secret secret() {
    install_id::Secret s{};
    s.fill(9);
    return s;
}

// Builds a lifecycle event carrying runId, phase and automationId "x"; update() lets `extra` add
// keys such as runResult or replace these three.
json terminal(const std::string& run, const std::string& phase, json extra = json::object()) {
    json p = {{"runId", run}, {"phase", phase}, {"automationId", "x"}};
    p.update(extra);
    return p;
}

// Zero-pads n to twelve digits, so for example n=5 gives "00000000-0000-4000-8000-000000000005",
// an id already in canonical form whose order follows n.
std::string uuid_n(int n) {
    return fmt::format("00000000-0000-4000-8000-{:012}", n);
}

// Each test gets its own scratch folder and a tracker with an empty queue, persisted to
// usage-queue.json in that folder.
class Usage : public ::testing::Test {
  protected:
    TempDir dir;
    std::filesystem::path path = dir / "usage-queue.json";
    // The version and platform passed here come back as appVersion and platform in every row this
    // tracker builds.
    std::unique_ptr<UsageTracker> tracker = std::make_unique<UsageTracker>(
        path, "0.8.3", "linux-x86_64", secret(), std::vector<QueuedRun>{});
    // Copies the queue as the tracker holds it, in queue order.
    std::vector<QueuedRun> rows() { return tracker->queue_snapshot(); }
    // The event ends a run whose start was seen at kT0 for `user`.
    bool ends(const json& event, UtcTime at, const std::string& user) {
        // Registers no reported id and engine automation "x"; the return value is whether the
        // lifecycle call added a row to the queue.
        tracker->register_run_start(event["runId"].get<std::string>(), kT0, std::nullopt, "x",
                                    user);
        return tracker->record_lifecycle(event, at, std::nullopt);
    }
};

// Full path: the start registered at kT0, a completed event 93042 ms later, one row with the
// reported automation id and the patient count from runResult.data.
TEST_F(Usage, RegisteredRunBecomesOneCompletedRow) {
    tracker->register_run_start(kRun, kT0, "hematoloji-vizit", "hematoloji-vizit", "u-1");
    // 08:05:09.042 plus 93.042 s gives the finishedAt of 08:06:42.084 checked below.
    auto finish = kT0 + 93042ms;
    ASSERT_TRUE(tracker->record_lifecycle(
        terminal(kRun, "completed", {{"runResult", {{"data", {{"patientCount", 12}}}}}}), finish,
        std::nullopt));
    auto q = rows();
    ASSERT_EQ(q.size(), 1u);
    const auto& r = q[0].run;
    EXPECT_EQ(q[0].user_id, std::optional<std::string>("u-1"));
    EXPECT_EQ(r.automation_id, "hematoloji-vizit");
    EXPECT_EQ(r.patient_count, 12u);
    EXPECT_EQ(r.duration_ms, 93042u);
    EXPECT_EQ(r.started_at, "2024-01-31T08:05:09.042Z");
    EXPECT_EQ(r.finished_at, "2024-01-31T08:06:42.084Z");
    // The install id is derived from the secret and "usage:" plus the row's user, so two doctors
    // on one machine get different ids.
    EXPECT_EQ(r.install_id, install_id::derive_install_uuid(secret(), "usage:u-1"));
    // The file: compact, keys in order, written privately.
    EXPECT_EQ(testing::read_file(path),
              "[{\"userId\":\"u-1\",\"run\":{\"runId\":\"" + kRun +
                  "\",\"automationId\":\"hematoloji-vizit\",\"appVersion\":\"0.8.3\",\"platform\":"
                  "\"linux-x86_64\",\"installId\":\"" +
                  r.install_id +
                  "\",\"patientCount\":12,\"durationMs\":93042,\"outcome\":\"completed\","
                  "\"startedAt\":\"2024-01-31T08:05:09.042Z\",\"finishedAt\":\"2024-01-31T08:06:42."
                  "084Z\"}}]");
    // Only the permission bits are compared: the owner may read and write, and nobody else has any
    // access.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Only the reported id is checked against the rule; a failing one is replaced by the fixed
// fallback id. The cases fail for being absent, uppercase, empty, starting with a hyphen, 81
// characters long, or non-ASCII. They pass at exactly 80 characters and with lowercase letters,
// digits, dot, underscore and hyphen.
TEST_F(Usage, ReportedIdMustPassTheUsageIdRule) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "yerel"},
        {"Hematoloji", "yerel"},
        {"", "yerel"},
        {"-x", "yerel"},
        {std::string(81, 'a'), "yerel"},
        {std::string(80, 'a'), std::string(80, 'a')},
        {"a.b_c-1", "a.b_c-1"},
        {"vizit ş", "yerel"},
    };
    for (const auto& [reported, expected] : cases) {
        // The arguments are the event, the start time, the finish time, the user and the reported
        // id. A "failed" phase always yields a row here, so only the automation id varies between
        // cases.
        auto row = tracker->build_usage_run(terminal(kRun, "failed"), kT0, kT0, "u", reported);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->automation_id, expected) << reported.value_or("<none>");
    }
}

// A count is taken only from a completed run, and only when it is a non-negative JSON integer.
// 12.0 is refused although its value is whole, "12" and null give 0, and 250000 is capped at
// 100000. Failed and cancelled runs always report 0.
TEST_F(Usage, PatientCounts) {
    const std::vector<std::tuple<std::string, json, std::uint64_t>> cases = {
        {"completed", 12, 12},     {"completed", 250000, 100000},
        {"completed", -1, 0},      {"completed", 12.5, 0},
        {"completed", 12.0, 0},    {"completed", "12", 0},
        {"completed", nullptr, 0}, {"failed", 12, 0},
        {"cancelled", 7, 0},
    };
    for (const auto& [phase, count, expected] : cases) {
        auto row = tracker->build_usage_run(
            terminal(kRun, phase, {{"runResult", {{"data", {{"patientCount", count}}}}}}), kT0, kT0,
            "u", std::nullopt);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->patient_count, expected) << phase << " " << count.dump();
    }
}

// Accepted spellings: uppercase, braces, a "urn:uuid:" prefix, and 32 bare hex digits. Braces
// around the bare form, a non-hex 'g' and a hyphen in the wrong place are all refused.
TEST_F(Usage, RunIdForms) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"3F2B6F0E-8A1D-4C55-9F0E-0123456789AB", kRun},
        {"{3F2B6F0E-8A1D-4C55-9F0E-0123456789AB}", kRun},
        {"urn:uuid:3f2b6f0e-8a1d-4c55-9f0e-0123456789ab", kRun},
        {"3f2b6f0e8a1d4c559f0e0123456789ab", kRun},
        {"not-a-uuid", std::nullopt},
        {"{3f2b6f0e8a1d4c559f0e0123456789ab}", std::nullopt},
        {"3f2b6f0e-8a1d-4c55-9f0e-0123456789ag", std::nullopt},
        {"3f2b6f0e-8a1d4-c55-9f0e-0123456789ab", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(usage::normalize_uuid(text), expected) << text;
    // The braced uppercase id in the event is stored in canonical form, so the row's runId equals
    // kRun.
    ASSERT_TRUE(ends(terminal("{3F2B6F0E-8A1D-4C55-9F0E-0123456789AB}", "completed"), kT0, "u"));
    EXPECT_EQ(rows()[0].run.run_id, kRun);
    // An id that does not normalize gives no row even though a start was registered under the same
    // raw text.
    EXPECT_FALSE(ends(terminal("not-a-uuid", "completed"), kT0, "u"));
}

TEST_F(Usage, TerminalEventWithoutAutomationIdGivesNoRowAndEndsTheRecord) {
    tracker->register_run_start(kRun, kT0, "a", "a", "u");
    // The terminal event has no automationId. It gives no row, yet it still removes the in-flight
    // record, so the end-of-output sweep below fails nothing.
    EXPECT_FALSE(tracker->record_lifecycle({{"runId", kRun}, {"phase", "completed"}}, kT0, "u"));
    EXPECT_EQ(tracker->fail_runs_in_flight(kT0), 0u);
    EXPECT_TRUE(rows().empty());
}

// With no registered start the finish time stands in for the start, so the duration is 0 and both
// timestamps match.
TEST_F(Usage, UnknownRunsAndTimes) {
    ASSERT_TRUE(ends(terminal(kRun, "completed"), kT0, "u"));
    EXPECT_EQ(rows()[0].run.started_at, rows()[0].run.finished_at);
    EXPECT_EQ(rows()[0].run.duration_ms, 0u);

    // A start eight days before the finish is capped: 604800000 ms is seven days.
    auto long_run = tracker->build_usage_run(
        terminal(kRun, "failed"), kT0 - std::chrono::hours(24 * 8), kT0, "u", std::nullopt);
    EXPECT_EQ(long_run->duration_ms, 604800000u);
    // A start after the finish is clamped to the finish, so the duration is 0 and startedAt equals
    // finishedAt.
    auto future_start =
        tracker->build_usage_run(terminal(kRun, "failed"), kT0 + 5s, kT0, "u", std::nullopt);
    EXPECT_EQ(future_start->duration_ms, 0u);
    EXPECT_EQ(future_start->started_at, future_start->finished_at);
    // Phases are matched exactly: an unknown phase and a capitalised "Completed" both give no row.
    EXPECT_FALSE(tracker->build_usage_run(terminal(kRun, "done"), kT0, kT0, "u", std::nullopt));
    EXPECT_FALSE(
        tracker->build_usage_run(terminal(kRun, "Completed"), kT0, kT0, "u", std::nullopt));
}

TEST_F(Usage, NonTerminalEventsOnlyFillGaps) {
    // The record starts with user u-1, reported id "rep" and an empty engine automation id. A
    // later event may fill that empty field, but it must not replace the user or the reported id.
    tracker->register_run_start(kRun, kT0, "rep", "", "u-1");
    tracker->record_lifecycle(
        {{"runId", kRun}, {"phase", "progress"}, {"automationId", "engine-id"}}, kT0 + 10s, "u-2");
    ASSERT_TRUE(tracker->record_lifecycle(terminal(kRun, "cancelled"), kT0 + 20s, "u-3"));
    auto r = rows()[0];
    EXPECT_EQ(r.user_id, std::optional<std::string>("u-1"));
    EXPECT_EQ(r.run.automation_id, "rep");
    // The duration runs from the registered start at kT0 to the cancel at kT0+20s, not from the
    // progress event.
    EXPECT_EQ(r.run.duration_ms, 20000u);

    // Unknown run: the event creates a record with the current user and the event's id.
    const auto other = uuid_n(5);
    // This event has no phase. For an unknown run it opens a record under the current user u-9,
    // and since no reported id was given the row later falls back to the fixed automation id.
    tracker->record_lifecycle({{"runId", other}, {"automationId", "b"}}, kT0, "u-9");
    // kRun has already ended, so only the newly opened record is failed: count 1, duration 1 s.
    EXPECT_EQ(tracker->fail_runs_in_flight(kT0 + 1s), 1u);
    EXPECT_EQ(rows()[1].user_id, std::optional<std::string>("u-9"));
    EXPECT_EQ(rows()[1].run.outcome, "failed");
    EXPECT_EQ(rows()[1].run.automation_id, "yerel");
}

// The engine may run a requested run under an id of its own and name that id only in its events
// (its answer comes after the terminal event): the row keeps the requested run's automation id,
// user and start. An event for another automation, or after the request was answered, is not
// that run.
TEST_F(Usage, ARequestedRunCarriesItsRecordOverToTheEnginesOwnId) {
    struct Case {
        std::string name;
        std::string event_automation;
        bool answered_first;
        std::string automation_id;
        std::optional<std::string> user;
        std::uint64_t duration_ms;
    };
    // Only the first case carries over: the duration of 30000 ms is measured from the request at
    // kT0. The other two open a fresh record at the started event (kT0+20s), so they give 10000 ms
    // under the signed-in user.
    const Case cases[] = {
        {"engine's own id", "x", false, "rep-1", "u-1", 30000},
        {"another automation", "y", false, "yerel", "u-now", 10000},
        {"request already answered", "x", true, "yerel", "u-now", 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tracker per case keeps earlier cases' rows and pending requests out of the next
        // case.
        tracker = std::make_unique<UsageTracker>(path, "0.8.3", "linux-x86_64", secret(),
                                                 std::vector<QueuedRun>{});
        const auto engine_id = uuid_n(7);
        tracker->register_run_request(kRun, kT0, "rep-1", "x", "u-1");
        if (c.answered_first) tracker->end_run_request(kRun);
        tracker->record_lifecycle(
            {{"runId", engine_id}, {"phase", "started"}, {"automationId", c.event_automation}},
            kT0 + 20s, "u-now");
        ASSERT_TRUE(tracker->record_lifecycle(
            {{"runId", engine_id}, {"phase", "completed"}, {"automationId", c.event_automation}},
            kT0 + 30s, "u-now"));
        auto q = rows();
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].run.run_id, engine_id);
        EXPECT_EQ(q[0].run.automation_id, c.automation_id);
        EXPECT_EQ(q[0].user_id, c.user);
        EXPECT_EQ(q[0].run.duration_ms, c.duration_ms);
        // The answer naming the engine's id comes last and changes nothing.
        tracker->forget_pending_run(kRun);
        // The run has already ended, so a late start registered under the engine's id must not
        // open a new in-flight record.
        tracker->register_run_start(engine_id, kT0 + 31s, "rep-1", "x", "u-1");
        EXPECT_TRUE(tracker->in_flight_snapshot().empty());
        tracker->usage_ack(c.user, 1, {engine_id});
    }
}

// An event under the requested run's own id ends the carrying over: a later run of the engine's
// own is not that run.
TEST_F(Usage, AnEventUnderTheRequestedIdKeepsTheRecordWhereItIs) {
    // The started event under kRun binds the request to kRun itself. The next run, with the same
    // automation but another id, then gets a record of its own with no reported id and the
    // signed-in user.
    tracker->register_run_request(kRun, kT0, "rep-1", "x", "u-1");
    tracker->record_lifecycle({{"runId", kRun}, {"phase", "started"}, {"automationId", "x"}},
                              kT0 + 1s, "u-1");
    tracker->record_lifecycle({{"runId", uuid_n(8)}, {"phase", "started"}, {"automationId", "x"}},
                              kT0 + 2s, "u-now");
    auto in_flight = tracker->in_flight_snapshot();
    ASSERT_EQ(in_flight.size(), 2u);
    EXPECT_EQ(in_flight.at(kRun).reported_id, "rep-1");
    EXPECT_EQ(in_flight.at(uuid_n(8)).reported_id, std::nullopt);
    EXPECT_EQ(in_flight.at(uuid_n(8)).user_id, "u-now");
}

TEST_F(Usage, RecordWithoutUserIsNotMeteredAndLogged) {
    StderrCapture err;
    // With no user on the record, the user passed to record_lifecycle is not used instead; the run
    // is dropped and counted in the log.
    tracker->register_run_start(kRun, kT0, "a", "a", std::nullopt);
    EXPECT_FALSE(tracker->record_lifecycle(terminal(kRun, "completed"), kT0, "u"));
    EXPECT_TRUE(err.contains("[usage] kullanıcısız başlamış 1 koşu ölçülmedi"));
    EXPECT_TRUE(rows().empty());
}

TEST_F(Usage, ARunEndsOnce) {
    ASSERT_TRUE(ends(terminal(kRun, "completed"), kT0, "u"));
    // A second terminal event for the same id is refused while the row is queued. It is still
    // refused after the ack has removed that row, so the run is never charged twice.
    EXPECT_FALSE(tracker->record_lifecycle(terminal(kRun, "completed"), kT0, "u"));
    EXPECT_EQ(tracker->usage_ack("u", 1, {kRun}), 1u);
    EXPECT_FALSE(tracker->record_lifecycle(terminal(kRun, "completed"), kT0, "u"));
    EXPECT_TRUE(rows().empty());
}

// The end of a run whose start this program never saw may come after a change of doctor: the
// doctor signed in then is not known to be the run's, so no row is charged to them. A run whose
// start was seen stays its own doctor's.
TEST_F(Usage, TheEndOfARunWithoutARecordIsChargedToNobody) {
    StderrCapture err;
    // With no record, neither a signed-in doctor nor an absent one gets the row; each unseen end
    // is logged and dropped.
    EXPECT_FALSE(tracker->record_lifecycle(terminal(kRun, "completed"), kT0, "hekim-b"));
    EXPECT_FALSE(tracker->record_lifecycle(terminal(uuid_n(1), "failed"), kT0, std::nullopt));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(
        err.contains("[usage] başlangıcı görülmemiş 1 koşunun hekimi bilinmiyor; ölçülmedi"));

    // The started event opens a record under the doctor signed in at that moment, and that doctor
    // keeps the row across the change of doctor.
    tracker->record_lifecycle({{"runId", uuid_n(2)}, {"phase", "started"}, {"automationId", "x"}},
                              kT0, "hekim-a");
    ASSERT_TRUE(tracker->record_lifecycle(terminal(uuid_n(2), "completed"), kT0 + 1s, "hekim-b"));
    EXPECT_EQ(rows()[0].user_id, "hekim-a");
}

TEST_F(Usage, QueueCapDropsTheOldestOnAddition) {
    std::vector<QueuedRun> start;
    // 5000 rows fill the queue to its limit, so the tracker rebuilt with them is already full.
    for (int i = 0; i < 5000; ++i) {
        auto r =
            tracker->build_usage_run(terminal(uuid_n(i), "failed"), kT0, kT0, "u", std::nullopt);
        start.push_back({"u", *r});
    }
    tracker = std::make_unique<UsageTracker>(path, "0.8.3", "linux-x86_64", secret(), start);
    StderrCapture err;
    // Adding row 5000 drops uuid_n(0), the front of the queue. The size stays at 5000 and the new
    // row goes at the back.
    ASSERT_TRUE(ends(terminal(uuid_n(5000), "failed"), kT0, "u"));
    auto q = rows();
    ASSERT_EQ(q.size(), 5000u);
    EXPECT_EQ(q.front().run.run_id, uuid_n(1));
    EXPECT_EQ(q.back().run.run_id, uuid_n(5000));
    EXPECT_TRUE(err.contains("[usage] kuyruk sınırı aşıldı, en eski 1 satır atıldı"));
}

TEST_F(Usage, EndOfOutputFailsRunsWithUserAndAutomation) {
    // Only run 1 has both a user and an automation id. Run 2 has no user and run 3 an empty
    // automation id, so neither is written.
    tracker->register_run_start(uuid_n(1), kT0, std::nullopt, "a", "u");
    tracker->register_run_start(uuid_n(2), kT0, std::nullopt, "b", std::nullopt);
    tracker->register_run_start(uuid_n(3), kT0, std::nullopt, "", "u");
    StderrCapture err;
    EXPECT_EQ(tracker->fail_runs_in_flight(kT0 + 1s), 1u);
    EXPECT_TRUE(err.contains("[usage] sidecar kapandı, yarım kalan 1 koşu failed olarak yazıldı"));
    auto q = rows();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].run.outcome, "failed");
    // The duration runs from the registered start kT0 to the sweep time kT0+1s.
    EXPECT_EQ(q[0].run.duration_ms, 1000u);
    // The first sweep cleared every in-flight record, including those it did not write, so a
    // second sweep finds none.
    EXPECT_EQ(tracker->fail_runs_in_flight(kT0 + 2s), 0u);
}

TEST_F(Usage, PendingAnswersTheUsersOldestHundredAndDropsStaleRows) {
    std::vector<QueuedRun> start;
    for (int i = 0; i < 150; ++i) {
        // 150 rows for u-1, in order, so the first hundred are uuid_n(0) to uuid_n(99).
        auto r =
            tracker->build_usage_run(terminal(uuid_n(i), "failed"), kT0, kT0, "u-1", std::nullopt);
        start.push_back({"u-1", *r});
    }
    auto other =
        *tracker->build_usage_run(terminal(uuid_n(900), "failed"), kT0, kT0, "u-2", std::nullopt);
    start.push_back({"u-2", other});
    // Finished 31 days before kT0, and placed at the front of the queue, ahead of u-1's oldest
    // live row.
    auto stale = *tracker->build_usage_run(terminal(uuid_n(901), "failed"),
                                           kT0 - std::chrono::hours(24 * 31),
                                           kT0 - std::chrono::hours(24 * 31), "u-1", std::nullopt);
    start.insert(start.begin(), {"u-1", stale});
    // A u-2 run queued under u-1 with a finishedAt that does not parse.
    auto garbage = other;
    garbage.run_id = uuid_n(902);
    garbage.finished_at = "yesterday";
    start.push_back({"u-1", garbage});
    // Finished exactly 2592000 s (30 days) before kT0; the test expects this row to survive, so
    // the cut-off keeps rows at the boundary.
    auto edge = *tracker->build_usage_run(terminal(uuid_n(903), "failed"), kT0 - 2592000s,
                                          kT0 - 2592000s, "u-1", std::nullopt);
    start.push_back({"u-1", edge});
    // The same run queued with no user at all.
    start.push_back({std::nullopt, other});
    tracker = std::make_unique<UsageTracker>(path, "0.8.3", "linux-x86_64", secret(), start);

    StderrCapture err;
    // The answer holds at most 100 rows, only of this user and oldest first. The stale, unreadable
    // and userless rows are dropped from the queue and the file as a side effect, and each kind is
    // logged.
    auto answer = tracker->usage_pending("u-1", 1, kT0);
    ASSERT_EQ(answer.size(), 100u);
    EXPECT_EQ(answer[0]["runId"], uuid_n(0));
    EXPECT_EQ(answer[99]["runId"], uuid_n(99));
    EXPECT_FALSE(answer[0].contains("userId"));
    EXPECT_TRUE(err.contains("[usage] kullanıcısız 1 satır gönderilmeden atıldı"));
    EXPECT_TRUE(err.contains("[usage] 2 eski satır gönderilmeden atıldı"));
    auto q = rows();
    EXPECT_EQ(q.size(), 152u);  // 150 + other user's + the row exactly at the cut-off
    EXPECT_EQ(usage::parse_queue(testing::read_file(path))->size(), 152u);
    EXPECT_EQ(tracker->usage_pending("u-2", 1, kT0).size(), 1u);
    // User ids are compared exactly, so "U-1" matches none of u-1's rows.
    EXPECT_EQ(tracker->usage_pending("U-1", 1, kT0).size(), 0u);
}

// A date beyond the range of the time type does not read as a time: the row goes the way of any
// row with an unreadable date, and a far but representable date stays a date like any other.
TEST_F(Usage, RowsDatedOutsideTheTimeRangeAreUnreadableRows) {
    // Builds a u-1 row whose finishedAt is replaced by the given text.
    auto row = [&](int n, std::string finished_at) {
        auto r =
            *tracker->build_usage_run(terminal(uuid_n(n), "failed"), kT0, kT0, "u-1", std::nullopt);
        r.finished_at = std::move(finished_at);
        return QueuedRun{"u-1", r};
    };
    tracker =
        std::make_unique<UsageTracker>(path, "0.8.3", "linux-x86_64", secret(),
                                       std::vector<QueuedRun>{row(1, "9999-12-31T23:59:59.000Z"),
                                                              row(2, "2200-01-01T00:00:00.000Z"),
                                                              row(3, "1600-01-01T00:00:00.000Z")});
    StderrCapture err;
    // 9999 and 1600 fall outside what parse_rfc3339 accepts, so they count as unreadable. 2200
    // parses, and being in the future it is not stale, so it is sent.
    auto answer = tracker->usage_pending("u-1", 1, kT0);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["runId"], uuid_n(2));
    EXPECT_TRUE(err.contains("[usage] 2 eski satır gönderilmeden atıldı"));
    EXPECT_EQ(usage::parse_queue(testing::read_file(path))->size(), 1u);
}

// An acknowledgement drops rows of the doctor it was made for only: doctor B naming A's runs
// drops nothing of A's, in either order of the doctors. An upload of A's begun in A's turn and
// answered after the change to B acknowledges A's rows, once.
TEST_F(Usage, AnAcknowledgementDropsOnlyItsOwnDoctorsRows) {
    // The turn number passed to usage_pending and usage_ack: A's first turn, B's turn, then A's
    // turn again.
    constexpr std::uint64_t kTurnA = 4, kTurnB = 5, kTurnA2 = 6;
    const auto a1 = uuid_n(1), a2 = uuid_n(2), b1 = uuid_n(3);
    ASSERT_TRUE(ends(terminal(a1, "completed"), kT0, "hekim-a"));
    ASSERT_TRUE(ends(terminal(a2, "completed"), kT0, "hekim-a"));
    ASSERT_TRUE(ends(terminal(b1, "completed"), kT0, "hekim-b"));
    // Lists the run ids still queued, in queue order.
    auto left = [&] {
        std::vector<std::string> ids;
        for (const auto& q : rows()) ids.push_back(q.run.run_id);
        return ids;
    };
    const std::vector<std::string> all = {a1, a2, b1};

    struct Step {
        std::string what;
        std::optional<std::string> by;
        std::uint64_t turn;
        std::vector<std::string> named;
        std::uint64_t dropped;
        std::vector<std::string> left;
    };
    // Nothing of A's was handed to an upload yet.
    const Step before_upload[] = {
        {"B names A's runs", "hekim-b", kTurnB, {a1, a2}, 0, all},
        {"nobody names A's runs", std::nullopt, kTurnB, {a1, a2}, 0, all},
        {"A again names B's run", "hekim-a", kTurnA2, {b1}, 0, all},
    };
    for (const auto& st : before_upload) {
        // Before any upload took them, an ack drops only the acknowledging doctor's own rows. B
        // naming A's runs, an ack with no doctor, and A naming B's run all drop nothing.
        EXPECT_EQ(tracker->usage_ack(st.by, st.turn, st.named), st.dropped) << st.what;
        EXPECT_EQ(left(), st.left) << st.what;
    }

    // A's upload takes A's rows in A's turn; its answer comes after the change to B.
    ASSERT_EQ(tracker->usage_pending("hekim-a", kTurnA, kT0).size(), 2u);
    const Step after_change[] = {
        {"A's upload answered in B's turn", "hekim-b", kTurnB, {a1, a2}, 2, {b1}},
        {"the same answer again", "hekim-b", kTurnB, {a1, a2}, 0, {b1}},
        {"B's own upload", "hekim-b", kTurnB, {b1}, 1, {}},
    };
    for (const auto& st : after_change) {
        EXPECT_EQ(tracker->usage_ack(st.by, st.turn, st.named), st.dropped) << st.what;
        EXPECT_EQ(left(), st.left) << st.what;
    }
}

TEST_F(Usage, AckOfUnknownIdsLeavesTheFileAlone) {
    ASSERT_TRUE(ends(terminal(kRun, "completed"), kT0, "u"));
    // The timestamp is moved an hour back, so any rewrite of the file would show up as a changed
    // write time.
    auto before = std::filesystem::last_write_time(path);
    std::filesystem::last_write_time(path, before - 1h);
    auto stamped = std::filesystem::last_write_time(path);
    // Neither id matches a queued row: "nope" is not an id, and kRun+"x" differs from kRun.
    EXPECT_EQ(tracker->usage_ack("u", 1, {"nope", kRun + "x"}), 0u);
    EXPECT_EQ(std::filesystem::last_write_time(path), stamped);
    EXPECT_EQ(tracker->usage_ack("u", 1, {kRun}), 1u);
    // Removing the last row rewrites the file as an empty JSON array.
    EXPECT_EQ(testing::read_file(path), "[]");
}

// A queued row reads back to the same bytes, with and without its optional version; a missing
// or ill-typed field is refused with the reader's text.
TEST(UsageRows, RunRecordRoundTrip) {
    // Key order in this text is the order to_json writes, so dump() must reproduce these bytes
    // exactly.
    const std::string full =
        R"({"runId":"r1","automationId":"a","automationVersion":"1.2.0","appVersion":"0.8.3",)"
        R"("platform":"linux-x86_64","installId":"i","patientCount":3,"durationMs":1200,)"
        R"("outcome":"completed","startedAt":"2026-01-01T10:00:00Z","finishedAt":"2026-01-01T10:00:01Z"})";
    std::string bare = full;
    // Removes the key along with its trailing comma, so `bare` is still valid JSON without the
    // optional field.
    bare.erase(bare.find(R"("automationVersion")"),
               std::string_view(R"("automationVersion":"1.2.0",)").size());
    for (const std::string& row : {full, bare}) {
        auto run = UsageRun::from_json(json::parse(row));
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->to_json().dump(), row);
    }
    struct Case {
        std::string key;
        json value;  // null: left out
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {"outcome", nullptr, "missing field `outcome`"},
             {"patientCount", -1, "invalid value: integer `-1`, expected u64"},
             {"automationVersion", 5, "invalid type: integer `5`, expected a string"},
         }) {
        json row = json::parse(full);
        // A null value in the case table means the key is deleted rather than set.
        if (c.value.is_null())
            row.erase(c.key);
        else
            row[c.key] = c.value;
        auto run = UsageRun::from_json(row);
        ASSERT_FALSE(run) << c.key;
        EXPECT_EQ(run.error(), c.error) << c.key;
    }
}

// A queue row keeps its user id as given, and a row of no user writes it as null; the id must be
// there (null or a text).
TEST(UsageRows, QueuedRunRoundTrip) {
    const std::string run =
        R"({"runId":"r1","automationId":"a","appVersion":"0.8.3","platform":"linux-x86_64",)"
        R"("installId":"i","patientCount":0,"durationMs":0,"outcome":"failed",)"
        R"("startedAt":"2026-01-01T10:00:00Z","finishedAt":"2026-01-01T10:00:01Z"})";
    // The user appears as a JSON string or as the literal null; both must read back and dump
    // unchanged.
    for (const std::string user : {R"("u-1")", "null"}) {
        const std::string row = R"({"userId":)" + user + R"(,"run":)" + run + "}";
        auto q = QueuedRun::from_json(json::parse(row));
        ASSERT_TRUE(q) << q.error();
        EXPECT_EQ(q->user_id.has_value(), user != "null");
        EXPECT_EQ(q->to_json().dump(), row);
        // A queue serialises as a compact JSON array of its rows with no separator spaces.
        EXPECT_EQ(usage::serialize_queue({*q}), "[" + row + "]");
    }
    struct Case {
        std::string row;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {R"({"run":)" + run + "}", "missing field `userId`"},
             {R"({"userId":5,"run":)" + run + "}", "invalid type: integer `5`, expected a string"},
             {R"({"userId":"u"})", "missing field `run`"},
             {"[]", "invalid type: sequence, expected struct QueuedRun"},
         }) {
        auto q = QueuedRun::from_json(json::parse(c.row));
        ASSERT_FALSE(q) << c.row;
        EXPECT_EQ(q.error(), c.error) << c.row;
    }
}

// With a background writer the caller that adds a row never writes the file: one posted write
// takes every change made before it runs, and a flush writes what is still due.
TEST(UsageBackgroundWrite, TheCallerNeverWritesAndTheNewestQueueWins) {
    TempDir dir;
    const auto path = dir / "usage-queue.json";
    auto tracker = std::make_shared<UsageTracker>(path, "0.8.3", "linux-x86_64", secret(),
                                                  std::vector<QueuedRun>{});
    // The io_context runs only when run() is called, so until then every posted write stays queued
    // and the file is untouched.
    asio::io_context writer;
    tracker->write_in_background(writer.get_executor());
    auto stored = [&] { return json::parse(testing::ScratchDir::read(path)); };

    tracker->register_run_start(kRun, kT0, "a", "a", "u-1");
    ASSERT_TRUE(tracker->record_lifecycle(terminal(kRun, "completed"), kT0 + 1s, std::nullopt));
    tracker->register_run_start(uuid_n(2), kT0, "a", "a", "u-1");
    ASSERT_TRUE(tracker->record_lifecycle(terminal(uuid_n(2), "failed"), kT0 + 2s, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(path)) << "written by the caller";
    // run() returns the number of handlers executed: both rows were added before the single write
    // ran, so it wrote both.
    EXPECT_EQ(writer.run(), 1u) << "one write for both rows";
    ASSERT_EQ(stored().size(), 2u);

    EXPECT_EQ(tracker->usage_ack("u-1", 1, {kRun}), 1u);
    // The ack posts a write but does not run it, so the file still holds two rows.
    EXPECT_EQ(stored().size(), 2u);
    // flush writes the current queue at once on this thread, without the io_context.
    tracker->flush();
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0]["run"]["runId"], uuid_n(2));
    // The write posted before the flush finds nothing left to do.
    writer.restart();
    // The handler posted by the ack still runs; the test expects the file unchanged afterwards.
    EXPECT_EQ(writer.run(), 1u);
    EXPECT_EQ(stored().size(), 1u);
}

TEST(UsageTimes, Rfc3339) {
    // Lowercase 't' and 'z' are accepted, digits past milliseconds are truncated, and a +03:00
    // offset is converted to UTC. Feb 29 is checked against leap years. A space separator, a
    // missing zone, an empty fraction, month 13, and the years 9999 and 1500 are all refused.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"2024-01-31T08:05:09.042Z", 1706688309042},
        {"2024-01-31T08:05:09Z", 1706688309000},
        {"2024-01-31t08:05:09.042123z", 1706688309042},
        {"2024-01-31T11:05:09.042+03:00", 1706688309042},
        {"2024-02-29T00:00:00Z", 1709164800000},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-01-31 08:05:09Z", std::nullopt},
        {"2024-01-31T08:05:09", std::nullopt},
        {"2024-01-31T08:05:09.Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"9999-12-31T23:59:59.999Z", std::nullopt},
        {"1500-01-01T00:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& [text, ms] : cases) {
        auto t = usage::parse_rfc3339(text);
        if (!ms) {
            EXPECT_FALSE(t) << text;
            continue;
        }
        ASSERT_TRUE(t) << text;
        EXPECT_EQ(
            std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count(),
            *ms)
            << text;
    }
    // Formatting truncates rather than rounds: .042999 s prints as .042.
    EXPECT_EQ(usage::format_time(UtcTime(std::chrono::microseconds(1706688309042999))),
              "2024-01-31T08:05:09.042Z");
}

TEST(UsageLoad, StartUpReadsOrSetsTheFileAside) {
    const std::string good_row =
        R"({"userId":"u","run":{"runId":"a","automationId":"b","appVersion":"0.8.3","platform":"p","installId":"i","patientCount":1,"durationMs":2,"outcome":"failed","startedAt":"s","finishedAt":"f"}})";
    std::string no_duration = good_row;
    // Removes the 15 characters `,"durationMs":2`, leaving a row without a required field.
    no_duration.replace(no_duration.find(",\"durationMs\":2"), 15, "");
    std::string fraction = good_row;
    // Replaces the 16 characters `"patientCount":1` with a fractional count, which the loader
    // refuses.
    fraction.replace(fraction.find("\"patientCount\":1"), 16, "\"patientCount\":1.0");
    struct Case {
        std::optional<std::string> content;
        std::size_t rows;
        bool set_aside;
    };
    // A missing file starts empty with no log. Surrounding whitespace is allowed. Empty text,
    // whitespace only, an object, a row missing a field, a fractional count and trailing text each
    // set the whole file aside, keeping no rows.
    const std::vector<Case> cases = {
        {std::nullopt, 0, false},
        {" \n[" + good_row + "," + good_row + "]\r\n\t", 2, false},
        {"[]", 0, false},
        {"", 0, true},
        {"  ", 0, true},
        {"{}", 0, true},
        {"[" + no_duration + "]", 0, true},
        {"[" + fraction + "]", 0, true},
        {"[" + good_row + "] x", 0, true},
        {"[{\"userId\":null,\"run\":" + json::parse(good_row)["run"].dump() + "}]", 1, false},
    };
    const UtcTime now = UtcTime(std::chrono::seconds(1700000000));
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir / "usage-queue.json";
        if (c.content) std::ofstream(path) << *c.content;
        StderrCapture err;
        auto tracker = load_usage_queue(path, "0.8.3", "linux-x86_64", secret(), now);
        EXPECT_EQ(tracker->queue_snapshot().size(), c.rows) << c.content.value_or("<missing>");
        // The set-aside name is the queue path plus ".bozuk-" and `now` in whole seconds since the
        // epoch.
        auto aside = dir / "usage-queue.json.bozuk-1700000000";
        EXPECT_EQ(std::filesystem::exists(aside), c.set_aside) << c.content.value_or("<missing>");
        if (c.set_aside) {
            EXPECT_FALSE(std::filesystem::exists(path));
            // The file is renamed, not rewritten, so its bytes are kept exactly.
            EXPECT_EQ(testing::read_file(aside), *c.content);
            EXPECT_TRUE(err.contains("[usage] kuyruk dosyası bozuk (")) << err.text();
            EXPECT_TRUE(err.contains("), kenara alındı, boş başlanıyor"));
        } else {
            EXPECT_EQ(err.text(), "");
        }
    }
}

TEST(UsageLoad, SetAsideFailureIsLogged) {
    TempDir dir;
    // A name so long that the set-aside name no longer fits a folder entry: the rename fails.
    auto path = dir / (std::string(245, 'q') + ".json");
    std::ofstream(path) << "broken";
    StderrCapture err;
    auto tracker =
        load_usage_queue(path, "0.8.3", "p", secret(), UtcTime(std::chrono::seconds(1700000000)));
    // Even when the rename fails, the tracker starts with an empty queue rather than refusing to
    // load.
    EXPECT_TRUE(tracker->queue_snapshot().empty());
    EXPECT_TRUE(err.contains(") ve kenara alınamadı (")) << err.text();
    EXPECT_TRUE(err.contains("), boş başlanıyor"));
}

}  // namespace
}  // namespace nuvak
