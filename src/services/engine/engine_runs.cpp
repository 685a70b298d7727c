/*
 * Keeps a registry of automation runs, each tied to the doctor scope that asked for it, and maps
 * the engine's automation events back to those runs. ask enlists a run with its scope and appends
 * it to runs_. send starts its request under the run's order lock. answered and hear learn the
 * engine's own id and move a run into the bounded ended_ list once the engine finishes it. When a
 * scope ends, end cancels the run in the engine and closes its open questions on the windows;
 * callbacks, requests and emits all happen after mutex_ is released.
 */
#include "services/engine/engine_runs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "core/app_handle.hpp"
#include "services/engine/run_phase.hpp"
#include "services/engine/sidecar.hpp"
#include "util/json_member.hpp"

namespace nuvak {

namespace {

// How long the engine may take to answer the cancel a leaving doctor's scope sends.
constexpr std::chrono::milliseconds kCancelTimeout{15000};

using util::text_member;

}  // namespace

// The const members are fixed at construction and read without any lock; sent and ended belong to
// the order lock, the rest to the registry's mutex_.
struct EngineRuns::Run {
    Run(std::shared_ptr<doctor::Scope> s, std::string id, Named n)
        : scope(std::move(s)), asked_id(std::move(id)), named(std::move(n)) {}

    const std::shared_ptr<doctor::Scope> scope;
    const std::string asked_id;
    const Named named;

    // Orders the run's request with its cancel; held while either is started.
    std::mutex order;
    // Atomic because run_under_way reads it under mutex_ only, without taking order.
    std::atomic<bool> sent = false;  // set under `order`
    bool ended = false;              // its scope ended; under `order`

    // Under the registry's lock.
    std::optional<std::string> engine_id;               // set once
    // Set only by remember_ended, so a run is moved to ended_ at most once.
    bool over = false;                                  // the engine ended it
    // The flag is flipped by the engine's close event or by end, so each open question is told
    // closed to the windows at most once.
    std::vector<std::pair<std::string, bool>> prompts;  // question id, closed
    // Moved out into a local and dropped only after mutex_ is released, so the scope's lock is
    // never taken under it.
    doctor::Scope::Enlisted enlisted;

