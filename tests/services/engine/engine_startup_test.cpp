// Finding the engine's files, the start-up task and the --smoke self-test, on temporary trees
// that hold the real stand-in engine.
#include "services/engine/engine_startup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>

#include "core/state.hpp"
#include "services/engine/sidecar.hpp"
#include "services/engine/smoke.hpp"
#include "support/engine_fixture.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StderrCapture;
using testing::TempDir;

// Sets an environment variable for one test.
class ScopedEnv {
  public:
    // Saves any current value before overwriting it, so the destructor can put it back; a variable
    // that was unset is kept as an empty optional, which is not the same as one set to an empty
    // string.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Restores the saved value, or removes the variable if it was absent before, so later tests
    // see the environment as it was.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // Holds the caller's pointer rather than a copy, so the string it points at must outlive this
    // object.
    const char* name_;
    // Empty when the variable was unset at construction.
    std::optional<std::string> old_;
};

// A resource folder holding the stand-in engine (and, when asked, the stub agent).
void stage(const fs::path& dir, bool agent = false) {
    // engine_environment points NODE_PATH and PLAYWRIGHT_BROWSERS_PATH at these two folders, so
    // both must exist beside the node entry.
    fs::create_directories(dir / "node_modules");
    fs::create_directories(dir / "chromium");
    // read_symlink requires testing::node_binary() to be a symbolic link itself, and the new link
    // points straight at that link's target.
    fs::create_symlink(fs::read_symlink(testing::node_binary()), dir / "node");
    fs::copy_file(testing::standin_bundle(), dir / "engine.bundle.cjs");
    // Copied only on request, so the other tests run the start-up path where no desktop agent is
    // present.
    if (agent) fs::copy_file(NUVAK_ENGINE_AGENT, dir / "nuvak-desktop-agent");
}

// An empty regular file is enough, because the lookup only asks whether an entry named node exists
// there.
void touch_node(const fs::path& dir) {
    fs::create_directories(dir);
    std::ofstream(dir / "node") << "";
}

// The shell base /r yields /r/resources and then /r; the executable /opt/app/bin/nuvak yields its
// folder's resources, the folder itself, the parent's Resources, and the parent's
// lib/nuvak/resources. With no shell base, the list starts at the executable's candidates, and
// with neither base it is empty.
TEST(ResourceLookup, CandidatesInOrder) {
    ResourceBases b{fs::path("/r"), fs::path("/opt/app/bin/nuvak")};
    EXPECT_EQ(resource_candidates(b),
              (std::vector<fs::path>{"/r/resources", "/r", "/opt/app/bin/resources", "/opt/app/bin",
                                     "/opt/app/Resources", "/opt/app/lib/nuvak/resources"}));
    ResourceBases no_app{std::nullopt, fs::path("/usr/bin/nuvak")};
    EXPECT_EQ(resource_candidates(no_app).front(), fs::path("/usr/bin/resources"));
    EXPECT_EQ(resource_candidates(no_app).back(), fs::path("/usr/lib/nuvak/resources"));
    EXPECT_TRUE(resource_candidates(ResourceBases{}).empty());
}

