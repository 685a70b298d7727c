/*
 * Runs the config_get and config_set commands through a CommandRegistry and a TestApp, with a
 * TempHome so that the settings file sits in a private home. SetUp registers the config commands
 * and loads the config state before any call. Tests that rewrite the file on disk load the state
 * again so the commands see the new contents. Answers are compared as compact JSON dumps, so both
 * the values and the order of their members are checked.
 */
#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "services/settings/config.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

using testing::read_bytes;
using testing::TempHome;
using testing::write_bytes;

struct ConfigCommands : ::testing::Test {
    TempHome home;
    testing::TestApp app;
    CommandRegistry registry;

    void SetUp() override {
        register_config_commands(registry);
        // The commands read and write app.state_.config, so it must be loaded before the first
        // call.
        app.state_.config = load_config_at_startup();
    }
    testing::TestApp::Answer call(std::string name, json args) {
        return app.call(registry, std::move(name), std::move(args));
    }
};

TEST_F(ConfigCommands, GetAnswersSectionsWithSortedKeys) {
    struct Case {
        std::string key;
        std::string answer;  // compact JSON text, member order included
    };
    // Keys are case sensitive: "Hbys" and the empty key both answer null, and the call still
    // succeeds. The expected texts show each section's members in sorted order.
    std::vector<Case> cases = {
        {"hbys", R"({"url":")" + std::string(kDefaultHbysUrl) + R"("})"},
        {"Hbys", "null"},
        {"automations", "{}"},
        {"cloud", R"({"apiUrl":")" + std::string(kDefaultApiUrl) +
                      R"(","knownEmails":[],"refreshIntervalSec":86400})"},
        {"general", R"({"closeToTray":true,"language":"tr","startMinimized":false})"},
        {"", "null"},
    };
    for (const auto& c : cases) {
        auto a = call("config_get", {{"key", c.key}});
        EXPECT_TRUE(a.ok) << c.key;
        EXPECT_EQ(a.value.dump(), c.answer) << c.key;
    }
}

TEST_F(ConfigCommands, GetBlanksTheStoredPassword) {
    // Starts from the text written for the default config and adds a legacy password under email.
    // The config is then loaded again so the state holds it.
    auto file = ordered_json::parse(write_config_text(default_config()));
    file["email"]["username"] = "dr";
    file["email"]["password"] = "legacy";
    write_bytes(config_path(), file.dump(2));
    app.state_.config = load_config_at_startup();
    auto a = call("config_get", {{"key", "email"}});
    ASSERT_TRUE(a.ok);
    // The password comes back blank while the username next to it is kept.
    EXPECT_EQ(a.value["password"], "");
    EXPECT_EQ(a.value["username"], "dr");
}

TEST_F(ConfigCommands, SetThenGet) {
    // The members are sent as b then a. The next get answers them sorted as a then b.
    auto set = call("config_set", {{"key", "automations"}, {"value", {{"b", 1}, {"a", 2}}}});
    ASSERT_TRUE(set.ok) << set.value;
    EXPECT_EQ(set.value, nullptr);
    EXPECT_EQ(call("config_get", {{"key", "automations"}}).value.dump(), R"({"a":2,"b":1})");
    std::string file = read_bytes(config_path());
    // The file is written with two-space indentation, and the automations section ends it.
    EXPECT_TRUE(file.ends_with("  \"automations\": {\n    \"a\": 2,\n    \"b\": 1\n  }\n}"))
        << file;

    // A partial cloud value is accepted. The next get shows knownEmails and refreshIntervalSec
    // filled with their defaults.
    ASSERT_TRUE(call("config_set", {{"key", "cloud"}, {"value", {{"apiUrl", "https://a"}}}}).ok);
    EXPECT_EQ(call("config_get", {{"key", "cloud"}}).value.dump(),
              R"({"apiUrl":"https://a","knownEmails":[],"refreshIntervalSec":86400})");
}

TEST_F(ConfigCommands, SetRejections) {
    struct Case {
        json args;
        std::string text;
    };
    // The first three texts come from reading the value into the section. The last comes from the
    // dispatcher, because the value argument is absent.
    std::vector<Case> cases = {
        {{{"key", "general"}, {"value", {{"language", "en"}}}}, "missing field `startMinimized`"},
        {{{"key", "automations"}, {"value", nullptr}}, "invalid type: null, expected a map"},
        {{{"key", "hbys"}, {"value", {{"url", 5}}}},
         "invalid type: integer `5`, expected a string"},
        {{{"key", "general"}},
         "invalid args `value` for command `config_set`: command config_set missing required key "
         "value"},
    };
    for (const auto& c : cases) {
        auto a = call("config_set", c.args);
        EXPECT_FALSE(a.ok) << c.args;
        EXPECT_EQ(a.value, c.text) << c.args;
    }
    // No set succeeded in this test, so the file was never created.
    EXPECT_FALSE(std::filesystem::exists(config_path())) << "a rejected change writes nothing";
}

TEST_F(ConfigCommands, SetWhenTheFolderCannotBeWritten) {
    // The application folder's parent is a file, so nothing can be made below it.
    std::filesystem::create_directories(home.root() / ".local");
    // Putting a file at .local/share makes creating the application folder fail with ENOTDIR.
    write_bytes(home.root() / ".local" / "share", "not a folder");
    app.state_.config = load_config_at_startup();
    auto a = call("config_set", {{"key", "hbys"}, {"value", {{"url", "http://new/"}}}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Not a directory (os error 20)");
    // The new value still reaches the in-memory config even though writing the file failed.
    EXPECT_EQ(call("config_get", {{"key", "hbys"}}).value, (json{{"url", "http://new/"}}));
}

}  // namespace
}  // namespace nuvak
