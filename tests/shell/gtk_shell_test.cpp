// The real GTK shell under an X display: the probe executable opens its windows, drives the
// bridge from page scripts and writes what each window saw; these tests read those reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/window_sanitizers.hpp"
#include "util/json.hpp"

extern char** environ;

namespace nuvak {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Child {
    pid_t pid = -1;
};

// Starts `argv` with the environment changed by `env` (an empty value removes the variable);
// standard output and error go to `output`.
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& output) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string var(*e);
        if (!env.contains(var.substr(0, var.find('=')))) vars.push_back(var);
    }
    for (const auto& [k, v] : env)
        if (!v.empty()) vars.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    Child c;
    int rc = posix_spawnp(&c.pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) c.pid = -1;
    return c;
}

// The exit status, or -signal when the child was killed.
int wait_for(Child& c) {
    int status = 0;
    if (waitpid(c.pid, &status, 0) != c.pid) return -1000;
    c.pid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -1001;
}

class ShellProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("nuvak-shell-probe-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "out");
    }
    void TearDown() override {
        if (child_.pid > 0) {
            ::kill(child_.pid, SIGKILL);
            wait_for(child_);
        }
        fs::remove_all(root_);
    }

    std::map<std::string, std::string> env() const {
        const char* sandbox = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
        return {
            testing::window_ubsan_options(),
            {"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", ""},
            {"XDG_STATE_HOME", ""},
            {"XDG_CONFIG_HOME", ""},
            {"XDG_CACHE_HOME", ""},
            {"NUVAK_PROBE_OUT", (root_ / "out").string()},
            {"NO_AT_BRIDGE", "1"},
            {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", sandbox ? sandbox : "1"},
        };
    }

    fs::path marker() const { return root_ / "home/.local/state/nuvak/logs/.running"; }

    void start() {
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        child_ = spawn({NUVAK_SHELL_PROBE_PATH}, env(), root_ / "probe.log");
        ASSERT_GT(child_.pid, 0);
    }

    // Waits for every window's report (main writes its own last).
    json await_report(const std::string& label) {
        auto path = root_ / "out" / (label + ".json");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!fs::exists(path)) {
            int status = 0;
            if (waitpid(child_.pid, &status, WNOHANG) == child_.pid) {
                child_.pid = -1;
                ADD_FAILURE() << "the probe ended early:\n" << read_file(root_ / "probe.log");
                return json();
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no report from " << label << ":\n"
                              << read_file(root_ / "probe.log");
                return json();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto parsed = util::parse_strict(read_file(path));
        EXPECT_TRUE(parsed) << read_file(path);
        return parsed ? *parsed : json();
    }

    fs::path root_;
    Child child_;
};

json ok(json v) {
    return {{"ok", true}, {"value", std::move(v)}};
}
json err(json e) {
    return {{"ok", false}, {"error", std::move(e)}};
}

TEST_F(ShellProbe, BridgeEventsWindowsPolicyStorageAndExit) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: run through scripts/test.sh (Xvfb)";

    ASSERT_NO_FATAL_FAILURE(start());
    json main = await_report("main");
    ASSERT_FALSE(main.is_null());
    ASSERT_FALSE(main.contains("failed")) << main.dump(2);

    // Command round trips: values and raw error values arrive unchanged.
    const std::vector<std::pair<const char*, json>> expected = {
        {"echo", ok({{"a", {1, "ü"}}, {"b", nullptr}})},
        {"async", ok(42)},
        {"notFound", err("Command Probe_echo not found")},
        {"errorObject", err({{"kind", "io"}, {"message", "probe failure"}})},
        {"invalidArgs", err("invalid args `value` for command `probe_echo`: command probe_echo "
                            "missing required key value")},
        {"version", ok("0.8.3")},
        {"name", ok("Nuvak")},
        {"pathJoin", ok("/a/c/d.txt")},
        {"externalWindow",
         err("window address `https://127.0.0.1:9/` is not inside the application")},
        {"createSecond", ok(nullptr)},
        {"createFoo", ok(nullptr)},
        {"createGuard", ok(nullptr)},
        {"createPreview", ok(nullptr)},
        {"duplicate", err("a window with label `foo` already exists")},
        {"list", ok({"foo", "main", "report-guard", "report-two"})},
        {"closeFoo", ok(nullptr)},
        {"fooGone", ok(false)},
        {"storedBefore", nullptr},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(main[key], value) << key;

    // A hashed asset is kept for a year; a page and an unhashed file are fetched afresh.
    EXPECT_EQ(main["cacheControl"],
              json({{"/index.html", "no-store"},
                    {"/assets/mark-Pr0be_h4.txt", "public, max-age=31536000, immutable"},
                    {"/assets/probe.js", "no-store"}}));

    // Media plays without a user gesture: an alarm must ring with nobody at the keyboard.
    ASSERT_EQ(main["media"]["ok"], true) << main["media"].dump();
    ASSERT_FALSE(main["media"]["value"].empty());
    for (const auto& view : main["media"]["value"])
        EXPECT_EQ(view, json({{"requiresGesture", false}, {"autoplay", "allow"}})) << view.dump();

    // The policy: the inline script never ran, the fetch to an unlisted origin was refused.
    EXPECT_EQ(main["inlineScriptRan"], false);
    EXPECT_EQ(main["blockedFetch"]["ok"], false);
    bool connect_violation = false;
    for (const auto& v : main["violations"])
        connect_violation = connect_violation || (v["directive"] == "connect-src" &&
                                                  v["blocked"] == "http://127.0.0.1:9/unlisted");
    EXPECT_TRUE(connect_violation) << main["violations"].dump();

    // One event stream reaches both windows, in emission order.
    json in_order = json::array();
    for (int i = 0; i < 50; ++i) in_order.push_back(i);
    EXPECT_EQ(main["ticks"], in_order);
    json second = await_report("report-two");
    EXPECT_EQ(second["ticks"], in_order);

    // A label of no window kind reaches neither program commands nor built-ins.
    const json& foo = main["foo"];
    EXPECT_EQ(foo["echo"], err("probe_echo not allowed for window foo"));
    EXPECT_EQ(foo["version"], err("app.version not allowed for window foo"));
    EXPECT_EQ(foo["listen"], err("event.listen not allowed for window foo"));

    // A report window: what its screens never use is refused before it runs, what they use runs;
    // the refusal is logged once, without the call's arguments.
    json guard = await_report("report-guard");
    const std::vector<std::pair<const char*, json>> guarded = {
        {"masterKey", err("crypto_get_master_key not allowed for window report-guard")},
        {"masterKeyAgain", err("crypto_get_master_key not allowed for window report-guard")},
        {"setUser", err("set_current_user not allowed for window report-guard")},
        {"listen", err("event.listen not allowed for window report-guard")},
        {"emit", err("event.emit not allowed for window report-guard")},
        // Paths only from its own save dialog; no window or dialog its screens do not use.
        {"fileExists", err("file_exists not allowed for window report-guard")},
        {"write", err("write_text_file not allowed for window report-guard")},
        {"openPasswd", err("open_path not allowed for window report-guard")},
        {"createCompanion", err("window.create not allowed for window report-guard")},
        {"closeMain", err("window.close not allowed for window report-guard")},
        {"message", err("dialog.message not allowed for window report-guard")},
        {"list", err("window.list not allowed for window report-guard")},
    };
    for (const auto& [key, value] : guarded) EXPECT_EQ(guard[key], value) << key;
    EXPECT_FALSE(fs::exists(root_ / "home/yazildi.txt"));

    // A capture preview: its own capture's messages pass (to no engine here), no other message,
    // capture or window does; it closes itself.
    json preview = await_report("capture-preview-c1");
    const std::vector<std::pair<const char*, json>> previewed = {
        {"setKey", err("crypto.set_master_key not allowed for window capture-preview-c1")},
        {"setKeyAgain", err("crypto.set_master_key not allowed for window capture-preview-c1")},
        {"sessionClose", err("session.close not allowed for window capture-preview-c1")},
        {"otherCapture", err("capture.read not allowed for window capture-preview-c1")},
        {"ownCapture", err("Sidecar not running")},
        {"createMain", err("window.create not allowed for window capture-preview-c1")},
        {"closeMain", err("window.close not allowed for window capture-preview-c1")},
    };
    for (const auto& [key, value] : previewed) EXPECT_EQ(preview[key], value) << key;

    std::string log = read_file(root_ / "home/.local/state/nuvak/logs/nuvak.log");
    for (const std::string line :
         {"report-guard penceresinin crypto_get_master_key çağrısı reddedildi",
          "report-guard penceresinin window.create çağrısı reddedildi",
          "report-guard penceresinin write_text_file çağrısı reddedildi",
          "capture-preview-c1 penceresinin crypto.set_master_key çağrısı reddedildi"}) {
        auto first = log.find(line);
        EXPECT_NE(first, std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("guard-user-7"), std::string::npos) << log;
    EXPECT_EQ(log.find("guard-user-9"), std::string::npos) << log;
    EXPECT_EQ(log.find("yazildi.txt"), std::string::npos) << log;

    // The close button: the listening page was asked once and saved before it closed itself;
    // the silent page was asked once (two presses) and closed by the shell after the grace; the
    // page that did not listen went at once.
    EXPECT_EQ(main["create_saver"], ok(nullptr));
    EXPECT_EQ(main["create_silent"], ok(nullptr));
    EXPECT_EQ(main["create_plain"], ok(nullptr));
    const json asked = json::array({{{"label", "report-saver"}}});
    EXPECT_EQ(await_report("report-saver")["requests"], asked);
    EXPECT_EQ(await_report("report-silent")["requests"],
              json::array({{{"label", "report-silent"}}}));
    EXPECT_GE(main["silentClosedAfterMs"].get<int>(), 4500);
    EXPECT_EQ(main["afterCloses"], ok({"main", "report-guard", "report-two"}));
    EXPECT_FALSE(fs::exists(root_ / "out" / "report-plain.json"));

    // The window as it is shown, kept as a test artifact.
    auto shot = fs::current_path() / "artifacts" / "shell-probe.png";
    fs::create_directories(shot.parent_path());
    fs::remove(shot);
    Child import = spawn({"import", "-window", "root", shot.string()}, {}, root_ / "import.log");
    ASSERT_GT(import.pid, 0);
    EXPECT_EQ(wait_for(import), 0) << read_file(root_ / "import.log");
    EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 1000u);

    // A polite end removes the crash marker.
    ASSERT_TRUE(fs::exists(marker()));
    ::kill(child_.pid, SIGTERM);
    EXPECT_EQ(wait_for(child_), 0);
    EXPECT_FALSE(fs::exists(marker()));

    // Web storage survives the restart; a forced end keeps the marker.
    ASSERT_NO_FATAL_FAILURE(start());
    json again = await_report("main");
    EXPECT_EQ(again["storedBefore"], "kept");
    ::kill(child_.pid, SIGKILL);
    EXPECT_EQ(wait_for(child_), -SIGKILL);
    EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(ShellProbe, WithoutADisplayExplainsHowToRun) {
    auto vars = env();
    vars["DISPLAY"] = "";
    vars["WAYLAND_DISPLAY"] = "";
    child_ = spawn({NUVAK_SHELL_PROBE_PATH}, vars, root_ / "probe.log");
    ASSERT_GT(child_.pid, 0);
    EXPECT_EQ(wait_for(child_), 1);
    EXPECT_NE(read_file(root_ / "probe.log").find("xvfb-run -a"), std::string::npos)
        << read_file(root_ / "probe.log");
}

}  // namespace
}  // namespace nuvak
