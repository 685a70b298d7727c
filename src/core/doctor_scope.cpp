#include "core/doctor_scope.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <exception>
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

}  // namespace nuvak::doctor
