// The one owner of the hospital sessions the engine holds for us. Every request that names an
// account (a login, an authorisation, a check, a fetch, a run, a page's pass-through, the guided
// capture) goes through it, bound to the doctor it was asked for, and the gate reads the account
// from the request itself:
//
//   auto pass = co_await gate.enter(ctx.doctor, type, payload, sidecar);
//   if (!pass) → the doctor changed (or the request names no account): refuse it
//   ... wait on the keychain, the engine ...
//   if (!pass->still_current()) → undo what was opened (pass->close) and answer the change
//
// What a request opens is recorded under the doctor's turn that asked for it: every doctor uses
// the same account ids, so an account id alone names nobody. The gate registers with each turn's
// scope (core/doctor_scope.hpp) at its first request; when that scope ends, in the change of
// doctor and before the next turn exists, the gate holds every account the leaving doctor opened
// and sends, in this order, the stop of a recording they started, the discard of the captures
// they made and the session's close. Each account stays held until the engine has answered those
// and every request of the leaving doctor still under way on it has ended, but never longer than
// kHoldLimit: those lines reach the engine before any of the next doctor's, and the engine ends
// a login under way at its close, so a wedged engine or a slow hospital delays the next doctor
// by seconds at most, never for as long as the leaving doctor's request would have waited.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/doctor.hpp"
#include "core/runtime.hpp"
#include "util/json.hpp"

namespace nuvak {

class SidecarService;

namespace hbys {

namespace code {
inline constexpr std::string_view kDoctorChanged = "DOCTOR_CHANGED";
}

// Engine requests whose success leaves something open for the doctor (a session, a recording).
bool opens_session(std::string_view engine_type);

// How long the engine may take to answer what a leaving doctor's scope sends at its end.
inline constexpr std::chrono::milliseconds kEndTimeout{15000};
// The longest the next doctor's request waits for an account held at a leaving doctor's end,
// whatever the engine does or does not answer.
inline constexpr std::chrono::milliseconds kHoldLimit{2000};

class SessionGate {
  public:
    struct State;  // the lists behind one lock (session_gate.cpp)

    // Why a request was not let in.
    enum class Refused {
        doctor_changed,  // its doctor's scope has ended
        no_account,      // the request names no account ("accountId" missing or empty)
        // The leaving doctor's close of this account is still unanswered past the wait: nothing
        // is asked of a session that may still be theirs; only a login of the next doctor's own
        // goes on.
        account_closing,
    };

    // One request let through for its doctor. While it lives, the end of its doctor's scope holds
    // its account for the next doctor until it ends.
    class Pass {
      public:
        Pass(Pass&&) noexcept = default;
        Pass& operator=(Pass&& other) noexcept;
        ~Pass();

        const std::string& account_id() const { return account_id_; }
        // False once its doctor's scope has ended (another doctor, or the same one again).
        bool still_current() const;
        // A capture the request ended with (the engine's captureId) is its doctor's: discarded
        // when their scope ends. Once that scope has ended it is discarded at once instead, in
        // one step with the end, and the answer is false.
        bool keep_capture(std::string capture_id);
        // What the request opened, when it answers after its doctor's scope ended (the engine may
        // have opened it after the end's close): a recording it started is stopped and thrown
        // away, then the session closed; not when another doctor's request has reached the
        // account since, whose session it is now.
        void close_if_left();

      private:
        friend class SessionGate;
        Pass(std::shared_ptr<State> state, std::uint64_t id, std::string account_id,
             doctor::Binding doctor, bool records, std::weak_ptr<SidecarService> sidecar);
        void leave() noexcept;
        std::shared_ptr<State> state_;
        std::uint64_t id_ = 0;
        std::string account_id_;
        doctor::Binding doctor_;
        bool records_ = false;                   // it starts a recording
        std::weak_ptr<SidecarService> sidecar_;  // where a capture too late to keep is discarded
    };

    SessionGate();
    ~SessionGate();
    SessionGate(const SessionGate&) = delete;
    SessionGate& operator=(const SessionGate&) = delete;

    // The one way in. The account is the request's own "accountId" (`payload` of the engine
    // request `type`). Waits while that account is held for a doctor who left (kHoldLimit at
    // most), then lets the request in — or refuses it when `doctor`'s scope has ended. A request of
    // `type` that opens (opens_session) is recorded under its doctor; `sidecar` is where that
    // doctor's end sends its closes.
    Task<std::expected<Pass, Refused>> enter(doctor::Binding doctor, std::string_view type,
                                             const ordered_json& payload,
                                             std::shared_ptr<SidecarService> sidecar);

    // The doctor's own close (a sign-out from the hospital system): the session is no longer
    // recorded for them. The caller sends the close.
    void forget(const doctor::Binding& doctor, const std::string& account_id);

    // The accounts with a session recorded for the signed-in doctor, in first-asked order.
    std::vector<std::string> opened() const;
    // Whether the account is held while a leaving doctor's session is closed.
    bool closing(const std::string& account_id) const;

  private:
    static Task<std::expected<Pass, Refused>> admit(std::shared_ptr<State> state,
                                                    doctor::Binding doctor, std::string account_id,
                                                    bool opens, bool records,
                                                    std::weak_ptr<SidecarService> sidecar);
    std::shared_ptr<State> state_;
};

// Sends "session.close" for the account; the outcome is ignored.
Task<void> send_close(std::shared_ptr<SidecarService> sidecar, std::string account_id);

}  // namespace hbys
}  // namespace nuvak
