#include "shell/command_lane.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nuvak::shell {
namespace {

// A call that waits (a keychain behind an unlock prompt) holds neither the thread that handed it
// over nor the order of the calls behind it.
TEST(CommandLane, CallsRunInOrderOffThePostingThreadWhichNeverWaits) {
    std::latch release(1);
    std::latch done(3);
    std::mutex m;
    std::vector<int> order;
    std::thread::id lane_thread;
    {
        CommandLane lane;
        lane.post([&] {
            lane_thread = std::this_thread::get_id();
            release.wait();
            std::lock_guard l(m);
            order.push_back(1);
            done.count_down();
        });
        for (int i : {2, 3}) {
            lane.post([&, i] {
                std::lock_guard l(m);
                order.push_back(i);
                done.count_down();
            });
        }
        {
            // Everything was handed over while the first call still waits.
            std::lock_guard l(m);
            EXPECT_TRUE(order.empty());
        }
        release.count_down();
        done.wait();
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(lane_thread, std::this_thread::get_id());
}

TEST(CommandLane, EndingRunsEveryCallAlreadyHandedOverAndSurvivesAThrowingOne) {
    std::vector<int> ran;
    {
        CommandLane lane;
        std::latch hold(1);
        lane.post([&] { hold.wait(); });
        lane.post([] { throw std::runtime_error("bozuk"); });
        for (int i = 0; i < 5; ++i) lane.post([&ran, i] { ran.push_back(i); });
        hold.count_down();
    }  // the destructor returns only after the queue is empty
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Many calls from several threads at once, handed over while the lane runs one or sleeps: each
// runs once, each thread's in its order, none on a poster's thread.
TEST(CommandLane, ManyCallsFromSeveralThreadsRunOnceEachInTheirOrder) {
    constexpr int kPosters = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<int>> seen(kPosters);
    std::atomic<int> on_poster_thread{0};
    {
        CommandLane lane;
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&, p] {
                const auto self = std::this_thread::get_id();
                for (int i = 0; i < kEach; ++i) {
                    lane.post([&, p, i, self] {
                        if (std::this_thread::get_id() == self) ++on_poster_thread;
                        seen[p].push_back(i);  // the lane alone writes, one call at a time
                    });
                    // Now and then a pause, so that calls also find the lane asleep.
                    if (i % 97 == 0)
                        for (int y = 0; y < 20; ++y) std::this_thread::yield();
                }
            });
        }
        for (auto& t : posters) t.join();
    }  // the destructor returns only after the queue is empty
    EXPECT_EQ(on_poster_thread.load(), 0);
    std::vector<int> in_order(kEach);
    for (int i = 0; i < kEach; ++i) in_order[i] = i;
    for (int p = 0; p < kPosters; ++p) EXPECT_EQ(seen[p], in_order) << "poster " << p;
}

}  // namespace
}  // namespace nuvak::shell
