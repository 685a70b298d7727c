#include "commands/frontend_log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/utf8.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

using Line = std::tuple<std::string, std::string, std::string>;

std::vector<Line> run_batch(const std::vector<FrontendLogEntry>& entries,
                            std::string_view label = "main") {
    std::vector<Line> lines;
    auto r = frontend_log_batch(
        entries, label, [&](std::string_view l, std::string_view t, std::string_view m) {
            lines.emplace_back(std::string(l), std::string(t), std::string(m));
        });
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(*r, json(nullptr));
    return lines;
}

TEST(FrontendLogEntry, Reader) {
    struct Case {
        json in;
        std::string error;  // empty: accepted as level "warn", scope "ipc", message "x"
    };
    std::vector<Case> cases = {
        {{{"level", "warn"}, {"scope", "ipc"}, {"message", "x"}}, ""},
        {{{"level", "warn"}, {"scope", "ipc"}, {"message", "x"}, {"extra", 5}}, ""},
        {json::array({"warn", "ipc", "x"}), ""},
        {{{"level", "warn"}, {"message", "x"}}, "missing field `scope`"},
        {{{"level", "warn"}, {"scope", 5}, {"message", "x"}},
         "invalid type: integer `5`, expected a string"},
        {{{"level", nullptr}, {"scope", "ipc"}, {"message", "x"}},
         "invalid type: null, expected a string"},
        {json::array({"warn", "ipc"}),
         "invalid length 2, expected struct FrontendLogEntry with 3 elements"},
        {json::array({"warn", "ipc", "x", "y"}),
         "invalid length 4, expected struct FrontendLogEntry with 3 elements"},
        {json::array({"warn", "ipc", true}), "invalid type: boolean `true`, expected a string"},
        {"warn ipc x", "invalid type: string \"warn ipc x\", expected struct FrontendLogEntry"},
        {nullptr, "invalid type: null, expected struct FrontendLogEntry"},
    };
    for (const auto& c : cases) {
        auto e = FrontendLogEntry::from_json(c.in);
        if (c.error.empty()) {
            ASSERT_TRUE(e) << c.in.dump() << ": " << e.error();
            EXPECT_EQ(std::tie(e->level, e->scope, e->message),
                      std::make_tuple("warn", "ipc", "x"));
        } else {
            ASSERT_FALSE(e) << c.in.dump();
            EXPECT_EQ(e.error(), c.error) << c.in.dump();
        }
    }
}

