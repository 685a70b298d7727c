// End-to-end: `nuvak --smoke` of the built program against the build's staged resources. Its log
// has the fixed path /tmp/nuvak-smoke.log, so each run gets a private /tmp (a mount namespace of
// its own) where other runs cannot write into it; a resource folder is swapped the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/invoke_process.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ScratchDir;

// Path to the build's staged resources. Case setups mount a replacement folder over it.
const fs::path kStaged = NUVAK_STAGED_RESOURCES;

// Runs a program under `unshare` with `private_tmp` mounted on /tmp and, when given, `replace`
// mounted over `target`.
ChildProcess::Options in_private_tmp(const ScratchDir& dir, const fs::path& private_tmp,
                                     const std::optional<fs::path>& replace, const fs::path& target,
                                     std::vector<std::string> command, ChildProcess::Env env) {
    // The replacement first: it may itself lie under /tmp. A checkout under /tmp (the program,
    // its staged resources) stays visible through a bind inside the private /tmp.
    static const std::string script =
        "if [ -n \"$2\" ]; then mount --bind \"$2\" \"$3\" || exit 97; fi; "
        "case \"$4\" in /tmp/?*) rel=${4#/tmp/}; mkdir -p \"$1/$rel\" && "
        "mount --rbind \"$4\" \"$1/$rel\" || exit 97;; esac; "
        "mount --rbind \"$1\" /tmp || exit 97; "
        "shift 4; exec \"$@\"";
    // Positional parameters of the script: "sh" is $0, then $1 is the private tmp, $2 the
    // replacement (empty for none), $3 the mount target and $4 the normalized source dir. Exit
    // code 97 marks a failed mount, apart from the program's own codes. For example, WithoutAgent
    // gives $2 = dir/res and $3 = kStaged.
    std::vector<std::string> args = {"--mount",
                                     "--propagation",
                                     "private",
                                     "--",
                                     "/bin/sh",
                                     "-c",
                                     script,
                                     "sh",
                                     private_tmp.string(),
                                     replace ? replace->string() : "",
                                     target.string(),
                                     fs::path(NUVAK_SOURCE_DIR).lexically_normal().string()};
    // The command follows the four parameters and becomes "$@" once the script has shifted them
    // away.
    args.insert(args.end(), command.begin(), command.end());
    // The child runs in the scratch dir, and its standard error goes to dir/stderr.
    return {"/usr/bin/unshare", args, dir.path(), std::move(env), {}, dir / "stderr", false};
}

// Runs /bin/true in a private mount namespace. A nonzero exit, such as when the user may not
// create namespaces, makes the tests skip.
bool can_use_mount_namespaces() {
    ScratchDir dir;
    ChildProcess probe({"/usr/bin/unshare",
                        {"--mount", "--propagation", "private", "--", "/bin/true"},
                        dir.path(),
                        {},
                        {},
                        dir / "stderr",
                        false});
    return probe.wait_exit() == 0;
}

// The staged resources, with or without the desktop agent, in a folder of their own.
fs::path copy_resources(const fs::path& to, bool agent) {
    // The node_modules and chromium folders are created empty; only node, the engine bundle and,
    // when asked, the agent are brought over.
    fs::create_directories(to / "node_modules");
    fs::create_directories(to / "chromium");
    // node is recreated as a link with the staged link's own target instead of copying the file it
    // names.
    fs::create_symlink(fs::read_symlink(kStaged / "node"), to / "node");
    fs::copy_file(kStaged / "engine.bundle.cjs", to / "engine.bundle.cjs");
    if (agent) fs::copy_file(kStaged / "nuvak-desktop-agent", to / "nuvak-desktop-agent");
    return to;
}

// Every run's log, passing or failing, must begin with this line.
constexpr std::string_view kLogLine = "[smoke] log dosyası → /tmp/nuvak-smoke.log\n";
constexpr std::string_view kPass = "[smoke] PASS — engine.ready + ping/pong\n";

// The size check comes first so substr is never asked for a position before the start of `text`.
bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