// Each case builds its own tree; the result is the first candidate, in resource_candidates order,
// that holds an entry named node, whether that entry is a file or a folder.
TEST(ResourceLookup, FirstCandidateWithNodeWins) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::optional<std::string> expected;  // relative to the tree
    };
    const std::vector<Case> cases = {
        {"shell folder holds the files directly", [](const fs::path& t) { touch_node(t / "r"); },
         "r"},
        {"shell resources subfolder first",
         [](const fs::path& t) {
             // Both folders hold node; r/resources wins only because it comes before r in
             // candidate order.
             touch_node(t / "r");
             touch_node(t / "r/resources");
         },
         "r/resources"},
        {"beside the executable", [](const fs::path& t) { touch_node(t / "app/bin"); }, "app/bin"},
        {"node is a folder",
         [](const fs::path& t) { fs::create_directories(t / "app/bin/resources/node"); },
         "app/bin/resources"},
        {"installed layout", [](const fs::path& t) { touch_node(t / "app/lib/nuvak/resources"); },
         "app/lib/nuvak/resources"},
        {"bundle layout", [](const fs::path& t) { touch_node(t / "app/Resources"); },
         "app/Resources"},
        {"dangling link",
         [](const fs::path& t) {
             fs::create_directories(t / "app/bin");
             // A link whose target does not exist is not accepted as node, so the lookup reports
             // failure just as for an empty tree.
             fs::create_symlink(t / "gone", t / "app/bin/node");
         },
         std::nullopt},
        {"nothing", [](const fs::path&) {}, std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir t;
        c.make(t.path());
        // These bases map the six candidates onto the tree: r/resources, r, app/bin/resources,
        // app/bin, app/Resources and app/lib/nuvak/resources.
        ResourceBases b{t.path() / "r", t.path() / "app/bin/nuvak"};
        // The failure report goes to standard error, so it is captured before the lookup runs.
        StderrCapture err;
        auto found = find_resource_dir(b);
        if (c.expected) {
            EXPECT_EQ(found, t.path() / *c.expected) << c.name;
        } else {
            EXPECT_FALSE(found) << c.name;
            EXPECT_TRUE(err.contains("bundled node binary 'node' bulunamadı; denenen yollar:"))
                << c.name;
            // On failure every candidate is listed on its own line, six in all, the last one
            // included.
            EXPECT_EQ(err.count("  candidate: "), 6u) << c.name;
            EXPECT_TRUE(
                err.contains("  candidate: " + (t.path() / "app/lib/nuvak/resources").string()));
        }
    }
}

// An absent name and a folder under that name both give no agent; a link to a regular file is
// accepted.
TEST(ResourceLookup, DesktopAgentMustBeARegularFile) {
    TempDir t;
    EXPECT_FALSE(desktop_agent_path(t.path()));
    fs::create_directories(t / "nuvak-desktop-agent");
    EXPECT_FALSE(desktop_agent_path(t.path()));
    TempDir u;
    std::ofstream(u / "real-agent") << "#!/bin/sh\n";
    fs::create_symlink(u / "real-agent", u / "nuvak-desktop-agent");
    // The result is the link's own path, not the file it resolves to.
    EXPECT_EQ(desktop_agent_path(u.path()), u / "nuvak-desktop-agent");
}

// The result is an ordered list, so the test checks both the entries and their order.
TEST(ResourceLookup, EnvironmentInOrder) {
    TempDir t;
    ScopedEnv out("NUVAK_OUTPUT_ROOT", (t / "out").string());
    // With the second argument true, the version and output root are added; the agent entry comes
    // last and only when a path is passed.
    auto app_env = engine_environment("/res", true, fs::path("/res/nuvak-desktop-agent"));
    using Env = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(app_env, (Env{{"NODE_PATH", "/res/node_modules"},
                            {"PLAYWRIGHT_BROWSERS_PATH", "/res/chromium"},
                            {"NUVAK_APP_VERSION", "0.8.3"},
                            {"NUVAK_OUTPUT_ROOT", (t / "out").string()},
                            {"NUVAK_DESKTOP_AGENT", "/res/nuvak-desktop-agent"}}));
    // With false and no agent, only the two path variables remain.
    EXPECT_EQ(
        engine_environment("/res", false, std::nullopt),
        (Env{{"NODE_PATH", "/res/node_modules"}, {"PLAYWRIGHT_BROWSERS_PATH", "/res/chromium"}}));
    // A value of blanks counts as unset, so the output root falls back to HOME/Nuvak/Çıktılar. The
    // two guards on the same name unwind in reverse order: no_out restores t/out first, then out
    // restores the value from before the test.
    ScopedEnv no_out("NUVAK_OUTPUT_ROOT", "  ");
    ScopedEnv no_home("HOME", (t / "home").string());
    // Index 3 is NUVAK_OUTPUT_ROOT, because the agent entry, which would follow it, is left out
    // here.
    EXPECT_EQ(engine_environment("/res", true, std::nullopt)[3].second,
              (t / "home" / "Nuvak" / "Çıktılar").string());
}