TEST(FrontendLogBatch, LevelsScopesAndMessages) {
    struct Case {
        FrontendLogEntry in;
        Line out;
    };
    const std::string sixty(60, 'a');
    std::vector<Case> cases = {
        {{"warn", "ipc", "x"}, {"WARN", "ui:ipc", "[main] x"}},
        {{"error", "nav", "y"}, {"ERROR", "ui:nav", "[main] y"}},
        {{"info", "logger", "z"}, {"INFO", "ui:logger", "[main] z"}},
        {{"Error", "a", ""}, {"INFO", "ui:a", "[main] "}},
        {{"", "a", ""}, {"INFO", "ui:a", "[main] "}},
        {{"warning", "a", ""}, {"INFO", "ui:a", "[main] "}},
        {{"debug", "a b:c/d", "m"}, {"INFO", "ui:abcd", "[main] m"}},
        {{"info", " :/ ", "m"}, {"INFO", "ui:ui", "[main] m"}},
        {{"info", "", "m"}, {"INFO", "ui:ui", "[main] m"}},
        {{"info", sixty, "m"}, {"INFO", "ui:" + sixty.substr(0, 48), "[main] m"}},
        {{"info", "şİ-ğ.Ü_1\t٣\n\u2163", "m"}, {"INFO", "ui:şİ-ğ.Ü_1٣\u2163", "[main] m"}},
        {{"info", std::string(47, 'a') + "şx", "m"},
         {"INFO", "ui:" + std::string(47, 'a') + "ş", "[main] m"}},
        // an identity number as scope does not reach the target text
        {{"info", "p12345678901", "m"}, {"INFO", "ui:pREDACTED-TC", "[main] m"}},
        {{"info", "TC38472910562", "m"}, {"INFO", "ui:TCREDACTED-TC", "[main] m"}},
        {{"info", "12345678901", "m"}, {"INFO", "ui:REDACTED-TC", "[main] m"}},
        // ... nor one that only the removal of its separators joins
        {{"info", "1 2 3 4 5 6 7 8 9 0 1", "m"}, {"INFO", "ui:REDACTED-TC", "[main] m"}},
        {{"info", "tc:1234/5678/901", "m"}, {"INFO", "ui:tcREDACTED-TC", "[main] m"}},
        {{"info", "1 2 3 4 5", "m"}, {"INFO", "ui:REDACTED-ID", "[main] m"}},
        {{"info", "a 12345", "m"}, {"INFO", "ui:aREDACTED-ID", "[main] m"}},
        // Line breaks stay inside the one record, whatever the page writes after them.
        {{"info", "a", "line1\nline2\r\n"}, {"INFO", "ui:a", "[main] line1\\nline2\\r\\n"}},
        {{"warn", "a", "x\n[ERROR] [rust:services::crypto] master key değişti"},
         {"WARN", "ui:a", "[main] x\\n[ERROR] [rust:services::crypto] master key değişti"}},
        {{"info", "a", "a\vb\fc\u0085d\u2028e\u2029f\tg"},
         {"INFO", "ui:a", "[main] a\\vb\\fc\\u0085d\\u2028e\\u2029f\tg"}},
    };
    std::vector<FrontendLogEntry> entries;
    std::vector<Line> expected;
    for (const auto& c : cases) {
        entries.push_back(c.in);
        expected.push_back(c.out);
    }
    EXPECT_EQ(run_batch(entries), expected);
}

TEST(FrontendLogBatch, MessageCutAtCodePoints) {
    std::string message;
    for (int i = 0; i < 2500; ++i) message += i % 3 == 0 ? "ş" : i % 3 == 1 ? "😀" : "a";
    auto lines = run_batch({{"info", "a", message}});
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(std::get<2>(lines[0]).starts_with("[main] "));
    const auto cut = std::get<2>(lines[0]).substr(7);
    EXPECT_EQ(util::char_count(cut), kMaxMessageChars);
    EXPECT_TRUE(message.starts_with(cut));

    auto exact = run_batch({{"info", "a", std::string(2000, 'x')}});
    EXPECT_EQ(std::get<2>(exact[0]).size(), 2000u + 7);
}

TEST(FrontendLogBatch, OnlyTheFirst200) {
    std::vector<FrontendLogEntry> entries;
    for (int i = 0; i < 250; ++i) entries.push_back({"info", "s", "m" + std::to_string(i)});
    auto lines = run_batch(entries);
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(std::get<2>(lines.front()), "[main] m0");
    EXPECT_EQ(std::get<2>(lines.back()), "[main] m199");
    EXPECT_TRUE(run_batch({}).empty());
}

// Whole calls, from the call text to the log file, in a child process with its own log folder.
const bool kCallsChild = testing::run_if_child("frontend_calls", [] {
    CommandRegistry registry;
    register_frontend_log_commands(registry);
    testing::TestApp app;
    auto bodies = json::parse(std::getenv("NUVAK_TEST_BODIES"));
    for (const auto& body : bodies) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<json> answer;
        Responder responder([&](bool ok, const json& v) {
            std::lock_guard l(m);
            answer = json{{"ok", ok}, {"value", v}};
            cv.notify_all();
        });
        Dispatcher(app, registry)
            .invoke_handler(
                Call::from_text("frontend_log_batch", body.get<std::string>(), "main", responder));
        std::unique_lock l(m);
        cv.wait(l, [&] { return answer.has_value(); });
        std::printf("%s\n", answer->dump().c_str());
    }
});

