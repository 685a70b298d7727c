/*
 * Checks how the platform opener turns a target into the one argument handed to the desktop
 * launcher, and how it runs that launcher. opener_argument is tested alone for which targets get
 * joined to the working directory and which pass through unchanged. open_with_default_app is then
 * run against stub handlers from the support header, which record what they receive. The tests
 * compare those recorded paths, and also check exit statuses, signals, the missing-launcher error
 * and what a child inherits. Each test makes its own ScratchDir and installs the stub's
 * environment through a scoped object.
 */
#include "platform/opener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "support/stub_opener.hpp"

namespace nuvak::platform {
namespace {

using testing::ScratchDir;

// Runs the test body from inside `dir` so relative names resolve there.
class InFolder {
  public:
    // Saves the current directory before switching so the destructor can return to it; if
    // current_path throws for a missing directory, the object never exists and nothing is
    // restored.
    explicit InFolder(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    // Restoring on scope exit means an ASSERT failure, which returns early, still leaves the
    // process in its original directory for later tests.
    ~InFolder() { std::filesystem::current_path(old_); }

  private:
    std::filesystem::path old_;
};

TEST(Opener, ArgumentIsAbsoluteUnlessAnAddress) {
    ScratchDir dir;
    InFolder here(dir.path());
    // Read after InFolder switches, so expected paths name the scratch directory; they join with a
    // literal '/', so the opener must not normalise, as the '../x' case also shows.
    auto cwd = std::filesystem::current_path().string();
    struct Case {
        std::string target, expected;
    };
    // The empty target comes back empty rather than becoming the working directory.
    for (const auto& c : std::vector<Case>{
             {"/a b/c.txt", "/a b/c.txt"},
             {"-a", cwd + "/-a"},
             {"--help", cwd + "/--help"},
             {"rapor.txt", cwd + "/rapor.txt"},
             {"../x", cwd + "/../x"},  // not resolved: the opener sees what was asked
             {"https://example.org/a?b", "https://example.org/a?b"},
             {"mailto:destek@example.org", "mailto:destek@example.org"},
             {"a:b.txt", cwd + "/a:b.txt"},
             {"-x://y", cwd + "/-x://y"},
             {"", ""},
         }) {
        auto a = opener_argument(c.target);
        ASSERT_TRUE(a.has_value()) << c.target;
        EXPECT_EQ(*a, c.expected) << c.target;
    }
    // The length 8 keeps the embedded NUL; building from a plain const char* would stop at it and
    // give '/tmp/a'.
    auto nul = opener_argument(std::string("/tmp/a\0b", 8));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().kind(), OpenerError::Kind::NulInPath);
    EXPECT_EQ(nul.error().display(), "file name contained an unexpected NUL byte");
}

TEST(Opener, RealOpenerHandsTheExactPathToTheDefaultApplication) {
    ScratchDir dir;
    testing::DesktopHandler handler(dir);
    testing::ScopedEnvList env(handler.env());
    // The name mixes spaces, ';', '$', both quote kinds and parentheses; receiving it unchanged
    // shows the argument survives the trip to the handler intact.
    auto odd = dir.write("a b;$x 'q\" (1).txt", "metin\n");
    auto folder = dir / "klasör";
    std::filesystem::create_directory(folder);
    // Opened below by its relative name from inside dir, so the handler must receive this absolute
    // form.
    auto dashed = dir.write("-r.txt", "x\n");

    ASSERT_TRUE(open_with_default_app(odd.string()).has_value());
    ASSERT_TRUE(open_with_default_app(folder.string()).has_value());
    {
        InFolder here(dir.path());
        auto r = open_with_default_app("-r.txt");
        ASSERT_TRUE(r.has_value()) << r.error().display();
    }
    // The count matches the three launches above; the handlers are waited for here because the
    // opens return before they report.
    ASSERT_TRUE(handler.wait_started(3));
    auto opened = handler.opened();
    std::sort(opened.begin(), opened.end());  // the handlers run side by side
    std::vector<std::string> want{odd.string(), folder.string(), dashed.string()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(opened, want);

    // A missing file makes the launcher exit with status 2; the message quotes the launcher, its
    // subcommand and the path, each in double quotes.
    auto missing = open_with_default_app((dir / "yok.txt").string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), OpenerError::Kind::LauncherFailed);
    EXPECT_EQ(missing.error().display(), "Launcher \"gio\" \"open\" \"" +
                                             (dir / "yok.txt").string() +
                                             "\" failed with exit status: 2");
}

// The opener returns once the application has started; a viewer that stays open is never waited
// for.
TEST(Opener, NeverWaitsForTheOpenedProgram) {
    // stays_open keeps each viewer running, so both calls must return while the first viewer is
    // still alive.
    ScratchDir dir;
    testing::DesktopHandler viewer(dir, /*stays_open=*/true);
    testing::ScopedEnvList env(viewer.env());
    auto report = dir.write("rapor.txt", "x\n");
    for (int i = 0; i < 2; ++i) {
        auto r = open_with_default_app(report.string());
        ASSERT_TRUE(r.has_value()) << r.error().display();
    }
    ASSERT_TRUE(viewer.wait_started(2));
    ASSERT_EQ(viewer.pids().size(), 2u);
    // kill with signal 0 sends nothing and only tests that the process exists, so 0 means each
    // viewer outlived both opens.
    for (pid_t pid : viewer.pids()) EXPECT_EQ(::kill(pid, 0), 0) << "both viewers are still open";
    EXPECT_EQ(viewer.opened(), (std::vector<std::string>{report.string(), report.string()}));
}

// A stub launcher on PATH runs the script tail before its own exit. The cases cover success, a
// nonzero exit code and death by SIGTERM, which is signal 15. The error text reports an exit and a
// signal differently.
TEST(Opener, StatusesOfTheOpener) {
    struct Case {
        std::string script_tail;  // runs before the stub's own exit
        std::string expected;     // empty: success
    };
    for (const auto& c : std::vector<Case>{
             {"", ""},
             {"exit 7\n", "failed with exit status: 7"},
             {"kill -TERM $$\n", "failed with signal: 15"},
         }) {
        ScratchDir dir;
        testing::OpenerOnPath stub(dir, c.script_tail);
        testing::ScopedEnvList env(stub.env());
        auto target = dir.write("r.txt", "x");
        auto r = open_with_default_app(target.string());
        if (c.expected.empty()) {
            EXPECT_TRUE(r.has_value());
        } else {
            ASSERT_FALSE(r.has_value());
            // Only the suffix is compared, since the prefix names the stub and the scratch path.
            EXPECT_TRUE(r.error().display().ends_with(c.expected)) << r.error().display();
        }
        // The single recorded line shows the stub ran once per call, failing or not, so a failed
        // launch is not retried.
        EXPECT_EQ(stub.runs(), (std::vector<std::string>{"1\t" + target.string()}));
    }
}

// With PATH holding only an empty directory no launcher exists, so the spawn itself fails. The
// errno text with code 2 comes back as SpawnFailed, not LauncherFailed.
TEST(Opener, MissingOpenerIsAnOsError) {
    ScratchDir dir;
    testing::ScopedEnv env;
    env.set("PATH", dir.path().string());
    auto r = open_with_default_app("/tmp");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), OpenerError::Kind::SpawnFailed);
    EXPECT_EQ(r.error().display(), "No such file or directory (os error 2)");
}

