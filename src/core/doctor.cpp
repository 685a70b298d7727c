#include "core/doctor.hpp"

#include <mutex>
#include <utility>

#include "core/doctor_scope.hpp"

namespace nuvak::doctor {

namespace {

std::mutex g_change_mutex;  // one change at a time, from its start to the new turn
// The signed-in doctor and the scope of their turn; held only to read or swap them.
std::mutex g_mutex;
Binding g_signed_in;
std::shared_ptr<Scope> g_scope = std::make_shared<Scope>(std::nullopt, 0);

// What every turn before the one signed in answers: ended, taking no work.
std::shared_ptr<Scope> ended_scope() {
    static const auto scope = [] {
        auto s = std::make_shared<Scope>(std::nullopt, 0);
        s->end();
        return s;
    }();
    return scope;
}

}  // namespace

Binding signed_in() {
    std::lock_guard lock(g_mutex);
    return g_signed_in;
}

std::shared_ptr<Scope> scope_of(const Binding& bound) {
    {
        std::lock_guard lock(g_mutex);
        if (bound.turn == g_signed_in.turn) return g_scope;
    }
    return ended_scope();
}

bool still_current(const Binding& bound) {
    return !scope_of(bound)->ended();
}

Task<void> until_changed(Binding bound) {
    co_await scope_of(bound)->until_ended();
}

std::optional<Binding> change_to(std::optional<std::string> user) {
    return change_to(std::move(user), {});
}

std::optional<Binding> change_to(std::optional<std::string> user,
                                 const std::function<void(const Binding&)>& ending) {
    std::lock_guard change(g_change_mutex);
    Binding before;
    std::shared_ptr<Scope> leaving;
    {
        std::lock_guard lock(g_mutex);
        if (g_signed_in.user == user) return std::nullopt;
        before = g_signed_in;
        leaving = g_scope;
    }
    // The leaving doctor's work ends while theirs is still the turn: no request of the next
    // doctor can exist before it.
    leaving->end();
    if (ending) ending(before);
    {
        std::lock_guard lock(g_mutex);
        g_signed_in.user = user;
        ++g_signed_in.turn;
        g_scope = std::make_shared<Scope>(std::move(user), g_signed_in.turn);
    }
    return before;
}

}  // namespace nuvak::doctor