TEST(FrontendLogBatch, CallsThroughTheDispatcher) {
    std::string big = R"({"entries":[)";
    for (int i = 0; i < 250; ++i) big += fmt::format(R"({}["info","bulk","n{}"])", i ? "," : "", i);
    big += "]}";
    struct Case {
        std::string body;
        json answer;
        std::vector<std::string> lines;  // file lines after the time stamp
    };
    const std::string prefix = "invalid args `entries` for command `frontend_log_batch`: ";
    std::vector<Case> cases = {
        {R"({"entries":[["warn","ipc","x"]]})",
         {{"ok", true}, {"value", nullptr}},
         {"[WARN] [ui:ipc] [main] x"}},
        {R"({"entries":[{"level":"error","scope":"nav","message":"password=abc a@b.co","t":1}]})",
         {{"ok", true}, {"value", nullptr}},
         {"[ERROR] [ui:nav] [main] password=[REDACTED-SECRET] [REDACTED-EMAIL]"}},
        {R"({"entries":[["warn","1 2 3 4 5 6 7 8 9 0 1","password Gizli123 pass=Gizli123"]]})",
         {{"ok", true}, {"value", nullptr}},
         {"[WARN] [ui:REDACTED-TC] [main] password [REDACTED-SECRET] pass=[REDACTED-SECRET]"}},
        // a page's line break neither starts a record of its own nor hides a secret
        {R"({"entries":[["error","nav","x\n[ERROR] [rust:services::crypto] master key değişti\npassword=Gizli123"]]})",
         {{"ok", true}, {"value", nullptr}},
         {"[ERROR] [ui:nav] [main] x\\n[ERROR] [rust:services::crypto] master key "
          "değişti\\npassword=[REDACTED-SECRET]"}},
        {R"({"entries":[]})", {{"ok", true}, {"value", nullptr}}, {}},
        // one bad entry: nothing of the batch is written
        {R"({"entries":[["warn","ipc","x"],["warn","ipc"]]})",
         {{"ok", false},
          {"value", prefix + "invalid length 2, expected struct FrontendLogEntry with 3 elements"}},
         {}},
        {R"({"entries":[["warn","ipc","x"],{"level":"a","level":"b","scope":"s","message":"m"}]})",
         {{"ok", false}, {"value", prefix + "duplicate field `level`"}},
         {}},
        // a message cut inside a surrogate pair by the sender: answered, not dropped
        {R"({"entries":[["warn","ipc","broken \ud83d"]]})", {{"ok", false}}, {}},
        {R"({"entries":)", {{"ok", false}}, {}},
        {big, {{"ok", true}, {"value", nullptr}}, {}},
    };
    json bodies = json::array();
    for (const auto& c : cases) bodies.push_back(c.body);
    testing::TempDir home;
    auto child =
        testing::run_child("frontend_calls", {{"HOME", home.path().string()},
                                              {"XDG_STATE_HOME", (home / "state").string()},
                                              {"NUVAK_LOG_DEBUG", std::nullopt},
                                              {"NUVAK_TEST_BODIES", bodies.dump()}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(child.err, "");  // interface lines are never echoed

    std::vector<json> answers;
    std::istringstream out(child.out);
    for (std::string l; std::getline(out, l);) answers.push_back(json::parse(l));
    ASSERT_EQ(answers.size(), cases.size());

    std::vector<std::string> expected_lines;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(answers[i]["ok"], c.answer["ok"]) << c.body.substr(0, 80);
        if (c.answer.contains("value"))
            EXPECT_EQ(answers[i]["value"], c.answer["value"]) << c.body;
        else
            EXPECT_TRUE(answers[i]["value"].get<std::string>().starts_with(prefix)) << answers[i];
        expected_lines.insert(expected_lines.end(), c.lines.begin(), c.lines.end());
    }
    for (int i = 0; i < 200; ++i)
        expected_lines.push_back(fmt::format("[INFO] [ui:bulk] [main] n{}", i));

    std::vector<std::string> lines;
    std::ifstream in(home / "state/nuvak/logs/nuvak.log");
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z (.*)$)");
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, stamp)) << l;
        lines.push_back(m[1]);
    }
    EXPECT_EQ(lines, expected_lines);
}

}  // namespace
}  // namespace nuvak
