#include "services/hbys/session_gate.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "core/doctor_scope.hpp"
#include "services/engine/engine_browser.hpp"
#include "services/engine/sidecar.hpp"
#include "util/guarded.hpp"

namespace nuvak::hbys {

namespace {

// Locked while a leaving doctor's session of one account is being closed; past `until` the
// account is let through whether or not the engine has answered.
struct Closing {
    AsyncMutex mutex;
    std::chrono::steady_clock::time_point until;
};

struct Hold;

}  // namespace

// Lock rule: `lists` is held only while the lists are read or changed, never across a wait; a
// Hold or a scope's registration is never destroyed under it (their destructors take locks). It
// may be taken while nothing else is held, and a scope's own lock may be taken under it (a
// registration), never the other way round: a scope runs its stops with no lock held.
struct SessionGate::State {
    struct Opened {
        std::string account;
        std::uint64_t turn = 0;
        bool recording = false;  // a guided capture was started on it
    };
    struct Capture {
        std::string account;
        std::uint64_t turn = 0;
        std::string id;
    };
    struct Flight {
        std::uint64_t id = 0;
        std::string account;
        std::uint64_t turn = 0;
        std::shared_ptr<Hold> hold;  // set when the end of its doctor's scope holds its account
    };
    struct Lists {
        std::vector<Opened> opened;
        std::vector<Capture> captures;
        std::vector<Flight> flights;
        std::map<std::string, std::shared_ptr<Closing>, std::less<>> closing;
        // The scopes the gate is registered with, by turn: each one's end holds its accounts.
        std::map<std::uint64_t, doctor::Scope::Enlisted> scopes;
        std::uint64_t next_id = 0;
    };
    Guarded<Lists> lists;
};

namespace {

// One account held for the next doctor; shared by the requests that end the leaving doctor's
// work on it and by that doctor's requests still under way on it. The last one to let go lets
// the account through.
struct Hold {
    std::weak_ptr<SessionGate::State> state;
    std::string account;
    std::shared_ptr<Closing> closing;
    AsyncMutex::Guard held;

