// The scope of each doctor's turn, and the turns themselves: which doctor is signed in, and the
// change from one to the next, which ends the leaving doctor's scope (one unit, so the binding of
// core/doctor.hpp and the scopes it hands out are kept together, below everything that uses them).
#include "core/doctor_scope.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <exception>
#include <mutex>
#include <ranges>
#include <utility>

#include "core/log.hpp"

namespace nuvak::doctor {

namespace {

constexpr std::string_view kLog = "nuvak_lib::core::doctor";

}  // namespace

Scope::Enlisted::Enlisted(Enlisted&& other) noexcept
    : scope_(std::move(other.scope_)), id_(std::exchange(other.id_, 0)) {}

Scope::Enlisted& Scope::Enlisted::operator=(Enlisted&& other) noexcept {
    if (this != &other) {
        drop();
        scope_ = std::move(other.scope_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

Scope::Enlisted::~Enlisted() {
    drop();
}

void Scope::Enlisted::drop() noexcept {
    auto scope = scope_.lock();
    scope_.reset();
    if (!scope || id_ == 0) return;
    Stop gone;  // destroyed once the lock is given back: it may own what takes other locks
    std::lock_guard lock(scope->mutex_);
    auto it = std::ranges::find(scope->stops_, id_, &std::pair<std::uint64_t, Stop>::first);
    if (it != scope->stops_.end()) {
        gone = std::move(it->second);
        scope->stops_.erase(it);
    }
}

Scope::Scope(std::optional<std::string> user, std::uint64_t turn)
    : user_(std::move(user)), turn_(turn) {}

bool Scope::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::optional<Scope::Enlisted> Scope::enlist(Stop stop) {
    std::lock_guard lock(mutex_);
    if (ended_) return std::nullopt;
    const auto id = ++next_id_;
    stops_.emplace_back(id, std::move(stop));
    return Enlisted(weak_from_this(), id);
}

bool Scope::while_live(const std::function<void()>& tell) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    tell();
    return true;
}

Task<void> Scope::until_ended() {
    auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
    {
        std::lock_guard lock(mutex_);
        if (ended_) co_return;
        std::erase_if(waits_, [](const auto& weak) { return weak.expired(); });
        waits_.push_back(wake);
    }
    co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
}

void Scope::end() {
    std::vector<std::pair<std::uint64_t, Stop>> stops;
    std::vector<std::weak_ptr<Wake>> waits;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        stops.swap(stops_);
        waits.swap(waits_);
    }
    for (auto& [id, stop] : std::views::reverse(stops)) {
        // One stop that fails must not keep the others of the leaving doctor running.
        try {
            stop();
        } catch (const std::exception& e) {
            log::error(kLog, "[doctor] hekimin işi durdurulurken hata: {}", e.what());
        }
    }
    for (auto& weak : waits)
        if (auto wake = weak.lock()) (void)wake->try_send(boost::system::error_code{});
}

// The doctor signed in now and the scope of their turn (core/doctor.hpp).

namespace {

std::mutex g_change_mutex;  // one change at a time, from its start to the new turn
// The signed-in doctor and the scope of their turn; held only to read or swap them.
std::mutex g_mutex;
Binding g_signed_in{std::nullopt, 0, std::make_shared<Scope>(std::nullopt, 0)};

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
    if (bound.scope) return bound.scope;
    {
        std::lock_guard lock(g_mutex);
        if (bound.turn == g_signed_in.turn) return g_signed_in.scope;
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
        leaving = g_signed_in.scope;
    }
    // The leaving doctor's work ends while theirs is still the turn: no request of the next
    // doctor can exist before it.
    leaving->end();
    if (ending) ending(before);
    {
        std::lock_guard lock(g_mutex);
        const auto turn = g_signed_in.turn + 1;
        g_signed_in = Binding{user, turn, std::make_shared<Scope>(user, turn)};
    }
    return before;
}

}  // namespace nuvak::doctor
