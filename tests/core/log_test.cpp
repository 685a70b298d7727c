#include "core/log.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace nuvak::log {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Child modes: these run in a fresh process (see support/child_process.hpp).

const bool kRecordsChild = testing::run_if_child("log_records", [] {
    constexpr std::string_view kOwn = "nuvak_lib::services::config";
    // Before the logger is installed, records go nowhere.
    log::error(kOwn, "before install");
    install_logger();
    install_logger();  // a second registration changes nothing
    log::info("nuvak_lib", "nuvak startup");
    log::debug(kOwn, "debug line");
    write(Level::Trace, kOwn, "trace line");
    log::info("hyper::client::pool", "component info");
    log::warn("hyper::client::pool", "component warn");
    log::error("nuvak::a::b::c", "mail {} password={}", "a@b.co", "abc");
    log::error("nuvak::a::b::c", "şifrem {}, token {}", "Gizli123", "eyJ0eX1");
    log::error("nuvak::a::b::c", "güncelleme paketi çok büyük (en fazla {} bayt)", 2147483648u);
    write_log_line("STDERR", "engine", "engine says tc 12345678901");
    write_log_line("INFO", "ui:nav", "çok\nsatırlı");
    // Controls from outside, in the file and on the terminal alike.
    write_log_line("STDERR", "engine",
                   "a\x1b[2K\x1b[1G[ERROR] sahte\b\x7f \xe2\x80\xae"
                   "ters");
    log::warn("nuvak_lib::sidecar", "type={} id=1",
              std::string("x\x1b[1A\x1b[2K\n[ERROR] sahte\r\0y\xc2\x9b", 28));
    g_log("Gtk", G_LOG_LEVEL_WARNING, "gtk warning %d", 5);
    g_log("Gtk", G_LOG_LEVEL_MESSAGE, "gtk message");
    g_log("WebKit", G_LOG_LEVEL_CRITICAL, "webkit critical");
    g_log(nullptr, G_LOG_LEVEL_DEBUG, "glib debug");
    std::printf("%s\n", log_dir().c_str());
});

struct Run {
    testing::ChildResult child;
    std::vector<std::string> lines;  // file lines without their time stamps
    fs::path dir;
};

Run run_records(const TempDir& home, const testing::EnvChanges& debug) {
    testing::EnvChanges env = {{"HOME", home.path().string()},
                               {"XDG_STATE_HOME", (home / "state").string()}};
    env.insert(debug.begin(), debug.end());
    Run r;
    r.child = testing::run_child("log_records", env);
    r.dir = home / "state" / "nuvak" / "logs";
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z (.*)$)");
    for (const auto& l : lines_of(r.dir / "nuvak.log")) {
        std::smatch m;
        // A line without a stamp would be a record's continuation: there must be none.
        r.lines.push_back(std::regex_match(l, m, stamp) ? m[1].str() : "+" + l);
    }
    return r;
}