    ~Hold() {
        if (auto s = state.lock()) {
            auto lists = s->lists.lock();
            if (auto it = lists->closing.find(account);
                it != lists->closing.end() && it->second == closing)
                lists->closing.erase(it);
        }
        held.release();
    }
};

struct EndRequest {
    std::string type;
    ordered_json payload;
    std::shared_ptr<Hold> hold;
};

ordered_json stop_recording(const std::string& account) {
    return ordered_json{{"accountId", account}, {"discard", true}};
}

// The end of a doctor's scope: every account they opened is held, and what ends their work on it
// is queued to the engine at once, ahead of anything the next doctor can send.
void end_turn(const std::weak_ptr<SessionGate::State>& weak, std::uint64_t turn,
              const std::weak_ptr<SidecarService>& engine) {
    using State = SessionGate::State;
    auto state = weak.lock();
    if (!state) return;
    std::vector<EndRequest> requests;
    std::vector<std::shared_ptr<Hold>> replaced;  // let go once the lock is given back
    doctor::Scope::Enlisted registration;         // the same
    {
        auto lists = state->lists.lock();
        if (auto it = lists->scopes.find(turn); it != lists->scopes.end()) {
            registration = std::move(it->second);
            lists->scopes.erase(it);
        }
        struct Leaving {
            std::string account;
            bool recording = false;
            std::vector<std::string> captures;
        };
        std::vector<Leaving> leaving;
        auto of = [&](const std::string& account) -> Leaving& {
            auto it = std::ranges::find(leaving, account, &Leaving::account);
            if (it != leaving.end()) return *it;
            return leaving.emplace_back(Leaving{account, false, {}});
        };
        std::erase_if(lists->opened, [&](const State::Opened& o) {
            if (o.turn != turn) return false;
            of(o.account).recording |= o.recording;
            return true;
        });
        std::erase_if(lists->captures, [&](const State::Capture& c) {
            if (c.turn != turn) return false;
            of(c.account).captures.push_back(c.id);
            return true;
        });
        for (auto& l : leaving) {
            auto hold = std::make_shared<Hold>();
            hold->state = state;
            hold->account = l.account;
            hold->closing = std::make_shared<Closing>();
            hold->closing->until = std::chrono::steady_clock::now() + kHoldLimit;
            hold->held = hold->closing->mutex.try_lock();  // new, so free
            lists->closing[l.account] = hold->closing;
            for (auto& flight : lists->flights)
                if (flight.account == l.account && flight.turn == turn)
                    replaced.push_back(std::exchange(flight.hold, hold));
            if (l.recording) requests.push_back({"capture.stop", stop_recording(l.account), hold});
            for (auto& id : l.captures)
                requests.push_back({"capture.discard", ordered_json{{"captureId", id}}, hold});
            requests.push_back({"session.close", ordered_json{{"accountId", l.account}}, hold});
        }
    }
    replaced.clear();
    auto sidecar = engine.lock();
    if (!sidecar) return;
    // Queued here, in order, on the thread of the change: the engine reads them before any line
    // of the next doctor. Each answer (or its time-out) lets go of its account's hold.
    for (auto& r : requests)
        start_engine_request(sidecar, std::move(r.type), std::move(r.payload), kEndTimeout,
                             [hold = std::move(r.hold)](EngineReply) {});
    // The engine's login browser is opened by a login of a turn that passed this gate: it ends
    // with that turn, after its sessions, with its profile and the logins still waiting in it.
    start_ending_login_browser(std::move(sidecar));
}

std::optional<std::string> account_of(const ordered_json& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto it = payload.find("accountId");
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    auto account = it->get<std::string>();
    if (account.empty()) return std::nullopt;
    return account;
}

}  // namespace

bool opens_session(std::string_view engine_type) {
    return engine_type == "session.attach" || engine_type == "session.authorize" ||
           engine_type == "capture.start";
}

Task<void> send_close(std::shared_ptr<SidecarService> sidecar, std::string account_id) {
    if (!sidecar) co_return;
    std::optional<ordered_json> payload = ordered_json{{"accountId", std::move(account_id)}};
    // WORKAROUND(gcc12-coroutine): named values, no temporaries.
    std::string type = "session.close";
    std::optional<std::chrono::milliseconds> timeout = kEndTimeout;
    (void)co_await send_engine_request(std::move(sidecar), std::move(type), std::move(payload),
                                       timeout);
}

SessionGate::Pass::Pass(std::shared_ptr<State> state, std::uint64_t id, std::string account_id,
                        doctor::Binding doctor, bool records, std::weak_ptr<SidecarService> sidecar)
    : state_(std::move(state)),
      id_(id),
      account_id_(std::move(account_id)),
      doctor_(std::move(doctor)),
      records_(records),
      sidecar_(std::move(sidecar)) {}

SessionGate::Pass& SessionGate::Pass::operator=(Pass&& other) noexcept {
    if (this != &other) {
        leave();
        state_ = std::move(other.state_);
        id_ = other.id_;
        account_id_ = std::move(other.account_id_);
        doctor_ = std::move(other.doctor_);
        records_ = other.records_;
        sidecar_ = std::move(other.sidecar_);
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
    auto lists = state->lists.lock();
    auto& flights = lists->flights;
    auto it = std::ranges::find(flights, id_, &State::Flight::id);
    if (it == flights.end()) return;
    hold = std::move(it->hold);
    flights.erase(it);
}

bool SessionGate::Pass::still_current() const {
    return doctor::still_current(doctor_);
}

bool SessionGate::Pass::keep_capture(std::string capture_id) {
    if (!state_ || capture_id.empty()) return false;
    {
        // The scope's end takes its registration and its captures under this lock: a capture
        // is either recorded before that end, which discards it, or sees the end here.
        auto lists = state_->lists.lock();
        if (lists->scopes.contains(doctor_.turn)) {
            auto& captures = lists->captures;
            if (std::ranges::find(captures, capture_id, &State::Capture::id) == captures.end())
                captures.push_back({account_id_, doctor_.turn, std::move(capture_id)});
            return true;
        }
    }
    if (auto sidecar = sidecar_.lock())
        start_engine_request(std::move(sidecar), "capture.discard",
                             ordered_json{{"captureId", std::move(capture_id)}}, kEndTimeout,
                             [](EngineReply) {});
    return false;
}

void SessionGate::Pass::close_if_left() {
    if (!state_) return;
    {
        auto lists = state_->lists.lock();
        if (lists->scopes.contains(doctor_.turn)) return;
        auto other = [this](const auto& entry) {
            return entry.account == account_id_ && entry.turn != doctor_.turn;
        };
        if (std::ranges::any_of(lists->opened, other) || std::ranges::any_of(lists->flights, other))
            return;
    }
    auto sidecar = sidecar_.lock();
    if (!sidecar) return;
    if (records_)
        start_engine_request(sidecar, "capture.stop", stop_recording(account_id_), kEndTimeout,
                             [](EngineReply) {});
    start_engine_request(std::move(sidecar), "session.close",
                         ordered_json{{"accountId", account_id_}}, kEndTimeout, [](EngineReply) {});
}

SessionGate::SessionGate() : state_(std::make_shared<State>()) {}
SessionGate::~SessionGate() = default;

Task<std::expected<SessionGate::Pass, SessionGate::Refused>> SessionGate::enter(
    doctor::Binding doctor, std::string_view type, const ordered_json& payload,
    std::shared_ptr<SidecarService> sidecar) {
    // Read before the task starts: the request's payload belongs to the caller.
    auto account = account_of(payload);
    if (!account) {
        return []() -> Task<std::expected<Pass, Refused>> {
            co_return std::unexpected(Refused::no_account);
        }();
    }
    return admit(state_, std::move(doctor), std::move(*account), opens_session(type),
                 type == "capture.start", sidecar);
}

Task<std::expected<SessionGate::Pass, SessionGate::Refused>> SessionGate::admit(
    std::shared_ptr<State> state, doctor::Binding doctor, std::string account_id, bool opens,
    bool records, std::weak_ptr<SidecarService> sidecar) {
    for (;;) {
        std::shared_ptr<Closing> closing;
        std::optional<std::uint64_t> let_in;
        bool refused = false;
        bool refused_closing = false;
        {
            auto lists = state->lists.lock();
            auto held = lists->closing.find(account_id);
            // Held past its limit: the leaving doctor's end was sent ahead of this request, and
            // the next doctor waits no longer for its answer. A login of their own goes on; any
            // other request would be answered from a session the engine may not have closed yet.
            bool unanswered_close = false;
            if (held != lists->closing.end() &&
                std::chrono::steady_clock::now() >= held->second->until) {
                if (opens) {
                    lists->closing.erase(held);
                    held = lists->closing.end();
                } else {
                    unanswered_close = true;
                }
            }
            if (unanswered_close) {
                refused_closing = true;
            } else if (held != lists->closing.end()) {
                closing = held->second;
            } else if (!doctor::still_current(doctor)) {
                refused = true;
            } else if (!lists->scopes.contains(doctor.turn)) {
                // The first request of this turn registers the gate with its scope, under the
                // lock: the scope's end either finds this request recorded or refused it here.
                std::weak_ptr<State> weak = state;
                auto enlisted = doctor::scope_of(doctor)->enlist(
                    [weak, turn = doctor.turn, sidecar] { end_turn(weak, turn, sidecar); });
                if (enlisted)
                    lists->scopes.emplace(doctor.turn, std::move(*enlisted));
                else
                    refused = true;
            }
            if (!closing && !refused && !refused_closing) {
                // Recorded in the same step as the check: the scope's end takes it or the
                // request saw the end.
                auto it = std::ranges::find_if(lists->opened, [&](const State::Opened& o) {
                    return o.account == account_id && o.turn == doctor.turn;
                });
                if (opens && it == lists->opened.end())
                    lists->opened.push_back({account_id, doctor.turn, records});
                else if (records && it != lists->opened.end())
                    it->recording = true;
                let_in = ++lists->next_id;
                lists->flights.push_back({*let_in, account_id, doctor.turn, nullptr});
            }
        }
        if (refused) co_return std::unexpected(Refused::doctor_changed);
        if (refused_closing) co_return std::unexpected(Refused::account_closing);
        if (let_in)
            co_return Pass(std::move(state), *let_in, std::move(account_id), std::move(doctor),
                           records, std::move(sidecar));
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer limit(co_await asio::this_coro::executor, closing->until);
        (void)co_await (closing->mutex.lock() || limit.async_wait(asio::use_awaitable));
    }
}

void SessionGate::forget(const doctor::Binding& doctor, const std::string& account_id) {
    auto lists = state_->lists.lock();
    std::erase_if(lists->opened, [&](const State::Opened& o) {
        return o.account == account_id && o.turn == doctor.turn;
    });
}

std::vector<std::string> SessionGate::opened() const {
    auto lists = state_->lists.lock();
    const auto now = doctor::signed_in().turn;
    std::vector<std::string> out;
    for (const auto& o : lists->opened)
        if (o.turn == now) out.push_back(o.account);
    return out;
}

bool SessionGate::closing(const std::string& account_id) const {
    auto lists = state_->lists.lock();
    return lists->closing.contains(account_id);
}

}  // namespace nuvak::hbys