// The non-ASCII folder name yields a warning for each of the node and engine paths, but start-up
// still goes on: the engine spawns and answers ping.
TEST(EngineStartup, StartsTheEngineFromTheResourceFolder) {
    TempDir t;
    stage(t / "Masaüstü/bin/resources");
    testing::TestApp app;
    auto svc = std::make_shared<SidecarService>();
    // The app state refers to the same service that the start-up task fills in.
    app.state_.sidecar = svc;
    ScopedEnv home("HOME", t.path().string());
    ScopedEnv log("NUVAK_STANDIN_LOG", (t / "requests.jsonl").string());
    StderrCapture err;
    // run_task returns once the start coroutine ends, while the engine it spawned keeps running.
    testing::run_task(
        app.runtime(),
        start_engine_from(&app, svc, ResourceBases{std::nullopt, t / "Masaüstü/bin/nuvak"}));
    auto dir = (t / "Masaüstü/bin/resources").string();
    EXPECT_TRUE(err.contains("resource dir resolved → " + dir));
    EXPECT_TRUE(err.contains("non-ASCII char in node_bin path: " + dir + "/node"));
    EXPECT_TRUE(err.contains("non-ASCII char in engine_js path: " + dir + "/engine.bundle.cjs"));
    EXPECT_TRUE(err.contains("masaüstü ajanı bu kurulumda yok (nuvak-desktop-agent)"));
    EXPECT_TRUE(err.contains("spawn ok — pipes hot"));
    // A successful spawn only means the pipes are open; readiness arrives later, so the test polls
    // before it sends a request.
    ASSERT_TRUE(testing::eventually([&] { return svc->is_ready(); }));
    auto pong = testing::ask(app.runtime(), svc, "ping");
    EXPECT_EQ(*pong, json("pong"));
    // The child is killed and awaited, so the engine process does not outlive the test or its
    // temporary tree.
    std::shared_ptr<process::ChildProcess> c = svc->child();
    testing::run_task(app.runtime(), c->kill_and_wait());
}

// The two bases give six candidates, none of them holding node.
TEST(EngineStartup, NoResourcesMeansNoEngine) {
    TempDir t;
    testing::TestApp app;
    auto svc = std::make_shared<SidecarService>();
    StderrCapture err;
    testing::run_task(app.runtime(),
                      start_engine_from(&app, svc, ResourceBases{t / "r", t / "bin/nuvak"}));
    // Start-up logs and returns before any spawn, so the service stays not running and a request
    // fails at once with not_running.
    EXPECT_TRUE(err.contains(
        "bundled node binary not found in any candidate resource directory; aborting spawn"));
    EXPECT_FALSE(err.contains("spawning sidecar"));
    EXPECT_EQ(testing::ask(app.runtime(), svc, "ping").error(), SidecarError::not_running());
}

