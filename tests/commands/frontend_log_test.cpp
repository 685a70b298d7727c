/*
 * Checks how interface log entries travel to the log. FrontendLogEntry::from_json reads one entry
 * from an object or a three-element array. frontend_log_batch turns entries into level, target and
 * message lines under a budget kept per window label. A frontend_log_batch call through the
 * dispatcher lands in the log file. Direct tests catch lines with a sink lambda. The budget and
 * dispatcher tests run in child processes whose HOME and XDG_STATE_HOME point to a temp folder,
 * and the parent reads state/nuvak/logs/nuvak.log back. The caller passes the clock value, so the
 * tests choose the minute.
 */
#include "commands/frontend_log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "commands/commands.hpp"
#include "core/dispatcher.hpp"
#include "core/log.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/utf8.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

using Line = std::tuple<std::string, std::string, std::string>;

// Each run gets a new budget and the current time, so no earlier spending limits it. The sink
// copies the views into strings, and the batch must answer null.
std::vector<Line> run_batch(const std::vector<FrontendLogEntry>& entries,
                            std::string_view label = "main") {
    std::vector<Line> lines;
    FrontendLogBudget budget;
    auto r = frontend_log_batch(
        entries, label,
        [&](std::string_view l, std::string_view t, std::string_view m) {
            lines.emplace_back(std::string(l), std::string(t), std::string(m));
        },
        budget, FrontendLogBudget::Clock::now());
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(*r, json(nullptr));
    return lines;
}

TEST(FrontendLogEntry, Reader) {
    struct Case {
        json in;
        std::string error;  // empty: accepted as level "warn", scope "ipc", message "x"
    };
    // Fields beyond the three are ignored. The array form needs exactly three strings, in level,
    // scope, message order. Error texts are compared whole, so this table fixes their wording.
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

// Scope digits are matched after separators are removed. "1 2 3 4 5 6 7 8 9 0 1" joins to eleven
// digits and becomes REDACTED-TC, while "1 2 3 4 5" joins to five and becomes REDACTED-ID. Letters
// before a run, such as the p in p12345678901 or the tc in tc:1234/5678/901, stay.
TEST(FrontendLogBatch, LevelsScopesAndMessages) {
    struct Case {
        FrontendLogEntry in;
        Line out;
    };
    // A scope keeps at most 48 code points, so sixty a's come out as 48.
    const std::string sixty(60, 'a');
    // Only the exact lowercase levels warn, error and info keep their level; every other level
    // becomes INFO. Spaces, colons, slashes, tabs and line breaks are removed from the scope,
    // while hyphen, dot, underscore and letters or digits of any script stay. A scope left empty
    // becomes ui. The case of 47 a's plus ş plus x shows that the limit counts code points: the
    // two-byte ş is kept whole and x is cut.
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
         {"INFO", "ui:a", "[main] a\\vb\\fc\\u0085d\\u2028e\\u2029f\\tg"}},
        // Controls and bidi overrides show as written: they neither move the terminal's cursor
        // nor reorder the line.
        {{"warn", "a",
          "\x1b[2K\x1b[1G[ERROR] sahte\b\x7f\xc2\x9b\xe2\x80\xae"
          "ters\xe2\x81\xa6"},
         {"WARN", "ui:a",
          "[main] \\u001b[2K\\u001b[1G[ERROR] sahte\\u0008\\u007f\\u009b\\u202eters\\u2066"}},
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
    // The repeating ş, emoji, a pattern mixes two-, four- and one-byte characters over 2,500 code
    // points, so a cut made by bytes would split a character.
    for (int i = 0; i < 2500; ++i) message += i % 3 == 0 ? "ş" : i % 3 == 1 ? "😀" : "a";
    auto lines = run_batch({{"info", "a", message}});
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(std::get<2>(lines[0]).starts_with("[main] "));
    const auto cut = std::get<2>(lines[0]).substr(7);
    // Exactly the limit: cutting at it keeps the whole, one code point less does not.
    EXPECT_EQ(util::truncate_chars(cut, kMaxMessageChars), cut);
    EXPECT_NE(util::truncate_chars(cut, kMaxMessageChars - 1), cut);
    // The kept text is a plain prefix of the input, with no marker added.
    EXPECT_TRUE(message.starts_with(cut));

    // Two thousand ASCII characters pass whole, making 2,007 bytes with the seven-byte prefix, so
    // the limit is at least 2,000 code points.
    auto exact = run_batch({{"info", "a", std::string(2000, 'x')}});
    EXPECT_EQ(std::get<2>(exact[0]).size(), 2000u + 7);
}

