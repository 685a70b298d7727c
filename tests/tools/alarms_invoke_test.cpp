// End-to-end: the alarm commands through the headless runner, on real rule files per storage user.
#include <gtest/gtest.h>

#include "support/fake_hbys.hpp"
#include "support/invoke_home.hpp"
#include "util/time.hpp"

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

// A consultation request the hospital system offers reaches the store through the engine, and the
// next tick of the alarm loop rings for it; a snooze holds while the loop goes on, and the alarm
// comes back only once the snooze has ended.
TEST_F(InvokeAlarms, AConsultationFromTheHospitalSystemRingsAndASnoozeHoldsUntilItsEnd) {
    testing::FakeHbys hbys;
    hbys.control("/_control/configure",
                 json{{"users", {{{"username", "dr1"}, {"password", "pw"}}}}});
    hbys.control("/_control/consultations", json{{"birimId", 101},
                                                 {"consultations",
                                                  {{{"id", "K-1"},
                                                    {"receivedAt", "2026-01-01T08:00:00Z"},
                                                    {"department", "Dahiliye"},
                                                    {"patientRef", "P-1"},
                                                    {"priority", "urgent"},
                                                    {"status", "pending"},
                                                    {"requestingDept", "Acil"},
                                                    {"requestingBranch", "Acil Tıp"},
                                                    {"patientAge", 61},
                                                    {"triage", ""},
                                                    {"istemSebebi", "Göğüs ağrısı"}}}}});

    auto app = start();
    ok(app, "set_current_user", {{"userId", "dr-a"}});
    ok(app, "alarm_set_rules", {{"rules", rules_of("k", "Konsültasyon")}});
    ok(app, "config_set", {{"key", "hbys"}, {"value", {{"url", hbys.url()}}}});
    app.wait_event("sidecar:engine_ready");
    EXPECT_EQ(ok(app, "auth_attach",
                 {{"accountId", "manual-session"},
                  {"silentLogin", {{"username", "dr1"}, {"password", "pw"}}}})["success"],
              true);
    EXPECT_EQ(
        ok(app, "consultation_fetch_now", {{"accountId", "manual-session"}, {"birimId", 101}}), 1);

    // The next state the loop reports with a rule ringing (states without one may come first).
    auto next_ringing = [&app](std::chrono::seconds limit) {
        for (;;) {
            auto state = app.wait_event("alarm:state", limit);
            if (!state["active"].empty()) return state;
        }
    };
    auto fired = next_ringing(std::chrono::seconds(10));
    ASSERT_EQ(fired["active"].size(), 1u) << fired;
    EXPECT_EQ(fired["active"][0]["ruleId"], "k");
    EXPECT_EQ(fired["active"][0]["consultationIds"], json::array({"K-1"}));

    auto snoozed = ok(app, "alarm_snooze", {{"ruleId", "k"}, {"minutes", 1}});
    ASSERT_EQ(snoozed["snoozed"].size(), 1u) << snoozed;
    EXPECT_TRUE(snoozed["active"].empty());
    const auto until =
        util::parse_rfc3339(snoozed["snoozed"][0]["snoozeUntil"].get<std::string>()).value();

    // The loop keeps ticking every 2 s; the next change it reports is the end of the snooze.
    auto back = next_ringing(std::chrono::seconds(90));
    EXPECT_GE(std::chrono::system_clock::now(), until);
    ASSERT_EQ(back["active"].size(), 1u) << back;
    EXPECT_EQ(back["active"][0]["ruleId"], "k");
    EXPECT_TRUE(back["snoozed"].empty());
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace nuvak