// A SIGPIPE ignored here must be reset to default in the child. A descriptor without close-on-exec
// must not reach the child, and the child's stdin and stdout must not be terminals.
TEST(Opener, ChildGetsDefaultSigpipeAndNoneOfOurDescriptors) {
    ScratchDir dir;
    // With 0 to 2 already open, the lowest free descriptor is at least 3; the child looks for this
    // exact number under /proc.
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 3);
    auto report = dir / "child.txt";
    // '>' writes the SigIgn line first; 'leaked' and 'tty' are appended only when a check fails,
    // so a passing run leaves exactly one line.
    testing::OpenerOnPath stub(dir, "grep SigIgn /proc/$$/status > '" + report.string() +
                                        "'\n"
                                        "if [ -e /proc/$$/fd/" +
                                        std::to_string(leaked) + " ]; then echo leaked >> '" +
                                        report.string() +
                                        "'; fi\n"
                                        "if [ -t 0 ] || [ -t 1 ]; then echo tty >> '" +
                                        report.string() + "'; fi\n");
    testing::ScopedEnvList env(stub.env());
    // Ignored dispositions survive exec, which is what the child must undo; the old handler is
    // restored at once so the rest of the binary keeps its own.
    auto old = ::signal(SIGPIPE, SIG_IGN);
    auto r = open_with_default_app(dir.path().string());
    ::signal(SIGPIPE, old);
    ::close(leaked);
    ASSERT_TRUE(r.has_value());
    auto lines = ScratchDir::read_lines(report);
    ASSERT_EQ(lines.size(), 1u) << ScratchDir::read(report);
    // SigIgn is a hex mask with bit n-1 set for ignored signal n; for SIGPIPE, 13 on Linux, that
    // is bit 12, which must be clear.
    auto mask = std::stoull(lines[0].substr(lines[0].find(':') + 1), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
}

}  // namespace
}  // namespace nuvak::platform