// The engine's first start held until the window's first paint. A request made before starts it
// then and is answered by it; with no request, the paint starts it; a start held when the program
// ends never runs, and a request then fails at once.
TEST(EngineStartup, AHeldStartRunsAtTheFirstRequestOrAtThePaint) {
    // Which event comes first once the first start is held.
    enum class First { Request, Paint, End };
    for (const First first : {First::Request, First::Paint, First::End}) {
        SCOPED_TRACE(static_cast<int>(first));
        TempDir t;
        stage(t / "bin/resources");
        testing::TestApp app;
        auto svc = std::make_shared<SidecarService>();
        // Counts the runs of the held start: exactly 1 after a request or the paint, and 0 when
        // the program ends first.
        std::atomic<int> starts = 0;
        // Fulfilled only once the start coroutine has finished, so the test can wait for it before
        // killing the child and removing the tree.
        std::promise<void> start_ended;
        auto start_end = start_ended.get_future();
        // hold registers the start instead of running it; the callback launches start_engine_from
        // on the io context and reports completion through `ended`, whatever exception the
        // coroutine ended with.
        svc->first_start().hold([&](std::function<void()> ended) {
            ++starts;
            asio::co_spawn(
                app.runtime().io(),
                start_engine_from(&app, svc, ResourceBases{std::nullopt, t / "bin/nuvak"}),
                [&start_ended, ended = std::move(ended)](std::exception_ptr) {
                    // `ended` runs before the promise is fulfilled, so the service has learned
                    // that the start finished before the test thread wakes.
                    ended();
                    start_ended.set_value();
                });
        });
        // Holding alone starts nothing.
        EXPECT_EQ(svc->child(), nullptr) << "held: no engine yet";
        switch (first) {
            case First::Request: {
                // Two at once: both wait for the one start, and both are answered.
                auto a = testing::start_request(app.runtime(), svc, "ping", std::nullopt, 30s);
                auto b = testing::start_request(app.runtime(), svc, "ping", std::nullopt, 30s);
                EXPECT_EQ(a.get(), EngineReply(ordered_json("pong")));
                EXPECT_EQ(b.get(), EngineReply(ordered_json("pong")));
                // Opening after the start already ran triggers no second start, so starts stays at
                // 1.
                svc->first_start().open();  // the paint, later: nothing more to start
                break;
            }
            case First::Paint:
                svc->first_start().open();
                ASSERT_TRUE(testing::eventually([&] { return svc->is_ready(); }));
                EXPECT_EQ(testing::ask(app.runtime(), svc, "ping"),
                          EngineReply(ordered_json("pong")));
                break;
            case First::End:
                // Closing drops the held start: the request below fails at once instead of
                // starting the engine, and the later open starts nothing.
                svc->first_start().close();
                EXPECT_EQ(testing::ask(app.runtime(), svc, "ping").error(),
                          SidecarError::not_running());
                svc->first_start().open();
                break;
        }
        EXPECT_EQ(starts.load(), first == First::End ? 0 : 1);
        // The child is read only after the start coroutine has finished, so it cannot be set after
        // this check.
        if (starts.load() > 0) start_end.wait();
        if (auto c = svc->child()) testing::run_task(app.runtime(), c->kill_and_wait());
    }
}

// --smoke ---------------------------------------------------------------------------------------

struct SmokeRun {
    // The value returned by run_smoke_test: 0 for a pass and 1 for each failure checked here.
    int code;
    // The log file's contents after the run.
    std::string log;
};

// The program's own agent deadline unless a case waits it out, so a starved machine does not
// turn an agent's late answer into a silent agent.
SmokeRun smoke(const TempDir& t, std::chrono::milliseconds deadline = 30s,
               std::chrono::milliseconds agent_deadline = SmokeOptions{}.agent_deadline) {
    // The resources are looked for from the executable's folder, so t/bin/nuvak matches a tree
    // staged at t/bin/resources.
    SmokeOptions o;
    o.executable = t / "bin/nuvak";
    o.log_path = t / "nuvak-smoke.log";
    o.deadline = deadline;
    o.agent_deadline = agent_deadline;
    StderrCapture err;
    // The program ignores SIGPIPE before the self-test runs; an engine that ends before the
    // ping is written must give a failed run, not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    int code = run_smoke_test(o);
    // The log is read only after the run has returned; console output stays in the capture.
    return {code, testing::read_file(o.log_path)};
}