TEST(FrontendLogBatch, OnlyTheFirst200AndOneLineCountsTheRest) {
    std::vector<FrontendLogEntry> entries;
    for (int i = 0; i < 250; ++i) entries.push_back({"info", "s", "m" + std::to_string(i)});
    auto lines = run_batch(entries);
    ASSERT_EQ(lines.size(), 201u);
    EXPECT_EQ(std::get<2>(lines.front()), "[main] m0");
    EXPECT_EQ(std::get<2>(lines[199]), "[main] m199");
    // The 201st line is a WARN under ui:log, with the same label prefix, carrying the 50 entries
    // left out and the limits. Its text is compared exactly.
    EXPECT_EQ(lines.back(), Line("WARN", "ui:log",
                                 "[main] arayüz kaydı sınırı aşıldı: 50 kayıt yazılmadı (pencere "
                                 "başına dakikada 400 kayıt, 256 KiB)"));
    // An empty batch writes nothing, not even a count line.
    EXPECT_TRUE(run_batch({}).empty());
}

// Calls of several windows within a minute and after it, written to the log file by a child with
// its own log folder; the clock is the test's.
const bool kBudgetChild = testing::run_if_child("frontend_budget", [] {
    // One budget is shared by every call in this child, and each call is stamped t0 plus its own
    // offset, so the test sets minute boundaries instead of waiting for them.
    FrontendLogBudget budget;
    // The report's 1,000 calls land at call/20 seconds, from 0 to 49, all in the first minute. The
    // first two calls fill its 400 lines. The third loses its 200, and the first count says so.
    // The other 997 calls lose 199,400 with no further count line that minute.
    const auto t0 = FrontendLogBudget::Clock::now();
    // With chars of 0, each message is the tag, its index and a space, so the report's lines can
    // be told apart later; otherwise each message is chars x's. Lines go to the real log through
    // write_log_line.
    auto batch = [&](std::string_view label, int count, std::size_t chars, std::string_view tag,
                     std::chrono::seconds at) {
        std::vector<FrontendLogEntry> entries;
        for (int i = 0; i < count; ++i)
            entries.push_back(
                {"info", "burst", chars ? std::string(chars, 'x') : fmt::format("{}{} ", tag, i)});
        (void)frontend_log_batch(entries, label, nuvak::log::write_log_line, budget, t0 + at);
    };
    using std::chrono::seconds;
    // A report page that writes without end: 1,000 full calls within one minute.
    for (int call = 0; call < 1000; ++call) batch("report-r1", 200, 0, "r", seconds(call / 20));
    // Another window in the same minute keeps its own budget; messages of 2,000 characters
    // spend its bytes first.
    batch("main", 5, 0, "m", seconds(50));
    // At 51 seconds, the capture window's 256 KiB lets 131 of the 2,000-byte messages through, and
    // the other 69 are counted in the same call.
    batch("capture-c1", 200, 2000, "c", seconds(51));
    // The next minute: what the report dropped after its first count is said once, with the
    // window's next call.
    batch("report-r1", 1, 0, "son", seconds(61));
    // Both next-minute calls are written under the fresh minute's budget, son0 first and sonra
    // second.
    batch("report-r1", 1, 0, "sonra", seconds(62));
});

