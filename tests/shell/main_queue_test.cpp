#include "shell/main_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "shell/command_lane.hpp"

namespace nuvak::shell {
namespace {

// Iterates the default context, sleeping in its poll whenever nothing is ready, until `done`. A
// post that failed to wake the sleeping loop leaves it asleep: a watcher on its own thread (no
// source on the loop, which would wake it) ends the wait once `progress` has not moved for ten
// seconds. False when the watcher had to end it.
bool run_until(const std::atomic<bool>& done, std::function<std::size_t()> progress = {}) {
    std::atomic<bool> stuck{false};
    std::atomic<std::size_t> moved{0};
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        std::size_t last = 0;
        auto since = std::chrono::steady_clock::now();
        while (!finished.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::size_t now = moved.load();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(10)) {
                stuck.store(true);
                g_main_context_wakeup(nullptr);
                return;
            }
        }
    });
    while (!done.load() && !stuck.load()) {
        g_main_context_iteration(nullptr, TRUE);
        if (progress) moved.store(progress());
    }
    finished.store(true);
    watcher.join();
    return !stuck.load();
}

// Page calls answered one after another from the lane: each answer is posted at a random moment
// of the loop's turn (while it dispatches the last one, prepares, or already sleeps), and each
// must reach the loop without a second post to nudge it.
TEST(MainQueue, EachPostFromAnotherThreadWakesTheLoopWhereverItIs) {
    MainQueue queue;
    constexpr int kRounds = 10000;
    std::atomic<bool> done{false};
    std::binary_semaphore turn(0);
    std::vector<int> seen;
    std::optional<std::thread::id> ran_on;
    std::thread lane([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (i % 3 == 1) std::this_thread::yield();
            queue.post([&, i] {
                ran_on = std::this_thread::get_id();
                seen.push_back(i);
                if (i + 1 == kRounds) done.store(true);
                turn.release();
            });
            // The next answer only once this one ran (or the loop gave up on it).
            while (!turn.try_acquire_for(std::chrono::milliseconds(10)))
                if (done.load()) return;
        }
    });
    bool finished = run_until(done, [&] { return seen.size(); });
    done.store(true);
    lane.join();
    ASSERT_TRUE(finished) << "the loop slept through a post after " << seen.size() << " answers";
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    std::vector<int> in_order(kRounds);
    for (int i = 0; i < kRounds; ++i) in_order[i] = i;
    EXPECT_EQ(seen, in_order);
}

// Two threads posting at once, and work posted by work: each thread's posts run in its order, and
// what a dispatch posts runs after the rest of its batch.
TEST(MainQueue, KeepsEachPostersOrderAndRunsWhatWorkPostsAfterItsBatch) {
    MainQueue queue;
    constexpr int kEach = 2000;
    std::atomic<bool> done{false};
    std::vector<int> seen;
    int finished_posters = 0;
    auto poster = [&](int base) {
        for (int i = 0; i < kEach; ++i) queue.post([&seen, v = base + i] { seen.push_back(v); });
        queue.post([&] {
            if (++finished_posters == 2) done.store(true);
        });
    };
    std::thread a(poster, 0), b(poster, 100000);
    ASSERT_TRUE(run_until(done));
    a.join();
    b.join();
    std::vector<int> from_a, from_b;
    for (int v : seen) (v < 100000 ? from_a : from_b).push_back(v);
    ASSERT_EQ(from_a.size(), std::size_t(kEach));
    ASSERT_EQ(from_b.size(), std::size_t(kEach));
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(from_a[i], i);
        EXPECT_EQ(from_b[i], 100000 + i);
    }

    std::vector<std::string> order;
    done.store(false);
    queue.post([&] {
        order.push_back("first");
        queue.post([&] {
            order.push_back("posted by first");
            done.store(true);
        });
    });
    queue.post([&] { order.push_back("second"); });
    ASSERT_TRUE(run_until(done));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "posted by first"}));
}

TEST(MainQueue, WorkNotYetRunIsDroppedWithTheQueue) {
    bool ran = false;
    {
        MainQueue queue;
        queue.post([&] { ran = true; });
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(ran);
}

// A page call whose command waits (a keychain behind an unlock prompt) holds the lane only: the
// main loop goes on running what is posted to it (here an event), and the call's answer arrives
// through the loop once the command is done, after what was posted before it.
TEST(MainQueue, ASlowCommandOnTheLaneNeverStallsTheLoop) {
    MainQueue queue;
    CommandLane lane;
    std::binary_semaphore release(0);
    std::atomic<bool> event_ran{false};
    std::atomic<bool> answered{false};
    std::atomic<bool> command_done{false};
    std::vector<std::string> order;
    lane.post([&] {
        (void)release.try_acquire_for(std::chrono::seconds(10));
        command_done.store(true);
        queue.post([&] {
            order.push_back("answer");
            answered.store(true);
        });
    });
    std::thread emitter([&] {
        queue.post([&] {
            order.push_back("event");
            event_ran.store(true);
        });
    });
    bool loop_went_on = run_until(event_ran);
    bool command_was_done = command_done.load();
    release.release();
    emitter.join();
    ASSERT_TRUE(loop_went_on);
    EXPECT_FALSE(command_was_done) << "the loop ran the event only after the slow command";
    ASSERT_TRUE(run_until(answered));
    EXPECT_EQ(order, (std::vector<std::string>{"event", "answer"}));
}

}  // namespace
}  // namespace nuvak::shell
