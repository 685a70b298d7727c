// The automation runs asked of the engine, each with the scope of the doctor who asked for it
// (core/doctor_scope.hpp). A run is its doctor's from its request until the engine ends it, also
// after the engine has answered its request (an engine may answer at the run's start and run on):
//
// - its events reach the windows only while that scope lives; after its end, nothing of the run
//   (progress, log, questions, its end) is shown to the next doctor;
// - the end of the scope cancels it in the engine, by the engine's id for it when that is known,
//   and closes its open questions on every window;
// - the next doctor's status and answers never reach it.
//
// The engine may run under an id of its own. Until its answer names that id, a run is known by
// its events: the engine runs one run at a time and takes them in the order they were asked, so
// the first event of an id not yet known belongs to the oldest run whose id is not known.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

    // Where the windows are told what ends with a scope (its runs' questions closed): the
    // application the engine was started with.
    void tell_windows_through(AppHandle* app);

    // A run asked for the doctor of `scope` under `asked_id`, recorded with that scope: its end
    // cancels the run through `engine` once the request is sent. None when the scope has ended.
    std::shared_ptr<Run> ask(const std::shared_ptr<doctor::Scope>& scope, std::string asked_id,
                             std::weak_ptr<SidecarService> engine);
    // Runs `send` (which must not wait) unless the run's scope has ended, in order with that end:
    // the engine reads a run's cancel only after the run, and never a run whose doctor has left.
    // Answers whether it ran.
    bool send(const std::shared_ptr<Run>& run, const std::function<void()>& send);
    // The engine's answer to the run's request: the id it names (none: not named) and whether the
    // run is over with it (a refusal, or an answer given at the run's end).
    void answered(const std::shared_ptr<Run>& run, std::optional<std::string> engine_id, bool over);

    // An event of the engine, before the windows hear it: `forward` tells them. An event of a
    // run is told only while its doctor's scope lives; anything else is told as it comes.
    void tell(const SidecarMessage& message, const std::function<void()>& forward);
    // The engine's output ended: it runs nothing any more.
    void engine_ended();

    // Whether the engine's run `run_id`, or the run that asked question `prompt_id`, is not
    // `bound`'s: a run of another turn, or of a doctor who has left.
    bool run_hidden_from(std::string_view run_id, const doctor::Binding& bound);
    bool prompt_hidden_from(std::string_view prompt_id, const doctor::Binding& bound);

  private:
    // The end of a run's scope.
    void end(const std::shared_ptr<Run>& run, const std::weak_ptr<SidecarService>& engine);
    // Under the lock: the run an event of `run_id` belongs to, bound to that id when it is new.
    std::shared_ptr<Run> run_of(std::string_view run_id);
    std::shared_ptr<Run> run_asking(std::string_view prompt_id);

    // Held only to read or change the lists below (and the runs' ids and questions), never while
    // a scope's lock or a run's own order lock is taken, a request is started or the windows are
    // told.
    std::mutex mutex_;
    AppHandle* app_ = nullptr;
    std::vector<std::shared_ptr<Run>> runs_;  // in the order they were asked
    // The ids of runs whose doctor left while they were under way, and of their questions.
    std::set<std::string, std::less<>> left_;
};

}  // namespace nuvak
