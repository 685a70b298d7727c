#include "core/doctor.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/runtime.hpp"

namespace nuvak {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

class DoctorWait : public ::testing::Test {
  protected:
    Runtime rt{1, 1};
    DoctorWait() { doctor::change_to("dr-a"); }
    ~DoctorWait() override { doctor::change_to(std::nullopt); }

    // A wait for the change, started on the runtime; the future is kept when it ends.
    std::future<void> waiting(doctor::Binding bound) {
        return asio::co_spawn(rt.io(), doctor::until_changed(std::move(bound)), asio::use_future);
    }
};

// A change of doctor, made on another thread while the wait sits, ends it; so does a wait asked
// after the change already happened; the same doctor signed in again is no change.
TEST_F(DoctorWait, EndsAtTheChangeOfDoctor) {
    const auto a = doctor::signed_in();
    auto wait = waiting(a);
    EXPECT_FALSE(doctor::change_to("dr-a"));  // the same doctor: no new turn
    EXPECT_EQ(wait.wait_for(50ms), std::future_status::timeout);
    std::thread([] { doctor::change_to("dr-b"); }).join();
    ASSERT_EQ(wait.wait_for(30s), std::future_status::ready);

    auto late = waiting(a);
    ASSERT_EQ(late.wait_for(30s), std::future_status::ready);
}

// Raced against a hold it loses to, the wait is cancelled and leaves nothing behind: the holder
// goes on, and a later change finds no wait of it.
TEST_F(DoctorWait, ARaceItLosesLeavesNothingWaiting) {
    AsyncMutex hold;
    auto raced = [&]() -> Task<int> {
        auto won = co_await (hold.lock() || doctor::until_changed(doctor::signed_in()));
        co_return static_cast<int>(won.index());
    };
    EXPECT_EQ(rt.block_on(raced()), 0);
    EXPECT_FALSE(hold.is_locked());  // the guard that won was released with the result

    auto held = hold.try_lock();
    auto queued = asio::co_spawn(rt.io(), raced(), asio::use_future);
    EXPECT_EQ(queued.wait_for(50ms), std::future_status::timeout);
    doctor::change_to("dr-b");
    ASSERT_EQ(queued.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(queued.get(), 1);
    held.release();
    // The queued lock was withdrawn: the hold is free for the next one.
    EXPECT_TRUE(hold.try_lock().owns_lock());
}

}  // namespace
}  // namespace nuvak
