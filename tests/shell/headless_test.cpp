// The headless shell driven by Chromium: testing/headless/bridge.test.mjs loads the embedded page
// from nuvak-headless and checks the bridge, the policy and the windows; this test runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace nuvak {
namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome run_shell_command(const std::string& command) {
    Outcome out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.output.append(buffer.data(), n);
    int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(HeadlessShell, BrowserPageReachesTheRealDispatcher) {
    const std::string script = std::string(NUVAK_SOURCE_DIR) + "/testing/headless/bridge.test.mjs";
    auto r = run_shell_command("node --no-warnings --experimental-websocket '" + script + "' '" +
                               NUVAK_HEADLESS_PATH + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(", 0 failed"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace nuvak
