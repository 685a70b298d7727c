// Page calls answered late and in great number in the real window: nuvak-window-driver (the
// application in the GTK shell) walks tests/shell/drivers/page_answers.js. The main window's calls
// are answered from the command lane, many at a time, each with a long text of its own; a
// companion window's call is answered after the companion has been closed, while a companion of
// the same label opens again; a companion closes itself with calls still waiting. The program
// must not crash, and every answer must be the text that was asked for.
//
// The web engine files each answer's text among the strings of its JavaScript context of the
// moment; an answer made in another context left it holding strings that context later freed,
// and with enough answers its table of strings was rebuilt over freed memory and the program
// crashed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "support/window_walk.hpp"
#include "util/json.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;

const fs::path kDrivers = fs::path(NUVAK_SOURCE_DIR) / "tests/shell/drivers";

constexpr int kRounds = 2;

// The application in the real window with `script` as every window's driver, until the script's
// last note; the program must still be running then.
testing::WindowWalk::Walked walk_of(testing::WindowWalk& walk, const std::string& script,
                                    const json& params) {
    walk.start(kDrivers / script, params);
    return walk.wait(testing::WindowWalk::finished, std::chrono::minutes(10));
}

TEST(PageAnswersWindow, LateLargeAndOrphanedAnswersInTheRealWindow) {
    testing::WindowWalk walk;
    if (!walk.skip_reason().empty()) GTEST_SKIP() << walk.skip_reason();
    // First one call answered after 12 quiet seconds (the web engine replaces its JavaScript
    // context of page calls once idle), then enough answers for the engine to file thousands of
    // strings: its table of them grows and is rebuilt on the way, reading every string it holds.
    auto [notes, failure] = walk_of(walk, "page_answers.js",
                                    {{"rounds", kRounds},
                                     {"calls", 3000},
                                     {"parallel", 8},
                                     {"size", 16384},
                                     {"quietMs", 12000}});
    ASSERT_EQ(failure, "");
    ASSERT_EQ(notes.back(), json({{"done", kRounds}})) << json(notes).dump(2) << walk.stderr_text();
    int rounds = 0;
    for (const auto& n : notes) {
        if (!n.contains("round")) continue;
        ++rounds;
        EXPECT_EQ(n["wrong"], json::array()) << "answers that were not their call's text: " << n;
    }
    EXPECT_EQ(rounds, kRounds) << json(notes).dump(2);
    walk.end();
}

// A page that listens and at once has the event sent hears it: the listen's answer reaches the
// page before any event sent after it; and an event a command sends before it answers reaches the
// page before that answer. And every text the page's message handler receives is answered, a
// malformed call with an error.
TEST(PageAnswersWindow, AnswersAndEventsArriveInTheOrderTheyWereSent) {
    testing::WindowWalk walk;
    if (!walk.skip_reason().empty()) GTEST_SKIP() << walk.skip_reason();
    struct Malformed {
        std::string name;
        std::string text;
    };
    const std::vector<Malformed> malformed = {
        {"duplicate argument key",
         R"({"id":1,"t":"invoke","cmd":"driver_echo","args":{"text":"a","text":"b"}})"},
        {"duplicate command", R"({"id":2,"t":"invoke","cmd":"driver_echo","cmd":"driver_echo"})"},
        {"escaped command beside the plain one",
         R"({"id":3,"t":"invoke","cmd":"driver_echo","c\u006dd":"file_exists","args":{}})"},
        {"arguments as a text", R"({"id":4,"t":"invoke","cmd":"driver_echo","args":"text"})"},
        {"built-in with arguments as a text",
         R"({"id":5,"t":"builtin","cmd":"window.list","args":"x"})"},
        {"built-in with a duplicate key",
         R"({"id":6,"t":"builtin","cmd":"event.listen","args":{"event":"a","event":"b"}})"},
        {"not JSON", R"({"t":"invoke","cmd":)"},
        {"no command", R"({"t":"invoke","args":{}})"},
        {"unknown kind", R"({"t":"other","cmd":"driver_echo","args":{"text":"a"}})"},
        // Commands without arguments are refused as a whole like any other.
        {"repeated id", R"({"id":10,"id":11,"t":"invoke","cmd":"alarm_dismiss_all","args":{}})"},
        {"too deep an extra member", R"({"id":12,"t":"invoke","cmd":"consultation_clear","x":)" +
                                         std::string(300, '[') + std::string(300, ']') +
                                         R"(,"args":{}})"},
        {"broken arguments",
         R"({"id":13,"t":"invoke","cmd":"automation_status","args":{"a":1,"a":2}})"},
    };
    json texts = json::array();
    for (const auto& m : malformed) texts.push_back(m.text);
    constexpr int kListens = 40;
    constexpr int kEmits = 200;
    auto [notes, failure] = walk_of(
        walk, "page_order.js", {{"listens", kListens}, {"emits", kEmits}, {"malformed", texts}});
    ASSERT_EQ(failure, "");
    ASSERT_EQ(notes.back(), json({{"done", true}})) << json(notes).dump(2) << walk.stderr_text();
    ASSERT_EQ(notes.size(), 4u) << json(notes).dump(2);

    EXPECT_EQ(notes[0], json({{"heard", kListens}, {"listens", kListens}}))
        << "events sent right after listen() that the listener heard";
    EXPECT_EQ(notes[1], json({{"emits", kEmits}, {"heardFirst", kEmits}}))
        << "answers that came after the event their command sent";

    const json& settled = notes[2]["malformed"];
    EXPECT_EQ(notes[2]["after"], "after");
    ASSERT_EQ(settled.size(), malformed.size()) << settled;
    for (std::size_t i = 0; i < malformed.size(); ++i) {
        const json& answer = settled[i];
        EXPECT_TRUE(answer.is_object() && answer.value("ok", true) == false &&
                    answer.contains("error"))
            << malformed[i].name << ": " << answer;
    }
    walk.end();
}
// A wallet mirror of 20,000 entries answers 5 MB, the whole list, through the reply's text; a
// probe sent right after it on each lane (the command lane, the task threads, the storage lane) is
// answered before it. (Dispatcher.ALargeAnswerIsWrittenWithoutHoldingItsLane holds the writing
// itself.)
TEST(PageAnswersWindow, ALargeAnswerHoldsNoProbeOnAnotherLane) {
    testing::WindowWalk walk;
    if (!walk.skip_reason().empty()) GTEST_SKIP() << walk.skip_reason();
    constexpr int kEntries = 20000;
    auto [notes, failure] =
        walk_of(walk, "large_answer.js", {{"entries", kEntries}, {"batch", 5000}});
    ASSERT_EQ(failure, "");
    ASSERT_EQ(notes.back(), json({{"done", true}})) << json(notes).dump(2) << walk.stderr_text();
    ASSERT_EQ(notes.size(), 3u) << json(notes).dump(2);
    EXPECT_EQ(notes[1]["listed"], kEntries);
    const json& order = notes[1]["order"];
    ASSERT_EQ(order.size(), 4u) << order;
    EXPECT_EQ(order.back(), "ledger_list") << "the probes waited for the large answer: " << order;
    walk.end();
}

}  // namespace
}  // namespace nuvak
