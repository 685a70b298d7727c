#include "app/entry.hpp"

#include <gtest/gtest.h>

#include "app/startup.hpp"
#include "support/invoke_process.hpp"

namespace nuvak {
namespace {

using testing::ChildProcess;
using testing::ScratchDir;

TEST(Entry, SmokeArgumentScan) {
    struct Case {
        std::vector<std::string> args;  // after the program path
        bool smoke;
    };
    const std::vector<Case> cases = {
        {{"--smoke"}, true},         {{"-x", "--smoke"}, true},
        {{"--smoke", "-x"}, true},   {{"--smoke=1"}, false},
        {{"--SMOKE"}, false},        {{"--smoke "}, false},
        {{"-smoke"}, false},         {{"\xff\xfe", "\x80--smoke"}, false},
        {{"\xff", "--smoke"}, true}, {{}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> all{"/usr/bin/nuvak"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(wants_smoke_test(static_cast<int>(all.size()), argv.data()), c.smoke)
            << ::testing::PrintToString(c.args);
    }
    std::string program = "--smoke";  // the program path is scanned too
    char* only[] = {program.data(), nullptr};
    EXPECT_TRUE(wants_smoke_test(1, only));
}

TEST(Entry, StartLineText) {
    EXPECT_EQ(startup_line(false), "nuvak startup — version=0.8.3 previous_crash=false");
    EXPECT_EQ(startup_line(true), "nuvak startup — version=0.8.3 previous_crash=true");
}

TEST(Entry, SmokeRunsNothingOfTheStartUp) {
    ScratchDir home;
    ChildProcess app(
        {NUVAK_APP_PATH, {"-x", "--smoke"}, home.path(), {}, {}, home / "stderr", false});
    // The self-test runs the engine from the build's staged resources.
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_NE(app.stderr_text().find("[smoke] PASS"), std::string::npos) << app.stderr_text();
    EXPECT_FALSE(std::filesystem::exists(home / ".local/state/nuvak"));
}

// The application asks for a clean exit on SIGTERM, SIGINT and SIGHUP: status 0, marker gone.
TEST(Entry, ExitSignalsEndTheApplicationCleanly) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ScratchDir home;
        ChildProcess app({NUVAK_APP_PATH, {}, home.path(), {}, {}, home / "stderr", false});
        auto log = home / ".local/state/nuvak/logs/nuvak.log";
        // The shell logs that it waits only once its signal handling is in place.
        for (int i = 0; i < 4000 && ScratchDir::read(log).find("bekleniyor") == std::string::npos;
             ++i)
            ::poll(nullptr, 0, 5);
        ASSERT_TRUE(std::filesystem::exists(home / ".local/state/nuvak/logs/.running")) << sig;
        app.signal(sig);
        EXPECT_EQ(app.wait_exit(), 0) << sig;
        EXPECT_FALSE(std::filesystem::exists(home / ".local/state/nuvak/logs/.running")) << sig;
    }
}

}  // namespace
}  // namespace nuvak