    // Before the engine names the run, only the asked id matches.
    bool known_as(std::string_view id) const {
        return asked_id == id || (engine_id && *engine_id == id);
    }
};

// Taken under mutex_ because end reads app_ under the same lock.
void EngineRuns::tell_windows_through(AppHandle* app) {
    std::lock_guard lock(mutex_);
    app_ = app;
}

std::shared_ptr<EngineRuns::Run> EngineRuns::ask(const std::shared_ptr<doctor::Scope>& scope,
                                                 std::string asked_id,
                                                 std::weak_ptr<SidecarService> engine,
                                                 Named named) {
    auto run = std::make_shared<Run>(scope, std::move(asked_id), std::move(named));
    std::weak_ptr<EngineRuns> self = weak_from_this();
    std::weak_ptr<Run> weak = run;
    // The callback holds only weak pointers, so the scope keeps neither the registry nor the run
    // alive; if either is gone by the scope's end, nothing is cancelled.
    auto enlisted = scope->enlist([self, weak, engine] {
        auto runs = self.lock();
        auto r = weak.lock();
        if (runs && r) runs->end(r, engine);
    });
    // enlist gives nothing when the scope has already ended; the run is then never recorded.
    if (!enlisted) return nullptr;
    // Locked only after enlist returns, so mutex_ is never held while the scope's lock is taken.
    std::lock_guard lock(mutex_);
    run->enlisted = std::move(*enlisted);
    runs_.push_back(run);
    return run;
}

// end takes the same order lock to set ended: either this runs first and end sees sent and cancels
// afterwards, or end runs first and the request is never sent.
bool EngineRuns::send(const std::shared_ptr<Run>& run, const std::function<void()>& send) {
    std::lock_guard lock(run->order);
    if (run->ended) return false;
    run->sent = true;
    send();
    return true;
}

// Caller holds mutex_. With 64 remembered, the 65th ended run pushes the oldest out into
// forgotten, which the caller destroys after unlocking.
void EngineRuns::remember_ended(const std::shared_ptr<Run>& run,
                                std::vector<std::shared_ptr<Run>>& forgotten) {
    run->over = true;
    std::erase(runs_, run);
    ended_.push_back(run);
    while (ended_.size() > kRememberedRuns) {
        forgotten.push_back(std::move(ended_.front()));
        ended_.pop_front();
    }
}

void EngineRuns::answered(const std::shared_ptr<Run>& run, std::optional<std::string> engine_id,
                          bool over) {
    // Let go once the lock is given back.
    doctor::Scope::Enlisted gone;
    std::vector<std::shared_ptr<Run>> forgotten;
    std::optional<std::string> named;
    {
        std::lock_guard lock(mutex_);
        // Only the first engine id is kept; a later one is ignored.
        if (engine_id && !run->engine_id) {
            run->engine_id = std::move(engine_id);
            // The named callback fires only when the engine's id differs from the asked one.
            if (*run->engine_id != run->asked_id) named = run->engine_id;
        }
        // Guards against ending twice, for instance when hear has already seen a terminal phase.
        if (over && !run->over) {
            gone = std::move(run->enlisted);
            remember_ended(run, forgotten);
        }
    }
    if (named && run->named) run->named(*named);
}

// Collects under mutex_, cancels under the run's order lock, and emits with no lock held.
void EngineRuns::end(const std::shared_ptr<Run>& run, const std::weak_ptr<SidecarService>& engine) {
    std::optional<ordered_json> cancel;
    std::vector<std::string> questions;
    AppHandle* app = nullptr;
    {
        std::lock_guard lock(mutex_);
        app = app_;
        // By the engine's id once known, else by the one it was asked under: the engine drops a
        // run it has not begun, so it never starts in the next doctor's turn.
        if (!run->over) cancel = ordered_json{{"runId", run->engine_id.value_or(run->asked_id)}};
        // std::exchange marks each question closed and collects it only if it was still open.
        for (auto& [id, closed] : run->prompts)
            if (!std::exchange(closed, true)) questions.push_back(id);
    }
    {
        std::lock_guard order(run->order);
        run->ended = true;
        // A cancel is sent only if the request itself went out, the run is not over and the engine
        // still exists; its reply is ignored.
        if (auto sidecar = engine.lock(); sidecar && run->sent && cancel)
            start_engine_request(std::move(sidecar), "automation.cancel", std::move(cancel),
                                 kCancelTimeout, [](EngineReply) {});
    }
    // On every window, before the next doctor's turn: the engine's own close of them is that
    // doctor's no longer and is not told.
    if (app)
        for (const auto& id : questions)
            app->emit(sidecar_event_name("automation.prompt_closed"),
                      ordered_json{{"promptId", id}});
}

std::shared_ptr<EngineRuns::Run> EngineRuns::run_of(std::string_view run_id,
                                                    const std::optional<std::string>& asked,
                                                    std::shared_ptr<Run>& named) {
    // Running runs are searched before ended ones.
    auto known = [&](const auto& r) { return r->known_as(run_id); };
    if (auto it = std::ranges::find_if(runs_, known); it != runs_.end()) return *it;
    if (auto it = std::ranges::find_if(ended_, known); it != ended_.end()) return *it;
    // Named only by the id it was asked under, never by the order of the runs.
    if (!asked) return nullptr;
    // A run that has no engine id yet and was asked under the event's askedRunId. Example: asked
    // "r1", event runId "e7" with askedRunId "r1" binds engine_id "e7"; later events of "e7" then
    // match at the first search.
    auto unnamed = [&](const auto& r) { return !r->engine_id && r->asked_id == *asked; };
    std::shared_ptr<Run> run;
    if (auto it = std::ranges::find_if(runs_, unnamed); it != runs_.end())
        run = *it;
    else if (auto old = std::ranges::find_if(ended_, unnamed); old != ended_.end())
        run = *old;
    if (!run) return nullptr;
    run->engine_id = std::string(run_id);
    named = run;
    return run;
}

std::shared_ptr<EngineRuns::Run> EngineRuns::run_asking(std::string_view prompt_id) {
    // Linear search of every run's questions, live runs first.
    auto asks = [&](const auto& r) {
        return std::ranges::any_of(r->prompts,
                                   [&](const auto& prompt) { return prompt.first == prompt_id; });
    };
    if (auto it = std::ranges::find_if(runs_, asks); it != runs_.end()) return *it;
    if (auto it = std::ranges::find_if(ended_, asks); it != ended_.end()) return *it;
    return nullptr;
}

EngineRuns::Hearing EngineRuns::hear(const SidecarMessage& message) {
    // Anything that is not an automation event gets an empty Hearing and is forwarded as it comes.
    if (!message.type.starts_with("automation.")) return {};
    const auto run_id = text_member(message.payload, "runId");
    const auto prompt_id = text_member(message.payload, "promptId");
    const auto asked = text_member(message.payload, "askedRunId");
    Hearing hearing;
    // Let go, or told, once the lock is given back.
    doctor::Scope::Enlisted gone;
    std::vector<std::shared_ptr<Run>> forgotten;
    std::shared_ptr<Run> named;
    std::string named_as;
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<Run> run;
        // When both are present, runId is used and promptId is not searched.
        if (run_id)
            run = run_of(*run_id, asked, named);
        else if (prompt_id)
            run = run_asking(*prompt_id);
        // Copied under the lock because engine_id belongs to mutex_.
        if (named) named_as = *named->engine_id;
        if (run) {
            hearing.of_run = true;
            hearing.scope = run->scope;
            if (prompt_id && message.type == "automation.prompt_request") {
                // A repeated prompt_request does not add the question twice.
                if (!std::ranges::any_of(run->prompts,
                                         [&](const auto& p) { return p.first == *prompt_id; }))
                    run->prompts.emplace_back(*prompt_id, false);
            } else if (prompt_id && message.type == "automation.prompt_closed") {
                for (auto& [id, closed] : run->prompts)
                    if (id == *prompt_id) closed = true;
            }
            const auto phase = text_member(message.payload, "phase");
            // Only a lifecycle event with a terminal phase ends the run, and only once.
            if (message.type == "automation.lifecycle" && phase && is_terminal_phase(*phase) &&
                !run->over) {
                gone = std::move(run->enlisted);
                remember_ended(run, forgotten);
            }
        }
    }
    // Told outside the lock; skipped when the engine's id equals the asked one, as in answered.
    if (named && named->named && named_as != named->asked_id) named->named(named_as);
    return hearing;
}

