// The units a shipping build compiles differently, as it compiles them: the test variables that
// point the updater elsewhere and plain http to this machine change nothing there.
#include <gtest/gtest.h>

#include "commands/updater.hpp"
#include "core/app_context.hpp"
#include "services/settings/config.hpp"
#include "support/local_server.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

TEST(Shipping, TheUpdaterTestVariablesAreInert) {
    testing::TempHome home;
    testing::ScratchDir work;
    work.write("app/bin/nuvak", "#!/bin/sh\n", 0755);
    work.write(".app.update-Ab12Cd/bin/nuvak", "old");
    home.env().set("NUVAK_TEST_UPDATER_ENDPOINT", "https://elsewhere.invalid/r");
    home.env().set("NUVAK_TEST_UPDATER_PUBKEY", "AAAA");
    home.env().set("NUVAK_TEST_INSTALL_ROOT", (work / "app").string());

    auto settings = app_updater_settings();
    EXPECT_EQ(settings.endpoint_template, updater_endpoint_template());
    EXPECT_EQ(settings.public_key, updater_public_key());
    EXPECT_FALSE(settings.allow_loopback_http);
    // This test program does not run from an installed tree.
    EXPECT_EQ(settings.install_root, fs::path());
    EXPECT_EQ(app_install_root(), fs::path());
    EXPECT_TRUE(fs::exists(work / ".app.update-Ab12Cd"));
}

TEST(Shipping, PlainHttpToThisMachineIsRefused) {
    testing::TempHome home;
    testing::RequestLog seen;
    testing::LocalServer local([&](httplib::Server& s) {
        auto answer = [&](const httplib::Request& req, httplib::Response& res) {
            seen.add(req);
            res.status = 201;
            res.set_content(R"({"id":"r1"})", "application/json");
        };
        s.Get("/releases/latest", answer);
        s.Post("/me/diagnostics", answer);
    });
    testing::TestApp app;
    auto config_file = home.app_dir() / "config.json";
    app.state_.config = std::make_shared<ConfigState>(config_file, load_config(config_file));
    app.state_.config->record.cloud.api_url = local.url();

    // The updater with a loopback endpoint, as a test build would be pointed at one.
    auto settings = app_updater_settings();
    settings.endpoint_template = local.url() + "/releases/latest";
    auto updater = platform::Updater::build(settings);
    ASSERT_FALSE(updater);
    EXPECT_EQ(updater.error().kind(), platform::UpdateError::Kind::Insecure);

    json args = {{"description", "d"}, {"include_logs", false}, {"severity", "user_report"}};
    auto sent = app.call(command_registry(), "diagnostic_submit", {{"args", args}});
    ASSERT_FALSE(sent.ok);
    EXPECT_NE(sent.value.get<std::string>().find("only https is allowed"), std::string::npos)
        << sent.value;
    EXPECT_TRUE(seen.all().empty());
}

}  // namespace
}  // namespace nuvak