// The size check comes first because text.size() - tail.size() would wrap around for a shorter
// text.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// With the engine bundle and the agent staged, the run passes, and the log records each step in
// order.
TEST(Smoke, PassesAgainstTheStandIn) {
    TempDir t;
    stage(t / "bin/resources", /*agent=*/true);
    auto r = smoke(t);
    EXPECT_EQ(r.code, 0) << r.log;
    auto dir = (t / "bin/resources").string();
    // rfind from position 0 returns 0 only when the log starts with this line.
    EXPECT_EQ(r.log.rfind("[smoke] log dosyası → " + (t / "nuvak-smoke.log").string() + "\n", 0),
              0u);
    EXPECT_NE(r.log.find("[smoke] resource dir = " + dir + "\n[smoke] node = " + dir +
                         "/node\n[smoke] engine = " + dir + "/engine.bundle.cjs\n"),
              std::string::npos);
    EXPECT_NE(r.log.find("[smoke] masaüstü ajanı = " + dir +
                         "/nuvak-desktop-agent\n[smoke] masaüstü ajanı hello yanıtı verdi\n"),
              std::string::npos);
    // A received message is logged verbatim after the marker, before the ping is sent.
    EXPECT_NE(r.log.find("[smoke <--] {\"type\":\"engine.ready\"}\n[smoke] engine.ready alındı; "
                         "ping gönderiliyor\n"),
              std::string::npos);
    // The engine's standard error is copied into the log with its own prefix.
    EXPECT_NE(r.log.find("[smoke stderr] [standin] started"), std::string::npos);
    EXPECT_TRUE(ends_with(r.log, "[smoke] PASS — engine.ready + ping/pong\n")) << r.log;
    // A second run leaves only its own lines.
    auto again = smoke(t);
    EXPECT_EQ(again.code, 0);
    // The header appears exactly once, so the second run rewrote the file instead of appending to
    // it.
    EXPECT_EQ(again.log.find("[smoke] log dosyası"), again.log.rfind("[smoke] log dosyası"));
}

TEST(Smoke, Failures) {
    struct Case {
        std::string name;
        // staged: whether resources exist at all; agent: whether the desktop agent is copied in.
        bool staged, agent;
        // agent_mode sets AGENT_MODE and scenario sets NUVAK_STANDIN_SCENARIO for the run.
        std::string agent_mode, scenario;
        std::chrono::milliseconds deadline;
        std::string last_line;
    };
    const std::vector<Case> cases = {
        {"no resources", false, false, "", "{}", 30s,
         "[smoke] FAIL: resource dir not found (looked at exe parent)\n"},
        {"agent without protocol", true, true, "noprotocol", "{}", 30s,
         "[smoke] FAIL: masaüstü ajanı: hello yanıtı gelmedi ya da hata döndü\n"},
        {"agent exits", true, true, "exit", "{}", 30s,
         "[smoke] FAIL: masaüstü ajanı: hello yanıtı gelmedi ya da hata döndü\n"},
        {"agent silent", true, true, "silent", "{}", 30s,
         "[smoke] FAIL: masaüstü ajanı: 15 sn içinde yanıt yok\n"},
        {"ready written with a space", true, false, "", R"({"readySpaced":true})", 1500ms,
         "[smoke] FAIL — 30s timeout (engine başlamadı / hung)\n"},
        {"pong before ready is not counted", true, false, "",
         R"({"pongBeforeReady":true,"noReady":true})", 1500ms,
         "[smoke] FAIL — 30s timeout (engine başlamadı / hung)\n"},
        {"error reply to the ping", true, false, "",
         R"({"errorReply":{"ping":{"code":"E","message":"pong yok"}}})", 1500ms,
         "[smoke] FAIL — 30s timeout (engine başlamadı / hung)\n"},
        {"engine exits early", true, false, "", R"({"rawTail":""})", 30s,
         "[smoke] FAIL — pipe kapandı, engine.ready veya pong gelmedi\n"},
    };
    for (const auto& c : cases) {
        TempDir t;
        if (c.staged) stage(t / "bin/resources", c.agent);
        ScopedEnv mode("AGENT_MODE", c.agent_mode);
        ScopedEnv scenario("NUVAK_STANDIN_SCENARIO", c.scenario);
        // Only the silent agent waits its deadline out; a short one keeps that case quick.
        auto r = c.agent_mode == "silent" ? smoke(t, c.deadline, 2s) : smoke(t, c.deadline);
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_TRUE(ends_with(r.log, c.last_line)) << c.name << "\n" << r.log;
        // A failed agent check ends the run before the engine's ready is awaited, so no
        // engine.ready line is logged.
        if (c.agent) {
            EXPECT_EQ(r.log.find("[smoke] engine.ready"), std::string::npos) << c.name;
        }
    }
}

