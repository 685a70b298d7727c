// The alarms read the consultation store through a copy and set its read marks.
#include "services/alarms/consultation_link.hpp"

#include <gtest/gtest.h>

#include <map>

#include "services/alarms/alarm_service.hpp"
#include "services/consultation/consultation_service.hpp"

namespace nuvak {
namespace {

using consultation::Consultation;
using consultation::Priority;
using consultation::Status;

// Builds one stored request with a fixed received time and department; only id, priority, status
// and read mark vary between callers.
Consultation record(std::string id, Priority priority, Status status, bool read) {
    Consultation c;
    c.id = std::move(id);
    c.receivedAt = util::parse_rfc3339("2024-03-01T07:00:00Z").value();
    c.department = "Kardiyoloji";
    c.priority = priority;
    c.status = status;
    c.notificationRead = read;
    return c;
}

// The copy keeps the store's merge order B, A, C; urgent comes from Priority::Urgent and pending
// from Status::Pending.
TEST(ConsultationLink, CopiesTheStoreInOrderAndMarksOnlyKnownIds) {
    auto service = std::make_shared<ConsultationService>(nullptr);
    service->merge({record("B", Priority::Urgent, Status::Pending, false),
                    record("A", Priority::Normal, Status::Accepted, true),
                    record("C", Priority::Normal, Status::Pending, false)});
    auto access = consultation_access(service);
    ASSERT_TRUE(access);

    auto copy = access->copy_consultations();
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy[0].id, "B");
    EXPECT_TRUE(copy[0].urgent);
    EXPECT_TRUE(copy[0].pending);
    EXPECT_FALSE(copy[0].notification_read);
    EXPECT_EQ(copy[0].department, "Kardiyoloji");
    EXPECT_EQ(copy[0].received_at, util::parse_rfc3339("2024-03-01T07:00:00Z").value());
    EXPECT_EQ(copy[1].id, "A");
    EXPECT_FALSE(copy[1].urgent);
    EXPECT_FALSE(copy[1].pending);
    EXPECT_TRUE(copy[1].notification_read);

    // An id the store does not hold is skipped, and only C changes; A was already read and B is
    // untouched.
    access->mark_read({"C", "not-in-store"});
    std::map<std::string, bool> read;
    for (const auto& v : service->snapshot()) read[v.record.id] = v.record.notificationRead;
    EXPECT_EQ(read, (std::map<std::string, bool>{{"A", true}, {"B", false}, {"C", true}}));
}

// The list's age and the alarms' maxWait are one count: for requests dated so far back that their
// distance to now does not fit 64 bits of nanoseconds, too.
TEST(ConsultationLink, ListAgeAndAlarmWaitAgreeOnEveryDate) {
    const auto now = util::parse_rfc3339("2026-12-15T10:00:00Z").value();
    struct Case {
        const char* received;
        std::int64_t minutes;
    };
    // The two oldest dates lie more than about 292 years before now, the span of a signed 64-bit
    // nanosecond count, so both sides must count minutes without passing through nanoseconds.
    const Case cases[] = {
        {"1700-01-01T00:00:00Z", 171'961'080},
        {"1677-09-22T00:12:44Z", 183'676'907},  // near the first instant the reader takes
        {"2026-12-15T09:30:00.5Z", 29},
        {"2026-12-15T10:10:00Z", -10},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.received);
        Consultation c = record("X", Priority::Normal, Status::Pending, false);
        c.receivedAt = util::parse_rfc3339(k.received).value();
        // The list clamps a future date to 0, so the -10 case shows 0 minutes.
        EXPECT_EQ(consultation::to_consultation_view(c, now).ageMinutes,
                  std::max<std::int64_t>(k.minutes, 0));

        auto service = std::make_shared<ConsultationService>(nullptr);
        service->merge({c});
        AlarmConsultation seen = consultation_access(service)->copy_consultations().at(0);
        Rule at_least, above;
        // Gte at k.minutes matching while Gt at the same value fails shows the alarm side measures
        // exactly k.minutes, unclamped, so -10 matches ">= -10" but not "> -10".
        at_least.conditions = {
            Condition{ConditionType::MaxWait, ConditionOp::Gte, static_cast<double>(k.minutes)}};
        above.conditions = {
            Condition{ConditionType::MaxWait, ConditionOp::Gt, static_cast<double>(k.minutes)}};
        EXPECT_TRUE(consultation_matches_rule(at_least, seen, now));
        EXPECT_FALSE(consultation_matches_rule(above, seen, now));
    }
}

// No consultation service means no access object at all, not an empty one.
TEST(ConsultationLink, NoServiceGivesNoView) {
    EXPECT_EQ(consultation_access(nullptr), nullptr);
}

}  // namespace
}  // namespace nuvak
