// End-to-end: the alarm commands through the headless runner, on real rule files per storage user.
#include <gtest/gtest.h>

#include "support/invoke_home.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::InvokeHome;
using testing::ScratchDir;

using InvokeAlarms = InvokeHome;

json ok(testing::InvokeProcess& app, const std::string& cmd, const json& args = json::object()) {
    auto a = app.call(cmd, args);
    EXPECT_TRUE(a["ok"].get<bool>()) << cmd << ": " << a.dump();
    return a.contains("value") ? a["value"] : json();
}

json rules_of(const std::string& id, const std::string& name) {
    return {{"rules",
             json::array(
                 {{{"id", id},
                   {"name", name},
                   {"periodicIntervalSec", 0.1},
                   {"conditions",
                    json::array({{{"type", "accumulation"}, {"op", "gte"}, {"value", 1}}})}}})}};
}

TEST_F(InvokeAlarms, RulesAreSavedAndReadBackPerUser) {
    const fs::path data = app_dir() / "data";
    // Rules of no user, read at start-up.
    testing::write_bytes(data / "alarm-rules.json", R"({"rules":[{"id":"root","name":"Kök"}]})");
    {
        auto app = start();
        EXPECT_EQ(ok(app, "alarm_get_rules")["rules"][0]["id"], "root");
        EXPECT_EQ(ok(app, "alarm_get_state"), json::parse(R"({"active":[],"snoozed":[]})"));

        ok(app, "set_current_user", {{"userId", "dr-a"}});
        EXPECT_EQ(ok(app, "alarm_get_rules"), json::parse(R"({"rules":[]})"));
        EXPECT_EQ(ok(app, "alarm_set_rules", {{"rules", rules_of("a", "Nöbet A")}}), nullptr);
        ok(app, "set_current_user", {{"userId", "dr-b"}});
        EXPECT_EQ(ok(app, "alarm_set_rules", {{"rules", rules_of("b", "Nöbet B")}}), nullptr);
        ok(app, "set_current_user", {{"userId", "dr-a"}});
        auto a = ok(app, "alarm_get_rules");
        EXPECT_EQ(a["rules"][0]["name"], "Nöbet A");
        EXPECT_EQ(a["rules"][0]["playMode"], "once");

        // A document the strict reader refuses fails in the argument reading and writes nothing.
        auto bad = app.call(
            "alarm_set_rules",
            {{"rules", {{"rules", json::array({{{"id", "x"}, {"name", "y"}, {"volume", 300}}})}}}});
        EXPECT_EQ(bad["ok"], false);
        EXPECT_TRUE(
            bad["error"].get<std::string>().starts_with("invalid args `rules` for command "
                                                        "`alarm_set_rules`: "))
            << bad;
        app.close_input();
        EXPECT_EQ(app.wait_exit(), 0);
    }
    // The files, in their written form.
    const std::string a_text = ScratchDir::read(data / "users/dr-a/alarm-rules.json");
    EXPECT_NE(a_text.find("\"name\": \"Nöbet A\""), std::string::npos) << a_text;
    EXPECT_NE(a_text.find("\"periodicIntervalSec\": 0.1,"), std::string::npos) << a_text;
    EXPECT_NE(ScratchDir::read(data / "users/dr-b/alarm-rules.json").find("Nöbet B"),
              std::string::npos);
    EXPECT_EQ(ScratchDir::read(data / "alarm-rules.json"),
              R"({"rules":[{"id":"root","name":"Kök"}]})");  // never rewritten by a load

    // A damaged file of a user reads as no rules and is left for the next save to replace.
    testing::write_bytes(data / "users/dr-b/alarm-rules.json", R"({"rules":[{"id":"b"}]})");
    auto app = start();
    ok(app, "set_current_user", {{"userId", "dr-b"}});
    EXPECT_EQ(ok(app, "alarm_get_rules"), json::parse(R"({"rules":[]})"));
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(ScratchDir::read(data / "users/dr-b/alarm-rules.json"), R"({"rules":[{"id":"b"}]})");
    EXPECT_EQ(log_count("[alarms] kural dosyası geçersiz"), 1);
}

}  // namespace
}  // namespace nuvak
