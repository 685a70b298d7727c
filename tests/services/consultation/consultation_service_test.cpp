// The consultation service's running-automation counter and watch state.
#include "services/consultation/consultation_service.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace nuvak {
namespace {

// Many more decrements than raises, from many threads at once: the counter ends at zero and
// never wraps around to the top of its range.
TEST(RunningAutomations, LoweringNeverGoesBelowZero) {
    ConsultationService c;
    constexpr int kThreads = 8, kEach = 20000, kRaised = 1000;
    for (int i = 0; i < kRaised; ++i) c.begin_automation_run();
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    std::atomic<std::uint64_t> highest{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            go.arrive_and_wait();
            for (int i = 0; i < kEach; ++i) {
                c.end_automation_run();
                auto seen = c.running_automations.load();
                if (seen > highest.load()) highest.store(seen);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(c.running_automations.load(), 0u);
    EXPECT_LE(highest.load(), static_cast<std::uint64_t>(kRaised));
    EXPECT_FALSE(c.automation_running());
    c.end_automation_run();
    EXPECT_EQ(c.running_automations.load(), 0u);
}

TEST(RunningAutomations, ThePollWaitsWhileARunIsOpen) {
    ConsultationService c;
    EXPECT_FALSE(c.automation_running());
    c.begin_automation_run();
    c.begin_automation_run();
    EXPECT_TRUE(c.automation_running());
    c.end_automation_run();
    EXPECT_TRUE(c.automation_running());
    c.end_automation_run();
    EXPECT_FALSE(c.automation_running());
}

TEST(ConsultationWatch, IsActiveWithAPollOrNightDuty) {
    ConsultationService c;
    EXPECT_FALSE(c.consultation_watch_active());
    c.set_polling(PollingConfig{"a1", "https://hbys.example", 60, 12});
    EXPECT_TRUE(c.consultation_watch_active());
    c.set_polling(std::nullopt);
    c.night_duty.store(true);
    EXPECT_TRUE(c.consultation_watch_active());
    c.night_duty.store(false);
    EXPECT_FALSE(c.consultation_watch_active());
}

}  // namespace
}  // namespace nuvak
