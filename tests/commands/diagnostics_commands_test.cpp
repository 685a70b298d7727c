// The diagnostics commands through the dispatcher, in a private home (log folder, settings).
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/state.hpp"
#include "services/settings/config.hpp"
#include "support/local_server.hpp"
#include "support/scratch_dir.hpp"
#include "support/stub_opener.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

// Uses the full command_registry() instead of registering commands of its own. TempHome keeps the
// log folder and settings under a private root.
class DiagnosticsCommands : public ::testing::Test {
  protected:
    testing::TempHome home;
    testing::TestApp app;

    testing::TestApp::Answer call(const std::string& name, json args = json::object()) {
        return app.call(command_registry(), name, std::move(args));
    }
    fs::path log_dir() const { return home.root() / ".local/state/nuvak/logs"; }
};

TEST_F(DiagnosticsCommands, LogFolderIsNamedAndCreated) {
    // Asking for the path also creates the folder.
    auto a = call("diagnostic_log_dir_path");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, log_dir().string());
    EXPECT_TRUE(fs::is_directory(log_dir()));
}

TEST_F(DiagnosticsCommands, OpeningTheLogFolderGoesThroughTheOpener) {
    testing::ScratchDir bin;
    // OpenerOnPath places a stub opener in bin, and ScopedEnvList applies its environment for this
    // scope.
    testing::OpenerOnPath opener(bin);
    testing::ScopedEnvList env(opener.env());
    auto a = call("diagnostic_open_log_dir");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, log_dir().string());
    // The stub recorded exactly one run, and that run carries the log folder path.
    EXPECT_EQ(opener.runs(), std::vector<std::string>{"1\t" + log_dir().string()});

    testing::ScratchDir failing_bin;
    // A second stub whose script exits with status 1 makes the command fail. The error text is
    // expected to contain "1".
    testing::OpenerOnPath failing(failing_bin, "exit 1\n");
    testing::ScopedEnvList failing_env(failing.env());
    auto f = call("diagnostic_open_log_dir");
    ASSERT_FALSE(f.ok);
    EXPECT_NE(f.value.get<std::string>().find("1"), std::string::npos) << f.value;
    EXPECT_TRUE(fs::is_directory(log_dir())) << "the folder stays created";
}

TEST_F(DiagnosticsCommands, PreviousCrashIsTheFlagOfTheState) {
    for (bool flag : {false, true}) {
        // The answer mirrors app.state_.previous_crash for both values.
        app.state_.previous_crash = flag;
        EXPECT_EQ(call("diagnostic_previous_crash").value, flag);
    }
}

TEST_F(DiagnosticsCommands, BundleArgumentsAreCheckedByTheDispatcher) {
    fs::create_directories(log_dir());
    testing::write_bytes(log_dir() / "nuvak.log", "a\nb\nc\n");

    // lines set to 2 returns the last two of the three log lines. A null clientState is left out
    // of the bundle.
    auto plain = call("diagnostic_collect_bundle", {{"lines", 2}, {"clientState", nullptr}});
    ASSERT_TRUE(plain.ok) << plain.value;
    EXPECT_EQ(plain.value["nuvakLogTail"], json({"b", "c"}));
    EXPECT_FALSE(plain.value.contains("clientState"));

    // Without lines, all three log lines are returned and the given clientState is echoed back.
    auto with = call("diagnostic_collect_bundle", {{"clientState", {{"k", 1}}}});
    ASSERT_TRUE(with.ok) << with.value;
    EXPECT_EQ(with.value["clientState"], json({{"k", 1}}));
    EXPECT_EQ(with.value["nuvakLogTail"].size(), 3u);

    // A negative number, a float and a string are each rejected as lines.
    for (json bad : {json(-1), json(5.0), json("5")}) {
        auto r = call("diagnostic_collect_bundle", {{"lines", bad}});
        EXPECT_FALSE(r.ok) << bad;
    }
}

TEST_F(DiagnosticsCommands, SubmitReadsTheCloudAddressFromTheSettings) {
    testing::RequestLog seen;
    testing::LocalServer cloud([&](httplib::Server& s) {
        s.Post("/v1/me/diagnostics", [&](const httplib::Request& req, httplib::Response& res) {
            seen.add(req);
            res.status = 201;
            res.set_content(R"({"id":"r1"})", "application/json");
        });
    });
    auto config_file = home.app_dir() / "config.json";
    // The config state is built over config.json in the home's app folder. The api_url's extra
    // trailing slashes still lead to /v1/me/diagnostics.
    app.state_.config = std::make_shared<ConfigState>(config_file, load_config(config_file));
    app.state_.config->record.cloud.api_url = cloud.url() + "/v1///";

    json args = {{"description", "tc 12345678901"},
                 {"include_logs", false},
                 {"severity", "user_report"},
                 {"access_token", "t"},
                 {"client_state", {{"mail", "a@b.co"}}}};
    auto a = call("diagnostic_submit", {{"args", args}});
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, json({{"reportId", "r1"}}));
    auto body = json::parse(seen.all().at(0).body);
    // The request body holds only the redacted description, the severity and a null bundle, since
    // include_logs is false. access_token and client_state are not in it.
    EXPECT_EQ(body, json({{"description", "tc [REDACTED-TC]"},
                          {"severity", "user_report"},
                          {"bundle", nullptr}}));

    // Without include_logs the submit fails while its arguments are read, and the server still saw
    // only the first request.
    args.erase("include_logs");
    auto missing = call("diagnostic_submit", {{"args", args}});
    ASSERT_FALSE(missing.ok);
    EXPECT_NE(missing.value.get<std::string>().find("missing field `include_logs`"),
              std::string::npos)
        << missing.value;
    EXPECT_EQ(seen.all().size(), 1u);
}

}  // namespace
}  // namespace nuvak
