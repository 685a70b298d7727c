// The alarms read the consultation store through a copy and set its read marks.
#include "services/alarms/consultation_link.hpp"

#include <gtest/gtest.h>

#include "services/consultation/consultation_service.hpp"

namespace nuvak {
namespace {

using consultation::Consultation;
using consultation::lock_recovering;
using consultation::Priority;
using consultation::Status;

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

TEST(ConsultationLink, CopiesTheStoreInOrderAndMarksOnlyKnownIds) {
    auto service = std::make_shared<ConsultationService>(nullptr);
    {
        auto store = lock_recovering(service->store);
        store->insert(record("B", Priority::Urgent, Status::Pending, false));
        store->insert(record("A", Priority::Normal, Status::Accepted, true));
        store->insert(record("C", Priority::Normal, Status::Pending, false));
    }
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

    access->mark_read({"C", "not-in-store"});
    auto store = lock_recovering(service->store);
    EXPECT_TRUE(store->find("C")->notificationRead);
    EXPECT_FALSE(store->find("B")->notificationRead);
    EXPECT_EQ(store->size(), 3u);
}

TEST(ConsultationLink, NoServiceGivesNoView) {
    EXPECT_EQ(consultation_access(nullptr), nullptr);
}

}  // namespace
}  // namespace nuvak
