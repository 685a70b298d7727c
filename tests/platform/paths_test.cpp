/*
 * Checks where the application keeps its data: app_data_dir picks a base from XDG_DATA_HOME, HOME
 * or an injected account lookup, and the credentials directory lies beneath it. Each case sets or
 * clears both variables through its own ScopedEnv.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include "services/keys/master_key.hpp"
#include "support/temp_home.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

TEST(Paths, ApplicationFolder) {
    auto no_account = []() -> std::optional<fs::path> { return std::nullopt; };
    auto account = []() -> std::optional<fs::path> { return fs::path("/accounts/ayse"); };
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> xdg_data;
        platform::HomeLookup lookup;
        fs::path expected;
    };
    // An absolute XDG_DATA_HOME wins, while an empty or relative one is ignored. An empty or unset
    // HOME falls to the lookup. With no base at all, the result is the relative '.config/nuvak'.
    std::vector<Case> cases = {
        {"/home/u", std::nullopt, no_account, "/home/u/.local/share/nuvak"},
        {"/home/u", "", no_account, "/home/u/.local/share/nuvak"},
        {"/home/u", "/data/xdg", no_account, "/data/xdg/nuvak"},
        {"/home/u", "relative/xdg", no_account, "/home/u/.local/share/nuvak"},
        {"", std::nullopt, account, "/accounts/ayse/.local/share/nuvak"},
        {std::nullopt, std::nullopt, account, "/accounts/ayse/.local/share/nuvak"},
        {"", std::nullopt, no_account, ".config/nuvak"},
        {std::nullopt, std::nullopt, no_account, ".config/nuvak"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("HOME", c.home);
        env.set("XDG_DATA_HOME", c.xdg_data);
        EXPECT_EQ(platform::app_data_dir(c.lookup), c.expected)
            << c.home.value_or("<unset>") << " " << c.xdg_data.value_or("<unset>");
    }
}

TEST(Paths, HomeAndCredentialsFolder) {
    ScopedEnv env;
    env.set("HOME", "/home/u");
    env.set("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(platform::home_dir(), fs::path("/home/u"));
    EXPECT_EQ(crypto::credentials_dir(), fs::path("/home/u/.local/share/nuvak/credentials"));
    // An empty HOME counts as absent, so home_dir falls back to the account database.
    env.set("HOME", "");
    // The real account database knows the test user.
    EXPECT_EQ(platform::home_dir(), platform::account_home_dir());
}

}  // namespace
}  // namespace nuvak
