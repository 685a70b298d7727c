// End-to-end: the headless runner started in a private home, as later issues' tests use it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/invoke_process.hpp"
#include "support/stub_opener.hpp"

namespace nuvak {
namespace {

using testing::InvokeProcess;
using testing::ScratchDir;

// Keeps only the log lines that carry the start line's marker text and cuts each one at "nuvak
// startup", so whatever the log puts before it drops out and the comparisons match the fixed text
// alone.
std::vector<std::string> start_lines(const std::filesystem::path& log) {
    std::vector<std::string> out;
    for (const auto& l : ScratchDir::read_lines(log))
        if (l.find("nuvak startup — ") != std::string::npos)
            out.push_back(l.substr(l.find("nuvak startup")));
    return out;
}

// One clean run in a fresh home: the marker exists and is empty while the runner is up, a clean
// exit removes it, and a second start in the same home therefore reports previous_crash=false.
TEST(NuvakInvoke, StartWritesTheStartLineAndMarkerAndACleanExitRemovesIt) {
    ScratchDir home;
    InvokeProcess app(home.path());
    // Answering a command proves the runner has finished starting, so the marker and the log line
    // below can be checked without racing the start.
    EXPECT_EQ(app.call("file_exists", {{"filePath", home.path().string()}})["value"], true);
    EXPECT_TRUE(std::filesystem::exists(app.crash_marker()));
    EXPECT_EQ(std::filesystem::file_size(app.crash_marker()), 0u);
    EXPECT_EQ(start_lines(app.log_file()),
              (std::vector<std::string>{"nuvak startup — version=0.8.3 previous_crash=false"}));
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_FALSE(std::filesystem::exists(app.crash_marker()));

    // The second runner shares the home and so the log file; back() takes the newest start line,
    // the one this second start wrote.
    InvokeProcess again(home.path());
    again.close_input();
    EXPECT_EQ(again.wait_exit(), 0);
    EXPECT_EQ(start_lines(app.log_file()).back(),
              "nuvak startup — version=0.8.3 previous_crash=false");
}

// SIGKILL cannot be caught, so the runner gets no chance to remove its marker; the next start must
// find it, report the crash, and then keep an empty marker of its own until its clean exit.
TEST(NuvakInvoke, AKilledProcessLeavesTheMarkerAndTheNextStartReportsACrash) {
    ScratchDir home;
    {
        InvokeProcess app(home.path());
        app.call("file_exists", {{"filePath", "/"}});
        app.signal(SIGKILL);
        // The signal number is folded into the status the same way a shell reports it: with
        // SIGKILL being 9, the expected status is 137.
        EXPECT_EQ(app.wait_exit(), 128 + SIGKILL);
        EXPECT_TRUE(std::filesystem::exists(app.crash_marker()));
    }
    // The inner scope ends the killed process's object before this one starts, so only one runner
    // uses the home at a time.
    InvokeProcess next(home.path());
    next.call("file_exists", {{"filePath", "/"}});
    EXPECT_EQ(start_lines(next.log_file()).back(),
              "nuvak startup — version=0.8.3 previous_crash=true");
    EXPECT_EQ(std::filesystem::file_size(next.crash_marker()), 0u);
    next.close_input();
    EXPECT_EQ(next.wait_exit(), 0);
    EXPECT_FALSE(std::filesystem::exists(next.crash_marker()));
}

// The marker's place holds a symbolic link to a path that does not exist; the start must not count
// it as an earlier crash.
TEST(NuvakInvoke, ADanglingMarkerLinkCountsAsAbsent) {
    ScratchDir home;
    auto logs = home / ".local/state/nuvak/logs";
    std::filesystem::create_directories(logs);
    std::filesystem::create_symlink(home / "nowhere", logs / ".running");
    InvokeProcess app(home.path());
    app.call("file_exists", {{"filePath", "/"}});
    EXPECT_EQ(start_lines(app.log_file()).back(),
              "nuvak startup — version=0.8.3 previous_crash=false");
}

TEST(NuvakInvoke, ExitSignalsAreCleanExits) {
    // Each signal gets its own fresh home, so no marker is left over from an earlier round.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ScratchDir home;
        InvokeProcess app(home.path());
        app.call("file_exists", {{"filePath", "/"}});  // started and listening
        app.signal(sig);
        EXPECT_EQ(app.wait_exit(), 0) << sig;
        EXPECT_FALSE(std::filesystem::exists(app.crash_marker())) << sig;
    }
}

// An exit signal while the start-up is still under way (here held at reading the settings file,
// which is a pipe, as a slow keychain would hold it) ends the program as cleanly as later.
TEST(NuvakInvoke, ExitSignalsDuringStartUpAreCleanExits) {
    // The settings file is a named pipe, and opening its writing end blocks until the runner opens
    // it to read, so the open below returns only once the start-up has reached the settings. The
    // writing end is held open and never written, so the start-up stays stuck there while the
    // signal arrives.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ScratchDir home;
        const auto config = home / ".local/share/nuvak/config.json";
        std::filesystem::create_directories(config.parent_path());
        ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
        InvokeProcess app(home.path());
        // Opening the writing end returns once the start-up has opened the file to read it.
        int held = ::open(config.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        // The marker already exists at this point, so it is written before the settings are read.
        EXPECT_TRUE(std::filesystem::exists(app.crash_marker())) << sig;
        app.signal(sig);
        EXPECT_EQ(app.wait_exit(), 0) << sig;
        ::close(held);
        EXPECT_FALSE(std::filesystem::exists(app.crash_marker())) << sig;
    }
}

// The cases run in order on one runner and build on each other: the report first does not exist,
// is then written, and then exists. Its name has spaces, a semicolon, $HOME and quotes, so it must
// reach the opener as one argument, unexpanded.
TEST(NuvakInvoke, FileCommandsEndToEnd) {
    ScratchDir home;
    testing::OpenerOnPath opener(home);
    InvokeProcess app(home.path(), opener.env());
    auto report = (home / "Rapor 1; $HOME 'x'.txt").string();
    auto dashed_rel = std::string("-rapor.txt");

    struct Case {
        std::string cmd;
        json args;
        // Compared whole after the id is erased, so every field and its value must match exactly.
        json answer;  // the whole answer line minus its id
    };
    const std::vector<Case> cases = {
        {"file_exists",
         {{"filePath", report}},
         {{"cmd", "file_exists"}, {"ok", true}, {"value", false}}},
        {"write_text_file",
         {{"filePath", report}, {"content", "Çağrı\n"}},
         {{"cmd", "write_text_file"}, {"ok", true}, {"value", nullptr}}},
        {"file_exists",
         {{"filePath", report}},
         {{"cmd", "file_exists"}, {"ok", true}, {"value", true}}},
        {"open_path",
         {{"filePath", report}},
         {{"cmd", "open_path"}, {"ok", true}, {"value", nullptr}}},
        // Relative names resolve in the runner's working folder (the home here).
        {"write_text_file",
         {{"filePath", dashed_rel}, {"content", "x"}},
         {{"cmd", "write_text_file"}, {"ok", true}, {"value", nullptr}}},
        {"open_path",
         {{"filePath", dashed_rel}},
         {{"cmd", "open_path"}, {"ok", true}, {"value", nullptr}}},
        {"open_path",
         {{"filePath", "--version"}},
         {{"cmd", "open_path"},
          {"ok", false},
          {"error", "Launcher \"gio\" \"open\" \"" + (home / "--version").string() +
                        "\" failed with exit status: 2"}}},
        {"write_text_file",
         {{"filePath", (home / "yok/a.txt").string()}, {"content", "x"}},
         {{"cmd", "write_text_file"},
          {"ok", false},
          {"error", "No such file or directory (os error 2)"}}},
        {"open_path",
         {{"filePath", std::string("/tmp/\0x", 7)}},
         {{"cmd", "open_path"},
          {"ok", false},
          {"error", "file name contained an unexpected NUL byte"}}},
        {"open_path",
         json::object(),
         {{"cmd", "open_path"},
          {"ok", false},
          {"error",
           "invalid args `filePath` for command `open_path`: command open_path missing required "
           "key filePath"}}},
        {"Open_path",
         {{"filePath", report}},
         {{"cmd", "Open_path"}, {"ok", false}, {"error", "Command Open_path not found"}}},
    };
    // Each call gets an id from the helper, so the id is removed before comparing with the
    // expected answer.
    for (const auto& c : cases) {
        auto a = app.call(c.cmd, c.args);
        a.erase("id");
        EXPECT_EQ(a, c.answer) << c.cmd << " " << c.args.dump();
    }
    EXPECT_EQ(ScratchDir::read(report), "Çağrı\n");
    EXPECT_EQ(ScratchDir::read(home / "-rapor.txt"), "x");
    // The opener records one line per launch, a count and the path. The "--version" name was
    // resolved to a path in the home, so the launcher got a path and not an option. It is recorded
    // even though its answer reported exit status 2. The NUL name, the missing key and the unknown
    // command never reach the opener.
    EXPECT_EQ(opener.runs(),
              (std::vector<std::string>{"1\t" + report, "1\t" + (home / "-rapor.txt").string(),
                                        "1\t" + (home / "--version").string()}));
}

// The first start removes the stale sealed file but keeps the canary file. A cloud setting changed
// through config_set is kept on disk and read back by a second start.
TEST(NuvakInvoke, StartUpLoadsSettingsAndClearsStaleSealedFiles) {
    ScratchDir home;
    auto creds = home / ".local/share/nuvak/credentials";
    home.write(".local/share/nuvak/credentials/old.enc", "x");
    home.write(".local/share/nuvak/credentials/.canary-u1.enc", "c");
    {
        InvokeProcess first(home.path());
        auto cloud = first.call("config_get", {{"key", "cloud"}})["value"];
        cloud["apiUrl"] = "http://127.0.0.1:9";
        auto set = first.call("config_set", {{"key", "cloud"}, {"value", cloud}});
        EXPECT_EQ(set["ok"], true) << set;
        first.close_input();
        EXPECT_EQ(first.wait_exit(), 0);
    }
    // Checked only after the first runner has exited, so its start-up cleanup is surely done.
    EXPECT_FALSE(std::filesystem::exists(creds / "old.enc"));
    EXPECT_TRUE(std::filesystem::exists(creds / ".canary-u1.enc"));

    InvokeProcess second(home.path());
    auto a = second.call("config_get", {{"key", "cloud"}});
    EXPECT_EQ(a["value"]["apiUrl"], "http://127.0.0.1:9") << a;
}

TEST(NuvakInvoke, RequestLinesEventsAndWaits) {
    ScratchDir home;
    InvokeProcess app(home.path());
    app.send({{"id", "e1"}, {"emit", "demo:ready"}, {"payload", {{"n", 1}}}});
    EXPECT_EQ(app.answer("e1")["ok"], true);
    EXPECT_EQ(app.wait_event("demo:ready"), json({{"n", 1}}));

    // A wait consumes one emission; emissions before the wait count.
    app.send({{"id", "e2"}, {"emit", "demo:tick"}, {"payload", 2}});
    // w1 takes the tick that e2 emitted before the wait. No second tick comes, so w2 times out
    // after 50 ms.
    app.send({{"id", "w1"}, {"waitEvent", "demo:tick"}, {"timeoutMs", 5000}});
    app.send({{"id", "w2"}, {"waitEvent", "demo:tick"}, {"timeoutMs", 50}});
    EXPECT_EQ(app.answer("w1"),
              json({{"id", "w1"}, {"waitEvent", "demo:tick"}, {"ok", true}, {"value", 2}}));
    EXPECT_EQ(app.answer("w2"), json({{"id", "w2"},
                                      {"waitEvent", "demo:tick"},
                                      {"ok", false},
                                      {"error", "timed out waiting for event demo:tick"}}));

    // Names outside letters, digits, - / : _ are not emitted.
    app.send({{"id", "e3"}, {"emit", "bad name!"}, {"payload", 1}});
    // Waiting for e3's answer makes sure the emit was handled before the events seen so far are
    // searched.
    app.answer("e3");
    EXPECT_TRUE(std::none_of(app.events().begin(), app.events().end(),
                             [](const json& e) { return e["event"] == "bad name!"; }));

    // Four lines the runner cannot use: not JSON, an array, an empty line, and an object with no
    // cmd. Only the last has an id to answer. id 10 being answered shows the runner went on past
    // all four.
    app.send_text("not json");
    app.send_text("[1]");
    app.send_text("");
    app.send_text(R"({"id": 9, "args": {}})");
    app.send({{"id", 10}, {"cmd", "file_exists"}, {"args", {{"filePath", "/"}}}});
    EXPECT_EQ(app.answer(9)["error"], "invalid request line: no \"cmd\" text");
    EXPECT_EQ(app.answer(10)["value"], true);
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
}

// A line the strict reader refuses is answered with its id wherever the id can be read, so its
// caller is not left waiting for an answer it cannot match (an id repeated with the same value is
// still one id); with no one readable id, with null.
TEST(NuvakInvoke, ARefusedLineIsAnsweredWithItsIdWhenTheIdCanBeRead) {
    std::string deep = "1";
    // The argument nests kMaxJsonDepth + 1 arrays around the 1. For a limit of 2 that is
    // "[[[1]]]", and inside the request object the line is deeper still, so the strict reader
    // refuses it.
    for (std::size_t i = 0; i < util::kMaxJsonDepth + 1; ++i) deep = "[" + deep + "]";
    struct Case {
        const char* name;
        std::string line;
        json id;
    };
    // The same id given twice still counts as one readable id. Two different ids leave none, so
    // that answer carries null.
    const Case cases[] = {
        {"arguments nested too deep", R"({"id": 11, "cmd": "file_exists", "args": )" + deep + "}",
         11},
        {"a text id before a broken member",
         R"({"cmd": "file_exists", "id": "k", "args": {"a": tru}})", "k"},
        {"two different ids", R"({"id": 12, "id": 13, "cmd": "file_exists"})", nullptr},
        {"one id given twice", R"({"id": 14, "cmd": "file_exists", "id": 14})", 14},
    };
    ScratchDir home;
    InvokeProcess app(home.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.send_text(c.line);
        // answer waits for the answer carrying this id, null included, so a refused line answered
        // without its id would leave this waiting.
        auto a = app.answer(c.id);
        EXPECT_EQ(a["ok"], false);
        EXPECT_TRUE(a["error"].get<std::string>().starts_with("invalid request line: ")) << a;
    }
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
}

// A wait's limit that is not a whole number of milliseconds within a day is refused with the
// wait's id, and the runner goes on answering.
TEST(NuvakInvoke, AWaitWithAnUnreadableTimeLimitIsRefused) {
    // A limit given as text, a negative, a fraction, one past the 86400000 ms of a day, null and
    // an object: each is refused.
    const json limits[] = {"5000", -1, 1.5, 86400001, nullptr, json::object()};
    ScratchDir home;
    InvokeProcess app(home.path());
    int id = 0;
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.dump());
        app.send({{"id", ++id}, {"waitEvent", "demo:never"}, {"timeoutMs", limit}});
        EXPECT_EQ(app.answer(id),
                  json({{"id", id},
                        {"waitEvent", "demo:never"},
                        {"ok", false},
                        {"error",
                         "invalid request line: \"timeoutMs\" is not a whole number of "
                         "milliseconds from 0 to 86400000"}}));
    }
    // Zero is the lowest limit allowed; it is accepted and times out at once, because nothing
    // emits this event.
    app.send({{"id", "last"}, {"waitEvent", "demo:never"}, {"timeoutMs", 0}});
    EXPECT_EQ(app.answer("last")["error"], "timed out waiting for event demo:never");
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
}

// Arguments that are not an object are refused as the page bridge refuses them, also for a
// command that takes none (it does not run).
TEST(NuvakInvoke, ArgumentsThatAreNotAnObjectAreRefusedWhateverTheCommand) {
    // Text, null, an array and a number are all refused before the command runs.
    const json bodies[] = {"x", nullptr, json::array(), 1};
    ScratchDir home;
    InvokeProcess app(home.path());
    int id = 0;
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.dump());
        app.send({{"id", ++id}, {"cmd", "storage_data_dir_path"}, {"args", body}});
        EXPECT_EQ(app.answer(id), json({{"id", id},
                                        {"cmd", "storage_data_dir_path"},
                                        {"ok", false},
                                        {"error",
                                         "invalid request line: the arguments are not an "
                                         "object"}}));
    }
    // Leaving args out is not the same as sending null: with no args key the command runs and
    // answers ok.
    app.send({{"id", "last"}, {"cmd", "storage_data_dir_path"}});
    EXPECT_EQ(app.answer("last")["ok"], true);
    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace nuvak