void EngineRuns::tell(const Hearing& hearing, const std::function<void()>& forward) {
    if (!hearing.of_run) {
        forward();
        return;
    }
    // A run whose doctor left is told nothing more: the windows now show another doctor's work.
    (void)hearing.scope->while_live(forward);
}

void EngineRuns::engine_ended() {
    // Let go once the lock is given back.
    std::vector<doctor::Scope::Enlisted> gone;
    std::vector<std::shared_ptr<Run>> forgotten;
    std::lock_guard lock(mutex_);
    // Iterates a copy because remember_ended erases from runs_. No cancels are sent and no
    // questions are closed here.
    for (auto run : std::vector(runs_)) {
        gone.push_back(std::move(run->enlisted));
        remember_ended(run, forgotten);
    }
}

bool EngineRuns::run_hidden_from(std::string_view run_id, const doctor::Binding& bound) {
    std::lock_guard lock(mutex_);
    auto known = [&](const auto& r) { return r->known_as(run_id); };
    std::shared_ptr<Run> run;
    if (auto it = std::ranges::find_if(runs_, known); it != runs_.end())
        run = *it;
    else if (auto old = std::ranges::find_if(ended_, known); old != ended_.end())
        run = *old;
    // An unknown run gives false, so it is not hidden.
    return run && run->scope->turn() != bound.turn;
}

bool EngineRuns::prompt_hidden_from(std::string_view prompt_id, const doctor::Binding& bound) {
    std::lock_guard lock(mutex_);
    auto run = run_asking(prompt_id);
    return run && run->scope->turn() != bound.turn;
}

std::optional<std::string> EngineRuns::run_under_way(const doctor::Binding& bound) {
    std::lock_guard lock(mutex_);
    // runs_ is in ask order, so the first match is the oldest; a run not yet sent is not counted
    // as under way.
    for (const auto& run : runs_)
        if (!run->over && run->sent && run->scope->turn() == bound.turn)
            return run->engine_id.value_or(run->asked_id);
    return std::nullopt;
}

std::size_t EngineRuns::kept() {
    std::lock_guard lock(mutex_);
    return runs_.size() + ended_.size();
}

}  // namespace nuvak
