// The one owner of the hospital sessions the engine holds for us. Every request that names an
// account (a login, an authorisation, a check, a fetch, a run, a page's pass-through, the guided
// capture) goes through it, bound to the doctor it was asked for:
//
//   auto pass = co_await gate.enter(ctx.doctor, account_id, opens);
//   if (!pass) → the doctor changed: answer doctor::kDoctorChanged
//   ... wait on the keychain, the engine ...
//   if (!pass->still_current()) → undo what was opened (pass->close) and answer the same error
//
// A session is recorded under the doctor (and turn) that asked to open it: every doctor uses the
// same account ids, so an account id alone names nobody. The change of doctor takes every
// session recorded, sends their close, and holds each account until that close is answered and
// every request of the leaving doctor still under way on it has ended (a login that completes
// after the change closes itself while the account is held): the next doctor never meets a
// session of the one who left.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/doctor.hpp"
#include "core/runtime.hpp"

namespace nuvak {

class SidecarService;

namespace hbys {

namespace code {
inline constexpr std::string_view kDoctorChanged = "DOCTOR_CHANGED";
}

// Engine requests whose success leaves a session open for the doctor.
bool opens_session(std::string_view engine_type);

class SessionGate {
  public:
    struct State;  // the lists behind one lock (session_gate.cpp)

    // One request let through for its doctor. While it lives, a change of doctor holds its
    // account for the next doctor until it ends.
    class Pass {
      public:
        Pass(Pass&&) noexcept = default;
        Pass& operator=(Pass&& other) noexcept;
        ~Pass();

        const std::string& account_id() const { return account_id_; }
        // False once another doctor has signed in (or the same one again) since it was asked.
        bool still_current() const;
        // Closes the session this request opened, for a doctor who has left: the account stays
        // held for the next doctor until the engine has answered.
        Task<void> close(std::shared_ptr<SidecarService> sidecar);

      private:
        friend class SessionGate;
        Pass(std::shared_ptr<State> state, std::uint64_t id, std::string account_id,
             doctor::Binding doctor);
        void leave() noexcept;
        std::shared_ptr<State> state_;
        std::uint64_t id_ = 0;
        std::string account_id_;
        doctor::Binding doctor_;
    };

    SessionGate();
    ~SessionGate();
    SessionGate(const SessionGate&) = delete;
    SessionGate& operator=(const SessionGate&) = delete;

    // Waits while a session of this account is being closed for a doctor who left, then lets the
    // request in — or nothing when `doctor` is no longer the doctor signed in. `opens`: the
    // request may leave a session open, recorded under its doctor.
    Task<std::optional<Pass>> enter(doctor::Binding doctor, std::string account_id, bool opens);

    // The doctor's own close (a sign-out from the hospital system): the session is no longer
    // recorded for them. The caller sends the close.
    void forget(const doctor::Binding& doctor, const std::string& account_id);

    // The change of doctor (called once the new doctor is in place): every session recorded for
    // another turn is closed through `sidecar` on `runtime`, its account held meanwhile.
    void doctor_changed(std::shared_ptr<SidecarService> sidecar, Runtime& runtime);

    // The accounts with a session recorded for the signed-in doctor, in first-asked order.
    std::vector<std::string> opened() const;
    // Whether the account is held while a leaving doctor's session is closed.
    bool closing(const std::string& account_id) const;

  private:
    std::shared_ptr<State> state_;
};

// Sends "session.close" for the account; the outcome is ignored.
Task<void> send_close(std::shared_ptr<SidecarService> sidecar, std::string account_id);

}  // namespace hbys
}  // namespace nuvak
