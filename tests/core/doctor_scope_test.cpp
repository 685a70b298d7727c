#include "core/doctor_scope.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/doctor.hpp"
#include "core/runtime.hpp"

namespace nuvak {
namespace {

using namespace std::chrono_literals;

// The scope's end stops what is registered, newest first, once; work that ended on its own (its
// registration dropped) is not stopped; nothing can join an ended scope.
TEST(DoctorScope, EndStopsWhatIsRegisteredOnce) {
    auto scope = std::make_shared<doctor::Scope>("dr-a", 1);
    std::vector<std::string> stopped;
    auto login = scope->enlist([&] { stopped.push_back("login"); });
    auto run = scope->enlist([&] { stopped.push_back("run"); });
    auto fetch = scope->enlist([&] { stopped.push_back("fetch"); });
    ASSERT_TRUE(login && run && fetch);
    fetch.reset();  // it answered before the change
    scope->end();
    scope->end();
    EXPECT_EQ(stopped, (std::vector<std::string>{"run", "login"}));
    EXPECT_TRUE(scope->ended());
    EXPECT_FALSE(scope->enlist([&] { stopped.push_back("late"); }));
    EXPECT_FALSE(scope->while_live([&] { stopped.push_back("told"); }));
    EXPECT_EQ(stopped.size(), 2u);
}

// A change of doctor ends the leaving doctor's scope before the next turn exists: what the
// leaving doctor's work is told at its end never sees the next doctor signed in.
TEST(DoctorScope, TheChangeEndsTheOldScopeBeforeTheNewTurn) {
    doctor::change_to("dr-a");
    const auto a = doctor::signed_in();
    const auto scope_a = doctor::scope_of(a);
    EXPECT_EQ(scope_a->user(), "dr-a");
    std::optional<doctor::Binding> seen_at_stop;
    std::optional<doctor::Binding> seen_at_ending;
    auto enlisted = scope_a->enlist([&] { seen_at_stop = doctor::signed_in(); });
    ASSERT_TRUE(enlisted);
    doctor::change_to("dr-b", [&](const doctor::Binding& leaving) {
        EXPECT_EQ(leaving, a);
        seen_at_ending = doctor::signed_in();
    });
    ASSERT_TRUE(seen_at_stop && seen_at_ending);
    EXPECT_EQ(*seen_at_stop, a);
    EXPECT_EQ(*seen_at_ending, a);
    EXPECT_FALSE(doctor::still_current(a));
    const auto b = doctor::signed_in();
    EXPECT_EQ(b.user, "dr-b");
    EXPECT_EQ(b.turn, a.turn + 1);
    EXPECT_FALSE(doctor::scope_of(b)->ended());
    EXPECT_TRUE(scope_a->ended());
    doctor::change_to(std::nullopt);
}

// A wait for the scope's end, on the runtime, wakes at the end made on another thread; a step
// told while the scope lives finishes before the end goes on.
TEST(DoctorScope, WaitsWakeAtTheEndAndTellingIsOrderedBeforeIt) {
    Runtime rt{1, 1};
    auto scope = std::make_shared<doctor::Scope>("dr-a", 7);
    auto waiting = asio::co_spawn(rt.io(), scope->until_ended(), asio::use_future);
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);

    std::promise<void> inside;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> told_done = false;
    std::thread teller([&] {
        scope->while_live([&] {
            inside.set_value();
            released.wait();
            told_done = true;
        });
    });
    inside.get_future().wait();
    std::thread ender([&] {
        scope->end();
        EXPECT_TRUE(told_done.load());
    });
    release.set_value();
    ender.join();
    teller.join();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    auto late = asio::co_spawn(rt.io(), scope->until_ended(), asio::use_future);
    ASSERT_EQ(late.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace nuvak