TEST(Log, FilterTargetsEchoAndRedaction) {
    const std::vector<std::string> without_debug = {
        "[INFO] [rust:nuvak_lib] nuvak startup",
        "[WARN] [rust:ext:client::pool] component warn",
        "[ERROR] [rust:b::c] mail [REDACTED-EMAIL] password=[REDACTED-SECRET]",
        "[ERROR] [rust:b::c] şifrem [REDACTED-SECRET], token [REDACTED-SECRET]",
        "[ERROR] [rust:b::c] güncelleme paketi çok büyük (en fazla 2147483648 bayt)",
        "[STDERR] [engine] engine says tc [REDACTED-TC]",
        "[INFO] [ui:nav] çok\\nsatırlı",
        "[STDERR] [engine] a\\u001b[2K\\u001b[1G[ERROR] sahte\\u0008\\u007f \\u202eters",
        "[WARN] [rust:sidecar] type=x\\u001b[1A\\u001b[2K\\n[ERROR] sahte\\r\\u0000y\\u009b id=1",
        "[WARN] [rust:ext:glib::Gtk] gtk warning 5",
        "[ERROR] [rust:ext:glib::WebKit] webkit critical",
    };
    std::vector<std::string> with_debug = without_debug;
    with_debug.insert(with_debug.begin() + 1, "[DEBUG] [rust:services::config] debug line");

    struct Case {
        const char* name;
        testing::EnvChanges env;
        const std::vector<std::string>& expected;
    };
    std::vector<Case> cases = {
        {"unset", {{"NUVAK_LOG_DEBUG", std::nullopt}}, without_debug},
        {"empty", {{"NUVAK_LOG_DEBUG", ""}}, with_debug},
        {"one", {{"NUVAK_LOG_DEBUG", "1"}}, with_debug},
        {"not UTF-8", {{"NUVAK_LOG_DEBUG", "\xFF"}}, without_debug},
    };
    for (const auto& c : cases) {
        TempDir home;
        auto r = run_records(home, c.env);
        ASSERT_EQ(r.child.exit_code, 0) << c.name << r.child.err;
        EXPECT_EQ(r.lines, c.expected) << c.name;

        // The echo: logger records only, redacted, without time stamps.
        std::vector<std::string> echo;
        for (const auto& l : c.expected)
            if (l.find("[rust:") != std::string::npos) echo.push_back(l);
        std::vector<std::string> err_lines;
        std::istringstream in(r.child.err);
        for (std::string l; std::getline(in, l);) err_lines.push_back(l);
        EXPECT_EQ(err_lines, echo) << c.name;

        EXPECT_EQ(r.child.out, r.dir.string() + "\n") << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(r.dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
        ASSERT_EQ(::stat((r.dir / "nuvak.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    }
}

const bool kLongRecordsChild = testing::run_if_child("log_long_records", [] {
    install_logger();
    log::info("nuvak_lib", "{}", std::string(70'000, 'a'));
    std::string euros;
    for (int i = 0; i < 30'000; ++i) euros += "€";  // 3 bytes each
    write_log_line("STDERR", "engine", euros);
    // A TC number that begins just before the cut is redacted before the cut, never kept in part.
    log::warn("nuvak_lib", "{}", std::string(kMaxRecordBytes - 4, 'b') + " 12345678901 sonra");
    log::info("nuvak_lib", "{}", std::string(kMaxRecordBytes, 'c'));  // exactly the limit
    for (int i = 0; i < 4; ++i) write_log_line("STDERR", "engine", std::string(10 << 20, 'x'));
    log::info("nuvak_lib", "son");
});

TEST(Log, OneRecordIsCutAt64KiBWithAMarker) {
    TempDir home;
    testing::EnvChanges env = {{"HOME", home.path().string()},
                               {"XDG_STATE_HOME", (home / "state").string()}};
    auto child = testing::run_child("log_long_records", env);
    ASSERT_EQ(child.exit_code, 0) << child.err;
    const auto dir = home / "state" / "nuvak" / "logs";
    EXPECT_FALSE(fs::exists(dir / "nuvak.log.1")) << "four huge lines rotated the history away";

    std::string euros;
    for (int i = 0; i < 21'845; ++i) euros += "€";  // 65,535 bytes: the cut keeps whole characters
    struct Case {
        std::string name;
        std::string tail;  // the line after "<stamp> "
    };
    const std::vector<Case> cases = {
        {"ascii", "[INFO] [rust:nuvak_lib] " + std::string(65'536, 'a') +
                      " … [kayıt kısaltıldı: 70000 bayt]"},
        {"multi-byte", "[STDERR] [engine] " + euros + " … [kayıt kısaltıldı: 90000 bayt]"},
        {"secret at the cut", "[WARN] [rust:nuvak_lib] " + std::string(kMaxRecordBytes - 4, 'b') +
                                  " [RE … [kayıt kısaltıldı: 65550 bayt]"},
        {"exactly the limit", "[INFO] [rust:nuvak_lib] " + std::string(kMaxRecordBytes, 'c')},
    };
    auto lines = lines_of(dir / "nuvak.log");
    ASSERT_EQ(lines.size(), 9u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto at = lines[i].find(' ');
        ASSERT_NE(at, std::string::npos) << cases[i].name;
        EXPECT_EQ(lines[i].substr(at + 1), cases[i].tail) << cases[i].name;
    }
    for (std::size_t i = 4; i < 8; ++i)
        EXPECT_TRUE(
            lines[i].ends_with(std::string(100, 'x') + " … [kayıt kısaltıldı: 10485760 bayt]"))
            << i;
    EXPECT_TRUE(lines[8].ends_with("[INFO] [rust:nuvak_lib] son"));
    EXPECT_LT(fs::file_size(dir / "nuvak.log"), 9u * 70'000u);
}

TEST(Log, FolderFollowsHomeWithoutXdgStateHome) {
    TempDir home;
    auto child = testing::run_child(
        "log_records", {{"HOME", home.path().string()}, {"XDG_STATE_HOME", std::nullopt}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    auto dir = home / ".local/state/nuvak/logs";
    EXPECT_EQ(child.out, dir.string() + "\n");
    EXPECT_EQ(lines_of(dir / "nuvak.log").size(), 11u);
}

// Text from outside shows as written and stays in its one record: every control, the line and
// paragraph separators and the bidi controls escaped, bytes of no character named; the rest kept.
TEST(Log, SingleLineMakesTextInert) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"düz metin: ş İ € 😀", "düz metin: ş İ € 😀"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\x1b[2K\x1b[1G", "\\u001b[2K\\u001b[1G"},
        {"\x1b[1A\x1b[2K", "\\u001b[1A\\u001b[2K"},
        {"x\by\x7f", "x\\u0008y\\u007f"},
        {"\n\r\t\v\f", "\\n\\r\\t\\v\\f"},
        {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f\xc2\xa0", "\\u0080\\u0085\\u009b\\u009f\xc2\xa0"},
        {"\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
        {"a\xe2\x80\xae"
         "b\xe2\x80\xaa"
         "c\xe2\x80\xad"
         "d",
         "a\\u202eb\\u202ac\\u202dd"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
        {"\xe2\x80\x8b\xe2\x80\xa7", "\xe2\x80\x8b\xe2\x80\xa7"},  // not controls
        {"a\xff"
         "b\xc3",
         "a\\xFFb\\xC3"},
        {"\\n stays \\n", "\\n stays \\n"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(single_line(in), out) << in;
        EXPECT_EQ(single_line(out), out) << "twice: " << in;
    }
    // A secret split by a line break is redacted before the break is escaped.
    EXPECT_EQ(record_text("x\npassword=Gizli123 \x1b"), "x\\npassword=[REDACTED-SECRET] \\u001b");
}

TEST(Log, ShortTarget) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"nuvak_lib", "nuvak_lib"},
        {"nuvak_lib::", ""},
        {"nuvak_lib::sidecar", "sidecar"},
        {"nuvak_lib::services::crypto", "services::crypto"},
        {"nuvak_lib::services::consultation::watchdog", "consultation::watchdog"},
        {"nuvak::a::b::c", "b::c"},
        {"nuvak::", ""},
        {"nuvak:x", "nuvak:x"},
        {"nuvak::x", "x"},
        {"a::::b", "::b"},
        {"hyper::client::pool", "client::pool"},
        {"glib::Gtk", "glib::Gtk"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(short_target(in), out) << in;
}

TEST(Log, OwnTargets) {
    std::vector<std::pair<std::string, bool>> cases = {
        {"nuvak_lib::x", true}, {"nuvak", true},         {"nuvakx", true},
        {"Nuvak", false},       {"hyper::nuvak", false}, {"", false},
    };
    for (const auto& [t, own] : cases) EXPECT_EQ(is_own_target(t), own) << t;
}

TEST(Log, LineFormat) {
    using namespace std::chrono;
    util::SysTime t = sys_days{year{2026} / 12 / 13} + hours{17} + minutes{44} + seconds{35} +
                      nanoseconds{26'999'999};
    EXPECT_EQ(log_line(t, "INFO", "rust:services::config", "[migration] taşındı: [REDACTED-EMAIL]"),
              "2026-12-13T17:44:35.026Z [INFO] [rust:services::config] [migration] taşındı: "
              "[REDACTED-EMAIL]\n");
    EXPECT_EQ(log_line(t, "STDERR", "engine", "a\nb"),
              "2026-12-13T17:44:35.026Z [STDERR] [engine] a\nb\n");
}

void write_size(const fs::path& p, std::uint64_t size) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(p, size);
}

TEST(LogFile, RotationBoundary) {
    struct Case {
        std::uint64_t size;
        std::vector<int> older_present;  // generations that exist before the line
        bool rotates;
    };
    std::vector<Case> cases = {
        {0, {}, false},
        {kRotateBytes - 1, {}, false},
        {kRotateBytes, {}, true},
        {kRotateBytes + 100, {1}, true},
        {kRotateBytes, {1, 2, 3}, true},
        {kRotateBytes - 1, {1, 2, 3}, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto current = dir / "nuvak.log";
        write_size(current, c.size);
        for (int g : c.older_present) {
            std::ofstream(dir / fmt::format("nuvak.log.{}", g)) << "gen" << g << "\n";
        }
        {
            LogFile file(current);
            file.append("new line\n");
        }
        std::string ctx = fmt::format("size {} older {}", c.size, c.older_present.size());
        if (!c.rotates) {
            EXPECT_EQ(fs::file_size(current), c.size + 9) << ctx;
            continue;
        }
        EXPECT_EQ(lines_of(current), std::vector<std::string>{"new line"}) << ctx;
        EXPECT_EQ(fs::file_size(dir / "nuvak.log.1"), c.size) << ctx;
        for (int g : c.older_present) {
            auto moved = dir / fmt::format("nuvak.log.{}", g + 1);
            if (g == kOlderFiles) continue;  // the oldest is gone
            EXPECT_EQ(lines_of(moved), std::vector<std::string>{fmt::format("gen{}", g)}) << ctx;
        }
        int files = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
        EXPECT_EQ(files, 1 + std::min<int>(kOlderFiles, c.older_present.size() + 1)) << ctx;
    }
}

TEST(LogFile, CreatesPrivateFileAndRetriesOpening) {
    TempDir dir;
    LogFile file(dir / "missing" / "nuvak.log");
    file.append("dropped\n");  // no folder yet: dropped silently
    fs::create_directory(dir / "missing");
    file.append("kept\n");
    EXPECT_EQ(lines_of(dir / "missing" / "nuvak.log"), std::vector<std::string>{"kept"});
    EXPECT_EQ(fs::status(dir / "missing" / "nuvak.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LogFile, ThreadsAcrossRotationLoseAndTearNoLine) {
    TempDir dir;
    auto current = dir / "nuvak.log";
    // Start close to the threshold so the run crosses exactly one or two rotations.
    const std::string filler = std::string(99, 'f') + "\n";
    {
        std::ofstream out(current, std::ios::binary);
        for (std::uint64_t n = 0; n + filler.size() <= kRotateBytes - 200'000; n += filler.size())
            out << filler;
    }
    const auto filler_lines = lines_of(current).size();

    constexpr int kThreads = 8, kLines = 10'000;
    LogFile file(current);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&file, t] {
            for (int i = 0; i < kLines; ++i)
                file.append(
                    fmt::format("2026-01-01T00:00:00.000Z [INFO] [rust:t{}] line {:05} "
                                "with some padding to make it longer\n",
                                t, i));
        });
    }
    for (auto& th : threads) th.join();

    static const std::regex well_formed(
        R"(^2026-01-01T00:00:00\.000Z \[INFO\] \[rust:t(\d)\] line (\d{5}) with some padding to make it longer$)");
    std::set<std::pair<int, int>> seen;
    std::size_t fillers = 0;
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        ++files;
        for (const auto& l : lines_of(e.path())) {
            std::smatch m;
            if (l == filler.substr(0, filler.size() - 1)) {
                ++fillers;
            } else if (std::regex_match(l, m, well_formed)) {
                EXPECT_TRUE(seen.emplace(std::stoi(m[1]), std::stoi(m[2])).second) << l;
            } else {
                ADD_FAILURE() << "torn line: " << l;
            }
        }
    }
    EXPECT_LE(files, 1 + kOlderFiles);
    EXPECT_GE(files, 2);  // at least one rotation happened
    EXPECT_EQ(fillers, filler_lines);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
    EXPECT_LT(fs::file_size(current), kRotateBytes + 200);
}

}  // namespace
}  // namespace nuvak::log