TEST(FrontendLogBatch, EachWindowIsBoundedPerMinuteAndWhatIsDroppedIsCounted) {
    testing::TempDir home;
    // HOME and XDG_STATE_HOME send the child's log into the temp folder. NUVAK_LOG_DEBUG is passed
    // as nullopt, so the child runs without it.
    auto child =
        testing::run_child("frontend_budget", {{"HOME", home.path().string()},
                                               {"XDG_STATE_HOME", (home / "state").string()},
                                               {"NUVAK_LOG_DEBUG", std::nullopt}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    std::map<std::string, std::size_t> written;  // by window
    std::vector<std::string> counts;
    std::ifstream in(home / "state/nuvak/logs/nuvak.log");
    // Every file line must be either an INFO ui:burst entry, whose window label is captured, or a
    // WARN ui:log count line; any other line fails the test.
    static const std::regex entry(R"(^\S+ \[INFO\] \[ui:burst\] \[([a-z0-9-]+)\] .*$)");
    static const std::regex count(R"(^\S+ \[WARN\] \[ui:log\] (.*)$)");
    std::vector<std::string> report_tail;
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, entry)) {
            ++written[m[1]];
            // 14 is the length of "] [report-r1] ", so the five characters taken are the start of
            // the message, for example son0 followed by a space.
            if (m[1] == "report-r1")
                report_tail.push_back(l.substr(l.find("] [report-r1] ") + 14, 5));
        } else if (std::regex_match(l, m, count)) {
            counts.push_back(m[1]);
        } else {
            ADD_FAILURE() << l;
        }
    }
    EXPECT_EQ(written["report-r1"], kWindowLines + 2);
    EXPECT_EQ(written["main"], 5u);
    // 131 messages of 2,000 bytes fit in 256 KiB.
    EXPECT_EQ(written["capture-c1"], kWindowBytes / 2000);
    const std::string limits = " (pencere başına dakikada 400 kayıt, 256 KiB)";
    // Count lines are in file order. The large count groups thousands with a dot, 199.400 being
    // 997 calls of 200.
    EXPECT_EQ(counts,
              (std::vector<std::string>{
                  "[report-r1] arayüz kaydı sınırı aşıldı: 200 kayıt yazılmadı" + limits,
                  "[capture-c1] arayüz kaydı sınırı aşıldı: 69 kayıt yazılmadı" + limits,
                  "[report-r1] arayüz kaydı sınırı aşıldı: 199.400 kayıt yazılmadı" + limits,
              }));
    ASSERT_GE(report_tail.size(), 2u);
    EXPECT_EQ(report_tail[report_tail.size() - 2], "son0 ");
    EXPECT_EQ(report_tail.back(), "sonra");
}

// Whole calls, from the call text to the log file, in a child process with its own log folder.
const bool kCallsChild = testing::run_if_child("frontend_calls", [] {
    CommandRegistry registry;
    register_frontend_log_commands(registry);
    testing::TestApp app;
    auto bodies = json::parse(std::getenv("NUVAK_TEST_BODIES"));
    for (const auto& body : bodies) {
        // Each body gets its own mutex, condition variable and answer slot. The loop waits until
        // the responder has filled the slot, so answers are printed one JSON line each, in case
        // order.
        std::mutex m;
        std::condition_variable cv;
        std::optional<json> answer;
        Responder responder([&](bool ok, const json& v) {
            std::lock_guard l(m);
            answer = json{{"ok", ok}, {"value", v}};
            cv.notify_all();
        });
        // Call::from_text hands over the raw body text with the window label main, so malformed
        // text is answered like any other call.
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
    // Every argument error starts with this prefix; cases without an expected value check only the
    // prefix.
    const std::string prefix = "invalid args `entries` for command `frontend_log_batch`: ";
    // The object form with an extra field is accepted. A password value and an email are redacted,
    // as are secrets after the bare word password and after an escaped line break. One bad or
    // duplicate-keyed entry fails the whole call with nothing written. A lone high surrogate and a
    // truncated body also fail.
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
    // big is the last case, so its first 200 lines and the count of the 50 left out follow every
    // other case's lines.
    for (int i = 0; i < 200; ++i)
        expected_lines.push_back(fmt::format("[INFO] [ui:bulk] [main] n{}", i));
    expected_lines.push_back(
        "[WARN] [ui:log] [main] arayüz kaydı sınırı aşıldı: 50 kayıt yazılmadı (pencere başına "
        "dakikada 400 kayıt, 256 KiB)");

    std::vector<std::string> lines;
    std::ifstream in(home / "state/nuvak/logs/nuvak.log");
    // Each line starts with a UTC time stamp to the millisecond; only the rest of the line is
    // compared.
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
