#include "core/doctor.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace nuvak::doctor {

namespace {

std::mutex g_mutex;  // the signed-in doctor; held only to read or swap it
Binding g_signed_in;
thread_local const Binding* t_acting = nullptr;

// The waits of until_changed, each woken by a signal in its one-slot channel, which a change sends
// from whatever thread it is made on. Lock rule: g_mutex may be taken while this is held, never
// the other way round.
using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
std::mutex g_waits_mutex;
std::vector<std::weak_ptr<Wake>> g_waits;

void wake_waits() {
    std::vector<std::weak_ptr<Wake>> woken;
    {
        std::lock_guard lock(g_waits_mutex);
        woken.swap(g_waits);
    }
    for (auto& weak : woken)
        if (auto wake = weak.lock()) (void)wake->try_send(boost::system::error_code{});
}

}  // namespace

Binding signed_in() {
    std::lock_guard lock(g_mutex);
    return g_signed_in;
}

Binding current() {
    if (t_acting) return *t_acting;
    return signed_in();
}

bool still_current(const Binding& bound) {
    std::lock_guard lock(g_mutex);
    return g_signed_in.turn == bound.turn;
}

Task<void> until_changed(Binding bound) {
    auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
    {
        // Asked and listed under the waits' lock: a change either finds this wait in the list or
        // has moved the turn on before it is asked (the turn moves before the list is taken).
        std::lock_guard lock(g_waits_mutex);
        if (!still_current(bound)) co_return;
        std::erase_if(g_waits, [](const auto& weak) { return weak.expired(); });
        g_waits.push_back(wake);
    }
    co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
}

std::optional<Binding> change_to(std::optional<std::string> user) {
    Binding before;
    {
        std::lock_guard lock(g_mutex);
        if (g_signed_in.user == user) return std::nullopt;
        before = g_signed_in;
        g_signed_in.user = std::move(user);
        ++g_signed_in.turn;
    }
    wake_waits();
    return before;
}

ActingFor::ActingFor(Binding bound) : bound_(std::move(bound)), outer_(t_acting) {
    t_acting = &bound_;
}

ActingFor::~ActingFor() {
    t_acting = outer_;
}

}  // namespace nuvak::doctor
