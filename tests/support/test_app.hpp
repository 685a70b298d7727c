// A window-less AppHandle for command tests: records events, owns a runtime.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "services/hbys/session_gate.hpp"

namespace nuvak::testing {

class TestApp : public AppHandle {
  public:
    TestApp() : runtime_(2, 2) { state_.hbys_sessions = std::make_shared<hbys::SessionGate>(); }

    void emit(std::string_view event, const ordered_json& payload) override {
        std::lock_guard l(m_);
        events_.emplace_back(std::string(event), payload);
        ordered_events_.emplace_back(std::string(event), payload);
        cv_.notify_all();
    }
    AppState& state() override { return state_; }
    Runtime& runtime() override { return runtime_; }
    void restart(const std::filesystem::path& executable) override {
        std::lock_guard l(m_);
        restarts_.push_back(executable);
    }
    void exit(int code) override { exit_code_ = code; }

    std::vector<std::filesystem::path> restarts() {
        std::lock_guard l(m_);
        return restarts_;
    }

    std::vector<std::pair<std::string, json>> events() {
        std::lock_guard l(m_);
        return events_;
    }
    // The names of the events from the `from`th on whose payload names the run `run_id`.
    std::vector<std::string> told_of_run(std::size_t from, const std::string& run_id) {
        std::vector<std::string> out;
        const auto all = events();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].second.is_object() && all[i].second.value("runId", "") == run_id)
                out.push_back(all[i].first);
        return out;
    }
    // The same events with their payloads' members in the order they were emitted in.
    std::vector<std::pair<std::string, ordered_json>> ordered_events() {
        std::lock_guard l(m_);
        return ordered_events_;
    }

    struct Answer {
        bool ok = false;
        json value;            // compared by content
        ordered_json ordered;  // the same value with its members in the order answered
    };

    // Calls a command through the dispatcher and waits for its one answer.
    Answer call(const CommandRegistry& registry, std::string name, json body = json::object()) {
        Call c;
        c.name = std::move(name);
        c.body = std::move(body);
        return invoke(registry, std::move(c));
    }

    // Same, for a call built by the test (a bytes or unparsable body, another window label); the
    // call's own responder is replaced.
    Answer invoke(const CommandRegistry& registry, Call c) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        Answer a;
        c.responder = Responder([&](bool ok, const ordered_json& v) {
            std::lock_guard l(m);
            a = {ok, v, v};
            done = true;
            cv.notify_all();
        });
        Dispatcher d(*this, registry);
        std::string called = c.name;
        if (!d.invoke_handler(std::move(c)))
            return {false, json(Dispatcher::not_found_text(called)),
                    ordered_json(Dispatcher::not_found_text(called))};
        std::unique_lock l(m);
        cv.wait(l, [&] { return done; });
        return a;
    }

    AppState state_;
    int exit_code_ = -1;

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, json>> events_;
    std::vector<std::pair<std::string, ordered_json>> ordered_events_;
    std::vector<std::filesystem::path> restarts_;
    // Declared last, so it ends first: an engine's output reader, which emits into this app from
    // a thread of its own, is stopped and joined when the runtime ends, while all it reaches
    // still lives.
    Runtime runtime_;
};

}  // namespace nuvak::testing