// An engine that never stops writing: the deadline still ends the self-test, and the log file
// stops at 1 MiB with one closing line.
TEST(Smoke, AFloodingEngineMeetsTheDeadlineAndABoundedLog) {
    TempDir t;
    stage(t / "bin/resources");
    // Lines of about 2 KB: the log reaches its limit within a few hundred lines, also on a loaded
    // machine, and the last line that fits still ends within 4 KB of the limit.
    ScopedEnv scenario("NUVAK_STANDIN_SCENARIO", R"({"stdoutFlood":2000,"noReady":true})");
    SmokeOptions o;
    o.executable = t / "bin/nuvak";
    o.log_path = t / "nuvak-smoke.log";
    // Long enough for the engine to start on a loaded machine: the flood never ends, so only
    // the deadline ends the self-test.
    o.deadline = 10s;
    StderrCapture err;
    // The flood never ends on its own, so only the 10s deadline ends the run, with code 1.
    EXPECT_EQ(run_smoke_test(o), 1);
    auto log = testing::read_file(o.log_path);
    EXPECT_LE(log.size(), kSmokeLogLimit);
    // The log stays within 4096 bytes of the limit, which shows it was filled up to the limit and
    // not cut off early.
    EXPECT_GT(log.size(), kSmokeLogLimit - 4096);
    EXPECT_NE(log.find("[smoke <--] {\"type\":\"flood\""), std::string::npos);
    EXPECT_TRUE(ends_with(log,
                          "[smoke] log 1 MiB sınırında kesildi; sonraki satırlar yalnızca "
                          "standart hataya yazıldı\n"));
    // Once the log is full, lines go only to standard error, so the FAIL line is looked for at the
    // end of the captured stream.
    EXPECT_TRUE(
        ends_with(err.tail(4096), "[smoke] FAIL — 30s timeout (engine başlamadı / hung)\n"));
}

// Nothing is staged, so the run fails anyway; what the test checks is that the file the link
// points at keeps its contents.
TEST(Smoke, LogFileIsNeverFollowedThroughALink) {
    TempDir t;
    std::ofstream(t / "victim") << "keep me";
    fs::create_symlink(t / "victim", t / "nuvak-smoke.log");
    auto r = smoke(t);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(testing::read_file(t / "victim"), "keep me");
}

// Masking with perms::all ignores the special bits, leaving mode 0600: the owner may read and
// write, and nobody else may do anything.
TEST(Smoke, LogFileIsPrivate) {
    TempDir t;
    smoke(t);
    EXPECT_EQ(fs::status(t / "nuvak-smoke.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace nuvak

namespace nuvak {
namespace {

// Uses the default 30s deadline; the elapsed time shows the run ends only when that deadline
// passes.
TEST(Smoke, ReadyWrittenWithASpaceTimesOutAtTheRealDeadline) {
    testing::TempDir t;
    stage(t / "bin/resources");
    ScopedEnv scenario("NUVAK_STANDIN_SCENARIO", R"({"readySpaced":true})");
    auto begin = std::chrono::steady_clock::now();
    auto r = smoke(t);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 30s);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(ends_with(r.log, "[smoke] FAIL — 30s timeout (engine başlamadı / hung)\n"))
        << r.log;
}

}  // namespace
}  // namespace nuvak
