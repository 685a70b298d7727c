// The automation runs asked of the engine, each with the scope of the doctor who asked for it
// (core/doctor_scope.hpp). A run is its doctor's from its request until the engine ends it, also
// after the engine has answered its request (an engine may answer at the run's start and run on):
//
// - its events reach the windows only while that scope lives; after its end, nothing of the run
//   (progress, log, questions, its end) is shown to the next doctor;
// - the end of the scope cancels it in the engine by its id, whether or not the engine has begun
//   it (the engine drops a run asked but not yet begun), and closes its open questions on every
//   window;
// - the next doctor's status and answers never reach it.
//
// A run is asked under an id chosen here. The engine may run it under an id of its own, which is
// learned only from what carries the asked id: the answer to the run's request, or an event that
// names it as `askedRunId`. An event of an id not known binds nothing. The runs the engine has
// ended are remembered for a while (a bounded number), so an event that comes after a run's end
// is still that run's and never another's.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/doctor.hpp"
#include "core/doctor_scope.hpp"
#include "services/engine/engine_protocol.hpp"

namespace nuvak {

class AppHandle;
class SidecarService;

class EngineRuns : public std::enable_shared_from_this<EngineRuns> {
  public:
    struct Run;  // one asked run (engine_runs.cpp)

    // Told once, off the registry's lock, when the engine names the run with an id of its own.
    using Named = std::function<void(const std::string& engine_id)>;

    // How many ended runs are remembered: late events come shortly after a run's end.
    static constexpr std::size_t kRememberedRuns = 64;

    // Who an event is for, as the registry heard it.
    struct Hearing {
        bool of_run = false;                   // of a run asked here
        std::shared_ptr<doctor::Scope> scope;  // that run's doctor
    };

    // Where the windows are told what ends with a scope (its runs' questions closed): the
    // application the engine was started with.
    void tell_windows_through(AppHandle* app);

    // A run asked for the doctor of `scope` under `asked_id`, recorded with that scope: its end
    // cancels the run through `engine` once the request is sent. None when the scope has ended.
    std::shared_ptr<Run> ask(const std::shared_ptr<doctor::Scope>& scope, std::string asked_id,
                             std::weak_ptr<SidecarService> engine, Named named = {});
    // Runs `send` (which must not wait) unless the run's scope has ended, in order with that end:
    // the engine reads a run's cancel only after the run, and never a run whose doctor has left.
    // Answers whether it ran.
    bool send(const std::shared_ptr<Run>& run, const std::function<void()>& send);
    // The engine's answer to the run's request: the id it names (none: not named) and whether the
    // run is over with it (a refusal, or an answer given at the run's end).
    void answered(const std::shared_ptr<Run>& run, std::optional<std::string> engine_id, bool over);

    // An event of the engine, heard before anyone else reads it (a run the event names with an
    // id of the engine's own is known as that from here on), then told to the windows: `forward`
    // tells them. An event of a run is told only while its doctor's scope lives; anything else
    // is told as it comes.
    Hearing hear(const SidecarMessage& message);
    static void tell(const Hearing& hearing, const std::function<void()>& forward);
    // The engine's output ended: it runs nothing any more.
    void engine_ended();

    // Whether the engine's run `run_id`, or the run that asked question `prompt_id`, is not
    // `bound`'s: a run of another turn, or of a doctor who has left.
    bool run_hidden_from(std::string_view run_id, const doctor::Binding& bound);
    bool prompt_hidden_from(std::string_view prompt_id, const doctor::Binding& bound);

    // What a cancel answers when the doctor it is for has no run under way.
    static constexpr std::string_view kNoRunUnderWay =
        "Durdurulacak bir otomasyon yok: bu hekimin süren bir çalışması bulunmuyor.";

    // The id to cancel `bound`'s run under way by: the oldest of that turn's runs sent to the
    // engine and not ended, by the engine's id once known, else by the one it was asked under.
    // None when that doctor has no run under way.
    std::optional<std::string> run_under_way(const doctor::Binding& bound);

    // The runs it keeps: those under way and those remembered as ended.
    std::size_t kept();

  private:
    // The end of a run's scope.
    void end(const std::shared_ptr<Run>& run, const std::weak_ptr<SidecarService>& engine);
    // Under the lock: the run an event of `run_id` belongs to, named with that id when the event
    // carries the id it was asked under (`asked`). `named` gets the run that was named.
    std::shared_ptr<Run> run_of(std::string_view run_id, const std::optional<std::string>& asked,
                                std::shared_ptr<Run>& named);
    std::shared_ptr<Run> run_asking(std::string_view prompt_id);
    // Under the lock: `run` (under way) is over; it is remembered, the oldest ones moved to
    // `forgotten` (let go once the lock is given back).
    void remember_ended(const std::shared_ptr<Run>& run,
                        std::vector<std::shared_ptr<Run>>& forgotten);

    // Held only to read or change the lists below (and the runs' ids and questions), never while
    // a scope's lock or a run's own order lock is taken, a request is started, the windows are
    // told or a run's naming is told.
    std::mutex mutex_;
    AppHandle* app_ = nullptr;
    std::vector<std::shared_ptr<Run>> runs_;  // under way, in the order they were asked
    std::deque<std::shared_ptr<Run>> ended_;  // the last ones ended, oldest first
};

}  // namespace nuvak
