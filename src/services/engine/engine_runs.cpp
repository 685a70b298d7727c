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

struct EngineRuns::Run {
    Run(std::shared_ptr<doctor::Scope> s, std::string id)
        : scope(std::move(s)), asked_id(std::move(id)) {}

    const std::shared_ptr<doctor::Scope> scope;
    const std::string asked_id;

    // Orders the run's request with its cancel; held while either is started.
    std::mutex order;
    std::atomic<bool> sent = false;  // set under `order`
    bool ended = false;              // its scope ended; under `order`

    // Under the registry's lock.
    std::optional<std::string> engine_id;
    std::vector<std::pair<std::string, bool>> prompts;  // question id, closed
    doctor::Scope::Enlisted enlisted;

    bool known_as(std::string_view id) const {
        return engine_id ? *engine_id == id : asked_id == id;
    }
};

void EngineRuns::tell_windows_through(AppHandle* app) {
    std::lock_guard lock(mutex_);
    app_ = app;
}

std::shared_ptr<EngineRuns::Run> EngineRuns::ask(const std::shared_ptr<doctor::Scope>& scope,
                                                 std::string asked_id,
                                                 std::weak_ptr<SidecarService> engine) {
    auto run = std::make_shared<Run>(scope, std::move(asked_id));
    std::weak_ptr<EngineRuns> self = weak_from_this();
    std::weak_ptr<Run> weak = run;
    auto enlisted = scope->enlist([self, weak, engine] {
        auto runs = self.lock();
        auto r = weak.lock();
        if (runs && r) runs->end(r, engine);
    });
    if (!enlisted) return nullptr;
    std::lock_guard lock(mutex_);
    run->enlisted = std::move(*enlisted);
    runs_.push_back(run);
    return run;
}

bool EngineRuns::send(const std::shared_ptr<Run>& run, const std::function<void()>& send) {
    std::lock_guard lock(run->order);
    if (run->ended) return false;
    run->sent = true;
    send();
    return true;
}

void EngineRuns::answered(const std::shared_ptr<Run>& run, std::optional<std::string> engine_id,
                          bool over) {
    doctor::Scope::Enlisted gone;  // let go once the lock is given back
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(runs_, run);
    if (it == runs_.end()) return;  // its end was heard already
    if (engine_id && !run->engine_id) run->engine_id = std::move(engine_id);
    if (!over) return;
    gone = std::move(run->enlisted);
    runs_.erase(it);
}

void EngineRuns::end(const std::shared_ptr<Run>& run, const std::weak_ptr<SidecarService>& engine) {
    std::optional<ordered_json> cancel;
    std::vector<std::string> questions;
    AppHandle* app = nullptr;
    {
        std::lock_guard lock(mutex_);
        app = app_;
        left_.insert(run->asked_id);
        if (run->engine_id) {
            left_.insert(*run->engine_id);
            cancel = ordered_json{{"runId", *run->engine_id}};
        }
        for (auto& [id, closed] : run->prompts) {
            left_.insert(id);
            if (!std::exchange(closed, true)) questions.push_back(id);
        }
    }
    {
        std::lock_guard order(run->order);
        run->ended = true;
        // An id not known yet is the run in progress: at the change, nobody else's can be.
        if (auto sidecar = engine.lock(); sidecar && run->sent)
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

std::shared_ptr<EngineRuns::Run> EngineRuns::run_of(std::string_view run_id) {
    auto it = std::ranges::find_if(runs_, [&](const auto& r) { return r->known_as(run_id); });
    if (it != runs_.end()) {
        if (!(*it)->engine_id) (*it)->engine_id = std::string(run_id);
        return *it;
    }
    if (left_.contains(run_id)) return nullptr;
    auto unnamed =
        std::ranges::find_if(runs_, [](const auto& r) { return !r->engine_id && r->sent; });
    if (unnamed == runs_.end()) return nullptr;
    (*unnamed)->engine_id = std::string(run_id);
    return *unnamed;
}

std::shared_ptr<EngineRuns::Run> EngineRuns::run_asking(std::string_view prompt_id) {
    for (const auto& r : runs_)
        for (const auto& [id, closed] : r->prompts)
            if (id == prompt_id) return r;
    return nullptr;
}

void EngineRuns::tell(const SidecarMessage& message, const std::function<void()>& forward) {
    if (!message.type.starts_with("automation.")) {
        forward();
        return;
    }
    const auto run_id = text_member(message.payload, "runId");
    const auto prompt_id = text_member(message.payload, "promptId");
    std::shared_ptr<doctor::Scope> scope;
    doctor::Scope::Enlisted gone;  // let go once the lock is given back
    bool left = false;
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<Run> run;
        if (run_id)
            run = run_of(*run_id);
        else if (prompt_id)
            run = run_asking(*prompt_id);
        left = !run && ((run_id && left_.contains(*run_id)) ||
                        (!run_id && prompt_id && left_.contains(*prompt_id)));
        if (run) {
            scope = run->scope;
            if (prompt_id && message.type == "automation.prompt_request") {
                if (scope->ended()) left_.insert(*prompt_id);
                run->prompts.emplace_back(*prompt_id, false);
            } else if (prompt_id && message.type == "automation.prompt_closed") {
                for (auto& [id, closed] : run->prompts)
                    if (id == *prompt_id) closed = true;
            }
            const auto phase = text_member(message.payload, "phase");
            if (message.type == "automation.lifecycle" && phase && is_terminal_phase(*phase)) {
                gone = std::move(run->enlisted);
                std::erase(runs_, run);
            }
        }
    }
    // A run whose doctor left is told nothing more: the windows now show another doctor's work.
    if (left) return;
    if (!scope) {
        forward();
        return;
    }
    (void)scope->while_live(forward);
}

void EngineRuns::engine_ended() {
    std::vector<std::shared_ptr<Run>> gone;  // let go once the lock is given back
    std::lock_guard lock(mutex_);
    gone.swap(runs_);
}

bool EngineRuns::run_hidden_from(std::string_view run_id, const doctor::Binding& bound) {
    std::lock_guard lock(mutex_);
    if (left_.contains(run_id)) return true;
    auto it = std::ranges::find_if(runs_, [&](const auto& r) { return r->known_as(run_id); });
    return it != runs_.end() && (*it)->scope->turn() != bound.turn;
}

bool EngineRuns::prompt_hidden_from(std::string_view prompt_id, const doctor::Binding& bound) {
    std::lock_guard lock(mutex_);
    if (left_.contains(prompt_id)) return true;
    auto run = run_asking(prompt_id);
    return run && run->scope->turn() != bound.turn;
}

}  // namespace nuvak
