#include "shell/command_lane.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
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

// The shell waits for an answer only when its call starts at once: on a lane that runs nothing
// and has nothing queued.
TEST(CommandLane, PostSaysWhetherTheCallStartsAtOnce) {
    std::latch release(1);
    CommandLane lane;
    EXPECT_TRUE(lane.post([&] { release.wait(); }));
    EXPECT_FALSE(lane.post([] {})) << "posted while a call runs";
    EXPECT_FALSE(lane.post([] {})) << "posted behind a queued call";
    release.count_down();
}

// The answer of a call handed to the lane, taken by the waiting main thread or left to come the
// other way: each answer goes exactly one way, and a text not taken stays with the one who
// offered it.
TEST(AnswerSlot, EachAnswerGoesExactlyOneWay) {
    constexpr auto kLong = std::chrono::hours(1);  // never reached when the lane does its part
    constexpr auto kNone = std::chrono::nanoseconds(0);
    enum When { before, during, after };  // the lane's part against the main thread's wait
    struct Case {
        std::string name;
        bool answer;       // the lane offers an answer
        bool leave_first;  // the lane is done with the call before it answers (passed it on)
        When when;
        std::chrono::nanoseconds limit;
        bool taken;  // the main thread has the answer
    };
    const std::vector<Case> cases = {
        {"answered while waited for", true, false, during, kLong, true},
        {"answered before the main thread looks", true, false, before, kNone, true},
        {"passed on, answered later", true, true, during, kLong, false},
        {"passed on without an answer", false, true, during, kLong, false},
        {"not waited for", true, false, after, kNone, false},
        {"answered after the wait ran out", true, false, after, std::chrono::microseconds(50),
         false},
    };
    for (const auto& c : cases) {
        AnswerSlot slot;
        std::string text = "{\"ok\":true,\"value\":\"" + c.name + "\"}";
        const std::string sent = text;
        std::optional<bool> offered;
        auto lane_side = [&] {
            if (c.leave_first) slot.left_lane();
            if (c.answer) offered = slot.offer(text);
            slot.left_lane();
        };
        std::optional<std::string> got;
        if (c.when == during) {
            std::thread lane(lane_side);
            got = slot.wait(c.limit);
            lane.join();
        } else {
            if (c.when == before) lane_side();
            got = slot.wait(c.limit);
            if (c.when == after) lane_side();
        }
        EXPECT_EQ(got.has_value(), c.taken) << c.name;
        if (c.taken) EXPECT_EQ(*got, sent) << c.name;
        if (c.answer) {
            ASSERT_TRUE(offered) << c.name;
            EXPECT_EQ(*offered, c.taken) << c.name;
            // Not taken: still the offerer's, to send through the main queue.
            if (!c.taken) EXPECT_EQ(text, sent) << c.name;
        }
    }
}

}  // namespace
}  // namespace nuvak::shell
