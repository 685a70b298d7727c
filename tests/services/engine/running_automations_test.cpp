// The count of automation runs open in the engine.
#include "services/engine/running_automations.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace nuvak {
namespace {

TEST(RunningAutomations, RunningAutomationsNeverGoBelowZero) {
    RunningAutomations s;
    s.finished();
    EXPECT_EQ(s.count(), 0u) << "an unpaired end does not wrap";
    s.started();
    s.started();
    s.finished();
    EXPECT_EQ(s.count(), 1u);
    s.finished();
    s.finished();
    EXPECT_EQ(s.count(), 0u);
}

// Many more ends than starts, from many threads at once: the counter ends at zero and never
// wraps around to the top of its range.
TEST(RunningAutomations, ConcurrentEndsStopAtZero) {
    RunningAutomations s;
    constexpr int kThreads = 8, kEach = 20000, kStarted = 1000;
    for (int i = 0; i < kStarted; ++i) s.started();
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    std::atomic<std::uint64_t> highest{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            go.arrive_and_wait();
            for (int i = 0; i < kEach; ++i) {
                s.finished();
                auto seen = s.count();
                if (seen > highest.load()) highest.store(seen);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(s.count(), 0u);
    EXPECT_LE(highest.load(), static_cast<std::uint64_t>(kStarted));
}

// A mark holds one unit for its life, also when it is moved.
TEST(RunningAutomations, AMarkHoldsOneUnitUntilItEnds) {
    auto counter = std::make_shared<RunningAutomations>();
    {
        RunningAutomations::Mark mark(counter);
        EXPECT_EQ(counter->count(), 1u);
        RunningAutomations::Mark moved(std::move(mark));
        EXPECT_EQ(counter->count(), 1u);
    }
    EXPECT_EQ(counter->count(), 0u);
}

}  // namespace
}  // namespace nuvak
