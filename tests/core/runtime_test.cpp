/*
 * Tests the coroutine runtime through its public calls: Runtime runs Task coroutines with block_on
 * and spawn, sends blocking callables to another pool with blocking(), and works with sleep_for
 * and with_timeout. AsyncMutex is tested for mutual exclusion across awaits, first-come wake-up
 * order and the handling of a waiter that gives up. Each test builds its own Runtime, so tests
 * share no state. Where a test relies on thread counts, it passes small Runtime arguments such as
 * Runtime(1).
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace nuvak {
namespace {

using namespace std::chrono_literals;

// Finishes with value after sleeping d. One helper therefore gives both a task that ends at once
// (0ms) and one that cannot beat a short limit (10s).
Task<int> answer_after(std::chrono::milliseconds d, int value) {
    co_await sleep_for(d);
    co_return value;
}

TEST(Runtime, BlockingWorkRunsOffTheTaskThreadsAndResumesOnThem) {
    Runtime rt(1, 1);
    auto task = [&rt]() -> Task<bool> {
        auto task_thread = std::this_thread::get_id();
        // Comparing thread ids before and after the await shows two things: the callable ran on
        // another thread, and the coroutine came back to its own.
        auto worker = co_await rt.blocking([] { return std::this_thread::get_id(); });
        // `&&` binds more loosely than `!=` and `==`, so this is (worker != task_thread) &&
        // (current == task_thread).
        co_return worker != task_thread&& std::this_thread::get_id() == task_thread;
    };
    EXPECT_TRUE(rt.block_on(task()));
}

// A callable holding owned state is destroyed exactly once on its way through the blocking pool's
// coroutines (a double destruction would free its state twice).
// WORKAROUND(gcc12-coroutine): it is named before the co_await.
TEST(Runtime, BlockingWorkOwnsItsCallableOnce) {
    Runtime rt(1, 1);
    auto owned = std::make_shared<int>(41);
    // watch expires only when no shared_ptr to the int is left. The only copy is moved into the
    // lambda, then into work, then into blocking(). An expired watch after block_on therefore
    // shows the callable's state was freed.
    std::weak_ptr<int> watch = owned;
    auto task = [&rt, owned = std::move(owned)]() mutable -> Task<int> {
        auto moved = std::make_unique<int>(1);
        auto work = [held = std::move(owned), extra = std::move(moved)] { return *held + *extra; };
        int sum = co_await rt.blocking(std::move(work));
        co_await rt.blocking([] {});
        co_return sum;
    };
    EXPECT_EQ(rt.block_on(task()), 42);
    EXPECT_TRUE(watch.expired());
}

TEST(Runtime, BlockOnRethrowsTheTaskException) {
    Runtime rt;
    // co_return makes this lambda a coroutine, so the throw goes through the task's promise and
    // does not escape from task() itself.
    auto task = []() -> Task<int> {
        throw std::runtime_error("bozuk");
        co_return 1;
    };
    EXPECT_THROW(rt.block_on(task()), std::runtime_error);
}

TEST(Runtime, AFailingSpawnedTaskDoesNotStopOthers) {
    Runtime rt(1);
    auto fails = []() -> Task<void> {
        throw std::runtime_error("boom");
        co_return;
    };
    // The spawned task and block_on share the single thread, so getting 7 back shows the spawned
    // task's exception stayed inside that task.
    rt.spawn(fails(), "failing");
    EXPECT_EQ(rt.block_on(answer_after(0ms, 7)), 7);
}

TEST(Runtime, WithTimeout) {
    Runtime rt;
    struct Case {
        std::chrono::milliseconds work, limit;
        std::optional<int> expected;
    };
    // The first case does 0ms of work under a 10s limit and yields 5. The second does 10s of work
    // under 20ms and yields nullopt. The streamed count marks which case failed.
    for (const auto& c : std::vector<Case>{{0ms, 10s, 5}, {10s, 20ms, std::nullopt}}) {
        auto timed = with_timeout(answer_after(c.work, 5), c.limit);
        EXPECT_EQ(rt.block_on(std::move(timed)), c.expected) << c.work.count();
    }

    // A task without a value answers whether it finished; the losing task is cancelled.
    std::atomic<bool> cancelled{false};
    auto slow = [&cancelled]() -> Task<void> {
        try {
            co_await sleep_for(10s);
        } catch (const boost::system::system_error& e) {
            // The losing task sees cancellation as a system_error carrying operation_aborted.
            // Rethrowing ends the task as cancelled rather than as finished.
            cancelled = e.code() == asio::error::operation_aborted;
            throw;
        }
    };
    // For Task<void>, with_timeout yields a bool, which is false when the 20ms limit fires first.
    EXPECT_FALSE(rt.block_on(with_timeout(slow(), 20ms)));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(rt.block_on(with_timeout(sleep_for(0ms), 10s)));
}

TEST(AsyncMutex, HeldAcrossAwaitsByOneTaskAtATime) {
    Runtime rt(4);
    AsyncMutex m(rt.executor());
    // inside counts tasks now holding the guard. most keeps the highest value inside ever reached.
    // done counts workers that finished all 20 rounds.
    std::atomic<int> inside{0}, most{0}, done{0};
    auto worker = [&]() -> Task<void> {
        for (int i = 0; i < 20; ++i) {
            auto g = co_await m.lock();
            int now = ++inside;
            int seen = most.load();
            // On failure compare_exchange_weak reloads seen, and it may also fail spuriously. The
            // loop stops once most is already at least now.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Suspending while the guard is held lets the other tasks on the four threads try the
            // lock. most staying 1 shows none got in.
            co_await sleep_for(0ms);
            --inside;
        }
        ++done;
    };
    std::vector<std::future<void>> all;
    // Spawned on the io context with use_future, so the test thread can block on all eight
    // results.
    for (int i = 0; i < 8; ++i) all.push_back(asio::co_spawn(rt.io(), worker(), asio::use_future));
    for (auto& f : all) f.get();
    EXPECT_EQ(done, 8);
    EXPECT_EQ(most, 1);
    EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
    Runtime rt(1);  // one thread: a waiter that counted itself in has also queued
    AsyncMutex m(rt.executor());
    std::vector<int> order;
    int arrived = 0;
    auto waiter = [&](int n) -> Task<void> {
        ++arrived;
        auto g = co_await m.lock();
        order.push_back(n);
    };
    auto holder = [&]() -> Task<void> {
        auto g = co_await m.lock();
        for (int n = 0; n < 3; ++n) rt.spawn(waiter(n));
        while (arrived < 3) co_await asio::post(rt.executor(), asio::use_awaitable);
        // try_lock fails while the lock is held, even with waiters queued.
        EXPECT_FALSE(m.try_lock().owns_lock());
    };
    rt.block_on(holder());
    // all_served queues behind the three waiters. By the time it holds the lock, each of them has
    // taken and released it.
    auto all_served = [&]() -> Task<bool> {
        auto g = co_await m.lock();
        co_return order.size() == 3;
    };
    EXPECT_TRUE(rt.block_on(all_served()));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(AsyncMutex, ACancelledWaiterNeverTakesTheLock) {
    Runtime rt;
    AsyncMutex m(rt.executor());
    auto held = m.try_lock();
    ASSERT_TRUE(held.owns_lock());
    // The lock is already held, so waiting for it runs out at 20ms and the optional guard comes
    // back empty.
    auto timed = with_timeout(m.lock(), 20ms);
    EXPECT_FALSE(rt.block_on(std::move(timed)).has_value());
    // After the only holder releases, the mutex must be unlocked. The timed-out waiter is no
    // longer queued, so the lock is not handed to it.
    held.release();
    EXPECT_FALSE(m.is_locked());
    auto again = m.try_lock();
    EXPECT_TRUE(again.owns_lock());
    again.release();
    // With the mutex free, the same timed lock succeeds and the guard it returns owns the lock.
    auto timed_ok = with_timeout(m.lock(), 10s);
    auto got = rt.block_on(std::move(timed_ok));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->owns_lock());
}

}  // namespace
}  // namespace nuvak
