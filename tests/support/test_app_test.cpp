// The command tests' app itself: it outlives what emits into it from other threads.
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "services/engine/sidecar.hpp"
#include "support/engine_fixture.hpp"

namespace nuvak {
namespace {

// An engine still writing events when the app ends: its output reader emits into the app from a
// thread of its own until the app's runtime stops it, so nothing it emits into may be gone by then.
TEST(TestAppEnd, AnEngineStillWritingEventsWhenTheAppEndsEmitsIntoNothingFreed) {
    auto app = std::make_unique<testing::TestApp>();
    auto svc = std::make_shared<SidecarService>();
    SpawnConfig config;
    config.program = "/bin/sh";
    config.arguments = {"-c", R"(while :; do echo '{"type":"tick","payload":{}}'; done)"};
    config.app = app.get();
    auto started = testing::run_task(app->runtime(), spawn_engine(svc, std::move(config)));
    ASSERT_TRUE(started) << format_sidecar_error(started.error());
    ASSERT_TRUE(testing::eventually([&] { return !app->events().empty(); }));
    auto child = svc->child();
    app.reset();

    Runtime runtime(1, 1);
    testing::run_task(runtime, child->kill_and_wait());
    EXPECT_TRUE(child->reaped());
}

}  // namespace
}  // namespace nuvak
