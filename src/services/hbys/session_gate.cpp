#include "services/hbys/session_gate.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "services/engine/sidecar.hpp"

namespace nuvak::hbys {

namespace {

constexpr std::chrono::milliseconds kCloseTimeout{300000};

// Locked while a leaving doctor's session of one account is being closed.
struct Closing {
    AsyncMutex mutex;
};

struct Hold;

}  // namespace

// Lock rule: `mutex` is held only while the lists are read or changed, never across a wait; a
// Hold is never destroyed under it (its destructor takes it).
struct SessionGate::State {
    struct Opened {
        std::string account;
        std::uint64_t turn = 0;
    };
    struct Flight {
        std::uint64_t id = 0;
        std::string account;
        std::uint64_t turn = 0;
        std::shared_ptr<Hold> hold;  // set when a change of doctor holds its account
    };
    mutable std::mutex mutex;
    std::vector<Opened> opened;
    std::vector<Flight> flights;
    std::map<std::string, std::shared_ptr<Closing>, std::less<>> closing;
    std::uint64_t next_id = 0;
};

namespace {

// One account held for the next doctor; shared by the task that closes it and by the leaving
// doctor's requests still under way on it. The last one to let go lets the account through.
struct Hold {
    std::weak_ptr<SessionGate::State> state;
    std::string account;
    std::shared_ptr<Closing> closing;
    AsyncMutex::Guard held;

    ~Hold() {
        if (auto s = state.lock()) {
            std::lock_guard lock(s->mutex);
            if (auto it = s->closing.find(account); it != s->closing.end() && it->second == closing)
                s->closing.erase(it);
        }
        held.release();
    }
};

Task<void> close_held(std::shared_ptr<SidecarService> sidecar,
                      std::vector<std::shared_ptr<Hold>> holds) {
    for (const auto& hold : holds) co_await send_close(sidecar, hold->account);
}

}  // namespace

bool opens_session(std::string_view engine_type) {
    return engine_type == "session.attach" || engine_type == "session.authorize" ||
           engine_type == "capture.start";
}

Task<void> send_close(std::shared_ptr<SidecarService> sidecar, std::string account_id) {
    if (!sidecar) co_return;
    ordered_json payload{{"accountId", std::move(account_id)}};
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "session.close";
    std::optional<std::chrono::milliseconds> timeout = kCloseTimeout;
    (void)co_await send_engine_request(std::move(sidecar), std::move(type), std::move(payload),
                                       timeout);
}

SessionGate::Pass::Pass(std::shared_ptr<State> state, std::uint64_t id, std::string account_id,
                        doctor::Binding doctor)
    : state_(std::move(state)),
      id_(id),
      account_id_(std::move(account_id)),
      doctor_(std::move(doctor)) {}

SessionGate::Pass& SessionGate::Pass::operator=(Pass&& other) noexcept {
    if (this != &other) {
        leave();
        state_ = std::move(other.state_);
        id_ = other.id_;
        account_id_ = std::move(other.account_id_);
        doctor_ = std::move(other.doctor_);
    }
    return *this;
}

SessionGate::Pass::~Pass() {
    leave();
}

void SessionGate::Pass::leave() noexcept {
    if (!state_) return;
    auto state = std::move(state_);
    std::shared_ptr<Hold> hold;  // let go once the lock is given back
    std::lock_guard lock(state->mutex);
    auto& flights = state->flights;
    auto it = std::ranges::find(flights, id_, &State::Flight::id);
    if (it == flights.end()) return;
    hold = std::move(it->hold);
    flights.erase(it);
}

bool SessionGate::Pass::still_current() const {
    return doctor::still_current(doctor_);
}

Task<void> SessionGate::Pass::close(std::shared_ptr<SidecarService> sidecar) {
    {
        std::lock_guard lock(state_->mutex);
        std::erase_if(state_->opened, [this](const State::Opened& o) {
            return o.account == account_id_ && o.turn == doctor_.turn;
        });
    }
    co_await send_close(std::move(sidecar), account_id_);
}

SessionGate::SessionGate() : state_(std::make_shared<State>()) {}
SessionGate::~SessionGate() = default;

Task<std::optional<SessionGate::Pass>> SessionGate::enter(doctor::Binding doctor,
                                                          std::string account_id, bool opens) {
    auto state = state_;
    for (;;) {
        std::shared_ptr<Closing> closing;
        std::optional<std::uint64_t> let_in;
        bool refused = false;
        {
            std::lock_guard lock(state->mutex);
            if (auto it = state->closing.find(account_id); it != state->closing.end()) {
                closing = it->second;
            } else if (!doctor::still_current(doctor)) {
                refused = true;
            } else {
                // Recorded in the same step as the check: a change of doctor takes it or the
                // request saw the change.
                if (opens && std::ranges::none_of(state->opened, [&](const State::Opened& o) {
                        return o.account == account_id && o.turn == doctor.turn;
                    }))
                    state->opened.push_back({account_id, doctor.turn});
                let_in = ++state->next_id;
                state->flights.push_back({*let_in, account_id, doctor.turn, nullptr});
            }
        }
        if (refused) co_return std::nullopt;
        if (let_in)
            co_return Pass(std::move(state), *let_in, std::move(account_id), std::move(doctor));
        (void)co_await closing->mutex.lock();
    }
}

void SessionGate::forget(const doctor::Binding& doctor, const std::string& account_id) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->opened, [&](const State::Opened& o) {
        return o.account == account_id && o.turn == doctor.turn;
    });
}

void SessionGate::doctor_changed(std::shared_ptr<SidecarService> sidecar, Runtime& runtime) {
    std::vector<std::shared_ptr<Hold>> holds;
    std::vector<std::shared_ptr<Hold>> replaced;  // let go once the lock is given back
    {
        std::lock_guard lock(state_->mutex);
        const auto now = doctor::signed_in().turn;
        std::vector<std::string> leaving;
        std::erase_if(state_->opened, [&](const State::Opened& o) {
            if (o.turn == now) return false;
            if (std::ranges::find(leaving, o.account) == leaving.end())
                leaving.push_back(o.account);
            return true;
        });
        for (const auto& account : leaving) {
            auto hold = std::make_shared<Hold>();
            hold->state = state_;
            hold->account = account;
            hold->closing = std::make_shared<Closing>();
            hold->held = hold->closing->mutex.try_lock();  // new, so free
            state_->closing[account] = hold->closing;
            for (auto& flight : state_->flights)
                if (flight.account == account && flight.turn != now)
                    replaced.push_back(std::exchange(flight.hold, hold));
            holds.push_back(std::move(hold));
        }
    }
    replaced.clear();
    if (holds.empty() || !sidecar) return;
    runtime.spawn(close_held(std::move(sidecar), std::move(holds)), "hbys session close");
}

std::vector<std::string> SessionGate::opened() const {
    std::lock_guard lock(state_->mutex);
    const auto now = doctor::signed_in().turn;
    std::vector<std::string> out;
    for (const auto& o : state_->opened)
        if (o.turn == now) out.push_back(o.account);
    return out;
}

bool SessionGate::closing(const std::string& account_id) const {
    std::lock_guard lock(state_->mutex);
    return state_->closing.contains(account_id);
}

}  // namespace nuvak::hbys