TEST(SmokeProcess, RunsAgainstTheStagedResourcesAndFailsWithTheDesignsTexts) {
    if (!can_use_mount_namespaces()) GTEST_SKIP() << "mount namespaces are not available here";

    // Hidden mounts an empty folder over the staged resources, so the program finds none beside
    // itself. WithoutAgent mounts a copy that lacks the agent.
    enum class Resources { Staged, Hidden, WithoutAgent };
    struct Case {
        std::string name;
        Resources resources;
        ChildProcess::Env env;
        int code;
        std::vector<std::string> contains;
        std::string last;
    };
    const std::string staged = kStaged.string();
    const std::vector<Case> cases = {
        {"staged resources",
         Resources::Staged,
         {},
         0,
         {"[smoke] resource dir = " + staged + "\n[smoke] node = " + staged +
              "/node\n[smoke] engine = " + staged + "/engine.bundle.cjs\n",
          "[smoke] masaüstü ajanı = " + staged +
              "/nuvak-desktop-agent\n[smoke] masaüstü ajanı hello yanıtı verdi\n",
          "[smoke] engine.ready alındı; ping gönderiliyor\n"},
         std::string(kPass)},
        {"no resources beside the program",
         Resources::Hidden,
         {},
         1,
         {},
         std::string(kLogLine) + "[smoke] FAIL: resource dir not found (looked at exe parent)\n"},
        {"a build without the desktop agent",
         Resources::WithoutAgent,
         {},
         0,
         {"[smoke] masaüstü ajanı yok (bu derlemede bundle edilmemiş)\n"},
         std::string(kPass)},
        {"an agent that answers without a protocol",
         Resources::Staged,
         {{"AGENT_MODE", "noprotocol"}},
         1,
         {},
         "[smoke] FAIL: masaüstü ajanı: hello yanıtı gelmedi ya da hata döndü\n"},
        {"an engine that ends at once",
         Resources::Staged,
         {{"NUVAK_STANDIN_SCENARIO", R"({"rawTail":""})"}},
         1,
         {},
         "[smoke] FAIL — pipe kapandı, engine.ready veya pong gelmedi\n"},
    };
    // Each case gets a scratch dir and a tmp of its own, so no log from an earlier case is read.
    for (const auto& c : cases) {
        ScratchDir dir;
        auto tmp = dir / "tmp";
        fs::create_directories(tmp);
        std::optional<fs::path> replace;
        if (c.resources == Resources::Hidden)
            fs::create_directories(replace.emplace(dir / "empty"));
        if (c.resources == Resources::WithoutAgent) replace = copy_resources(dir / "res", false);
        ChildProcess app(
            in_private_tmp(dir, tmp, replace, kStaged, {NUVAK_APP_PATH, "--smoke"}, c.env));
        // The run may take up to 60 seconds. Its standard error is printed if the code differs.
        EXPECT_EQ(app.wait_exit(std::chrono::seconds(60)), c.code) << c.name << app.stderr_text();

        auto log = ScratchDir::read(tmp / "nuvak-smoke.log");
        // rfind with position 0 returns 0 only when the log begins with kLogLine.
        EXPECT_EQ(log.rfind(kLogLine, 0), 0u) << c.name << log;
        EXPECT_TRUE(ends_with(log, c.last)) << c.name << log;
        for (const auto& part : c.contains)
            EXPECT_NE(log.find(part), std::string::npos) << c.name << log;
        // The same lines went to standard error.
        EXPECT_EQ(app.stderr_text(), log) << c.name;
        struct stat st {};
        // lstat reads the log entry itself, not anything it might link to.
        ASSERT_EQ(::lstat((tmp / "nuvak-smoke.log").c_str(), &st), 0) << c.name;
        // The log must be readable and writable by its owner only (mode 0600).
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    }
}

// A link planted at the fixed log path must not be followed: its target stays untouched and the
// run still passes.
TEST(SmokeProcess, ALinkAtTheLogPathIsNotFollowed) {
    if (!can_use_mount_namespaces()) GTEST_SKIP() << "mount namespaces are not available here";
    ScratchDir dir;
    auto tmp = dir / "tmp";
    fs::create_directories(tmp);
    dir.write("tmp/victim", "keep me");
    // The relative target "victim" resolves inside the private tmp, next to the link.
    fs::create_symlink("victim", tmp / "nuvak-smoke.log");
    ChildProcess app(
        in_private_tmp(dir, tmp, std::nullopt, kStaged, {NUVAK_APP_PATH, "--smoke"}, {}));
    // The test still runs, with its lines on standard error only.
    EXPECT_EQ(app.wait_exit(std::chrono::seconds(60)), 0) << app.stderr_text();
    EXPECT_TRUE(ends_with(app.stderr_text(), kPass)) << app.stderr_text();
    // The victim's content is unchanged, so nothing was written through the link.
    EXPECT_EQ(ScratchDir::read(tmp / "victim"), "keep me");
    // The link is still there, so the program neither removed nor replaced it.
    EXPECT_TRUE(fs::is_symlink(tmp / "nuvak-smoke.log"));
}

}  // namespace
}  // namespace nuvak
