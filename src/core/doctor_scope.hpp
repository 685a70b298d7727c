// A doctor's turn and everything started in it. Each change of doctor ends the scope of the turn
// before and opens one for the next: work a command starts (a hospital request, a run, a capture,
// the consultation watch) registers with the scope of the call that started it, and ending the
// scope ends all of it at once, before the next doctor can ask for anything.
//
//   const auto& scope = ctx.doctor.scope;  // taken with the binding at the call's arrival
//   auto enlisted = scope->enlist([weak = std::weak_ptr(work)] {
//       if (auto w = weak.lock()) w->stop();  // must not block
//   });
//   if (!enlisted) → the doctor changed already: answer doctor::kDoctorChanged
//   ... co_await (work->run() || scope->until_ended()) ...
//
// The stops run on the thread that makes the change, newest first, with no lock of the scope
// held; each must return at once (start a request, wake a wait, drop a mark) and never wait for
// anything the leaving doctor would have to answer. A stop holds what it stops by value (a weak
// or shared pointer), never by reference: it may run after the frame that enlisted it is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/doctor.hpp"
#include "core/runtime.hpp"

namespace nuvak::doctor {

class Scope : public std::enable_shared_from_this<Scope> {
  public:
    using Stop = std::function<void()>;

    // Registered work; dropping it takes the stop back (the work ended on its own).
    class Enlisted {
      public:
        Enlisted() = default;
        Enlisted(Enlisted&& other) noexcept;
        Enlisted& operator=(Enlisted&& other) noexcept;
        ~Enlisted();
        Enlisted(const Enlisted&) = delete;
        Enlisted& operator=(const Enlisted&) = delete;

      private:
        friend class Scope;
        Enlisted(std::weak_ptr<Scope> scope, std::uint64_t id)
            : scope_(std::move(scope)), id_(id) {}
        void drop() noexcept;
        std::weak_ptr<Scope> scope_;
        std::uint64_t id_ = 0;
    };

    Scope(std::optional<std::string> user, std::uint64_t turn);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    const std::optional<std::string>& user() const { return user_; }
    std::uint64_t turn() const { return turn_; }
    bool ended() const;

    // `stop` runs once when the scope ends, unless the registration was dropped first. Nothing
    // (and `stop` never runs) when the scope has ended already.
    [[nodiscard]] std::optional<Enlisted> enlist(Stop stop);

    // Runs `tell` (a short step that must not wait: an event to the windows) only while the scope
    // has not ended, and answers whether it ran. The end waits for a step under way, so what a
    // doctor's work tells the windows reaches them before the change, never after it.
    bool while_live(const std::function<void()>& tell);

    // Ends when the scope ends, at once when it has; cancelling it (a race it lost) ends it too.
    Task<void> until_ended();

    // Once: the scope refuses new work, runs every stop (newest first) and wakes every wait.
    void end();

  private:
    using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    const std::optional<std::string> user_;
    const std::uint64_t turn_;
    // Held only to read or change the lists and the mark, never while a stop runs.
    mutable std::mutex mutex_;
    bool ended_ = false;
    std::uint64_t next_id_ = 0;
    std::vector<std::pair<std::uint64_t, Stop>> stops_;
    std::vector<std::weak_ptr<Wake>> waits_;
};

// The scope of `bound`'s turn: the one the binding carries (every binding taken of the doctor
// signed in does); for one made by hand, the live scope while that turn is the one signed in and
// one that has ended for any turn before it.
std::shared_ptr<Scope> scope_of(const Binding& bound);

// doctor::change_to, with `ending` run as the change ends the scope of the doctor before: after
// that scope's work has been stopped and before the new turn begins, so nothing of the next
// doctor exists while the last one's work is being ended. Changes are made one at a time;
// `ending` must not change the doctor itself.
std::optional<Binding> change_to(std::optional<std::string> user,
                                 const std::function<void(const Binding&)>& ending);

}  // namespace nuvak::doctor
