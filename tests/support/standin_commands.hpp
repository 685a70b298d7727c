// Command tests against the stand-in engine run as a real child process.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "services/engine/sidecar.hpp"
#include "support/engine_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace nuvak::testing {

// A TestApp with the engine service in its state and a registry for the test's commands. The
// engine starts when a test asks for it and is killed with its children after every test.
class StandinCommandTest : public ::testing::Test {
  protected:
    TempDir dir;
    TestApp app;
    CommandRegistry registry;
    std::shared_ptr<SidecarService> svc = std::make_shared<SidecarService>();
    // The native side shares the engine's home, as it does in use: the folders it names to the
    // engine (a doctor's checkpoint folder) lie in the test's folder, never in the real home.
    ScopedEnv home_env;

    StandinCommandTest() {
        app.state_.sidecar = svc;
        home_env.set("HOME", dir.path().string());
    }

    void start(const json& scenario = json::object(), bool wait_ready = true) {
        auto config = standin_config(dir, scenario, &app);
        ASSERT_TRUE(run_task(app.runtime(), spawn_engine(svc, std::move(config))));
        if (wait_ready) {
            ASSERT_TRUE(eventually([&] { return svc->is_ready(); }));
        }
    }
    std::shared_ptr<process::ChildProcess> child() { return svc->child(); }
    void TearDown() override { kill_engine(); }
    void kill_engine() {
        if (auto c = child()) run_task(app.runtime(), c->kill_and_wait());
    }

    TestApp::Answer call(const std::string& name, json args = json::object()) {
        return app.call(registry, name, std::move(args));
    }
    // A call left running on its own thread (one that waits for the engine or a prompt).
    std::future<TestApp::Answer> call_later(std::string name, json args = json::object()) {
        return std::async(std::launch::async,
                          [this, name = std::move(name), args = std::move(args)] {
                              return app.call(registry, name, args);
                          });
    }
    // The stand-in's log records of the requests of one type that reached the engine.
    std::vector<json> requests(const std::string& type) {
        std::vector<json> out;
        for (auto& e : request_log(dir / "requests.jsonl"))
            if (e.contains("message") && e["message"].value("type", "") == type)
                out.push_back(std::move(e));
        return out;
    }
    // Their payloads.
    std::vector<json> sent(const std::string& type) {
        std::vector<json> out;
        for (auto& e : requests(type)) out.push_back(std::move(e["message"]["payload"]));
        return out;
    }
};

}  // namespace nuvak::testing
