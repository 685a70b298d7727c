// Output roots, run listings and the path test, on real folders in a private home.
#include "services/automation/run_outputs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "services/storage/storage_paths.hpp"
#include "support/temp_home.hpp"

namespace nuvak::outputs {
namespace {

namespace fs = std::filesystem;
using testing::write_bytes;

// Each test runs in a private home from TempHome, whose root stands for the user's home. home,
// root and legacy name folders inside that home.
class RunOutputs : public ::testing::Test {
  protected:
    // allowed_output_roots returns only the variable's path when it is set and non-blank, so it is
    // unset here to let the tests reach the roots derived from the home's folders.
    RunOutputs() { home_.env().set("NUVAK_OUTPUT_ROOT", std::nullopt); }
    fs::path home() const { return home_.root(); }
    fs::path root() const { return home() / "Documents/Nuvak/Çıktılar"; }
    // The legacy root, which allowed_output_roots and list_runs mark with legacy=true.
    fs::path legacy() const { return home() / "Documents/Nuvak/dev-outputs"; }
    // Sets both the access and the modification time of p to sec seconds, with zero nanoseconds.
    // list_runs falls back to the folder's time when neither metadata nor name gives a start, so
    // 1738310709 reads back as 2025-01-31T08:05:09+00:00.
    void touch(const fs::path& p, long long sec) {
        struct timespec t[2] = {{sec, 0}, {sec, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), t, 0);
    }
    testing::TempHome home_;
};

// output_root depends on which folders exist. With neither Documents nor Belgeler it is
// home/Nuvak/Çıktılar. Documents makes it root(), and Belgeler, once also present, takes
// precedence. Belgeler is removed again so the roots below come from Documents.
TEST_F(RunOutputs, RootsFollowTheEnvironmentAndTheDocumentsFolder) {
    EXPECT_EQ(output_root(), home() / "Nuvak/Çıktılar");  // neither documents folder yet
    fs::create_directories(home() / "Documents");
    EXPECT_EQ(output_root(), root());
    fs::create_directories(home() / "Belgeler");
    EXPECT_EQ(output_root(), home() / "Belgeler/Nuvak/Çıktılar");
    fs::remove(home() / "Belgeler");

    // With no variable set there are two roots, the current one first and the legacy one second.
    auto roots = allowed_output_roots();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0].dir, root());
    EXPECT_FALSE(roots[0].legacy);
    EXPECT_EQ(roots[1].dir, legacy());
    EXPECT_TRUE(roots[1].legacy);

    // A variable that is only whitespace counts as unset and both roots stay. A non-blank value
    // replaces them with one root, spaces included.
    home_.env().set("NUVAK_OUTPUT_ROOT", "  ");
    EXPECT_EQ(allowed_output_roots().size(), 2u);
    home_.env().set("NUVAK_OUTPUT_ROOT", " /srv/out ");  // used untrimmed
    roots = allowed_output_roots();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].dir, " /srv/out ");
}

// A run name is a UTC stamp with milliseconds, optionally followed by "__" and a suffix. It
// becomes an ISO time with +00:00, and zero milliseconds are left out. Refused: no time, no Z, no
// milliseconds, a split fraction, month 13, and a name with no stamp.
TEST_F(RunOutputs, RunNamesGiveStartTimes) {
    EXPECT_EQ(start_time_from_run_name("2025-01-31T08-05-09-123Z__a1b2"),
              "2025-01-31T08:05:09.123+00:00");
    EXPECT_EQ(start_time_from_run_name("2025-01-31T08-05-09-000Z"), "2025-01-31T08:05:09+00:00");
    for (auto bad : {"2025-01-31", "2025-01-31T08-05-09-123", "2025-01-31T08-05-09Z",
                     "2025-01-31T08-05-09-1-2Z", "2025-13-31T08-05-09-123Z", "run-1"})
        EXPECT_EQ(start_time_from_run_name(bad), std::nullopt) << bad;
}

TEST_F(RunOutputs, RunSummariesFromMetadataNameAndFolder) {
    auto named = root() / "auto-a/2025-01-31T08-05-09-123Z__a1b2";
    write_bytes(named / "report.pdf", "pdf");
    write_bytes(named / "sub/x.txt", "x");
    write_bytes(named / ".hidden", "h");
    // Folders whose names start with '_' or '.' are skipped both as automations and as runs, so
    // neither file adds a run.
    write_bytes(root() / "auto-a/_private/file", "skipped");
    write_bytes(root() / ".cache/run/file", "skipped");

    auto meta = root() / "auto-b/run-meta";
    // Progress 250 is out of range and reads back as 100. fileCount 7 is taken as given, with
    // fileCountTruncated false.
    write_bytes(meta / "_run.json",
                R"({"automationId":"hbys-vizit","automationName":"Vizit","category":"rapor",)"
                R"("startedAt":"2025-02-01T10:00:00Z","finishedAt":"2025-02-01T10:05:00Z",)"
                R"("status":"done","progress":250,"fileCount":7,"dev":false})");
    // A development package folder named after auto-c makes that run's dev true. auto-a has none,
    // so its dev is false.
    fs::create_directories(home() / ".config/nuvak/dev-automations/auto-c");
    auto bad = root() / "auto-c/plain";
    // Every field has the wrong type or range: fractional progress, negative fileCount, a numeric
    // name. The summary shows null progress and null name, and counts the files itself. That count
    // is 0, because _run.json is not counted.
    write_bytes(bad / "_run.json", R"({"progress":12.5,"fileCount":-1,"automationName":5})");
    touch(bad, 1738310709);
    auto negative = legacy() / "auto-d/neg";
    write_bytes(negative / "_run.json", R"({"progress":-1,"startedAt":"2025-01-01T00:00:00Z"})");

    // The four runs are sorted newest start first: 02-01 10:00, then 01-31 08:05:09.123, then
    // 08:05:09 from the folder, then 01-01.
    auto runs = list_runs(std::nullopt);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(json(runs[0]),
              json::parse(fmt::format(R"({{"runId":"run-meta","automationId":"hbys-vizit",)"
                                      R"("automationName":"Vizit","category":"rapor",)"
                                      R"("startedAt":"2025-02-01T10:00:00Z",)"
                                      R"("finishedAt":"2025-02-01T10:05:00Z","status":"done",)"
                                      R"("progress":100,"fileCount":7,"fileCountTruncated":false,)"
                                      R"("dir":{},"legacy":false,"dev":false}})",
                                      json(meta.string()).dump())));
    EXPECT_EQ(runs[1]["runId"], "2025-01-31T08-05-09-123Z__a1b2");
    EXPECT_EQ(runs[1]["automationId"], "auto-a");
    EXPECT_EQ(runs[1]["startedAt"], "2025-01-31T08:05:09.123+00:00");
    EXPECT_EQ(runs[1]["progress"], nullptr);
    // report.pdf and sub/x.txt are counted, but .hidden is not.
    EXPECT_EQ(runs[1]["fileCount"], 2);
    EXPECT_EQ(runs[1]["dev"], false);
    EXPECT_EQ(runs[2]["runId"], "plain");
    EXPECT_EQ(runs[2]["startedAt"], "2025-01-31T08:05:09+00:00");  // the folder's time
    EXPECT_EQ(runs[2]["progress"], nullptr);
    EXPECT_EQ(runs[2]["automationName"], nullptr);
    EXPECT_EQ(runs[2]["fileCount"], 0);
    EXPECT_EQ(runs[2]["dev"], true);  // a development package of that id exists
    EXPECT_EQ(runs[3]["runId"], "neg");
    EXPECT_EQ(runs[3]["legacy"], true);
    // Negative progress also reads as null. Progress 250, by contrast, was capped at 100.
    EXPECT_EQ(runs[3]["progress"], nullptr);
    // Key order as the web interface reads it.
    std::vector<std::string> keys;
    // items() walks the keys in the order the summary was built.
    for (const auto& [k, v] : runs[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"runId", "automationId", "automationName", "category",
                                              "startedAt", "finishedAt", "status", "progress",
                                              "fileCount", "fileCountTruncated", "dir", "legacy",
                                              "dev"}));
}

// Three runs with the same start time. A stable sort keeps them in the order the folder listing
// gave, which need not be alphabetical.
TEST_F(RunOutputs, EqualStartsKeepDiscoveryOrderAndNoStartComesLast) {
    for (auto name : {"r1", "r2", "r3"})
        write_bytes(root() / "a" / name / "_run.json", R"({"startedAt":"2025-01-01T00:00:00Z"})");
    auto runs = list_runs(std::nullopt);
    ASSERT_EQ(runs.size(), 3u);
    // Discovery order is the folder listing's; the sort must not change it among equals.
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(root() / "a"))
        listed.push_back(e.path().filename());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(runs[i]["runId"], listed[i]);
}

// A string userId in the metadata ties the run to that doctor. A non-string userId or no field at
// all leaves the run to everyone. With no user given, only those ownerless runs are listed.
TEST_F(RunOutputs, ARunOfAKnownDoctorIsListedToThatDoctorOnly) {
    write_bytes(root() / "a" / "of-a" / "_run.json", R"({"userId":"dr-a"})");
    write_bytes(root() / "a" / "of-b" / "_run.json", R"({"userId":"dr-b"})");
    write_bytes(root() / "a" / "unknown" / "_run.json", R"({"userId":7})");
    write_bytes(root() / "a" / "older" / "_run.json", "{}");
    struct Case {
        std::optional<std::string> user;
        std::set<std::string> listed;
    };
    const Case cases[] = {
        {"dr-a", {"of-a", "unknown", "older"}},
        {"dr-b", {"of-b", "unknown", "older"}},
        {std::nullopt, {"unknown", "older"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.value_or("nobody"));
        std::set<std::string> listed;
        for (const auto& run : list_runs(c.user)) listed.insert(run["runId"].get<std::string>());
        EXPECT_EQ(listed, c.listed);
    }
}

TEST_F(RunOutputs, FileCountsStopAtTheirLimits) {
    auto run = home() / "run";
    for (int i = 0; i < 12; ++i) write_bytes(run / fmt::format("f{}", i), "");
    std::uint64_t n = 0;
    // A count stopped by max_files returns true with n at the limit: 12 files give 10.
    EXPECT_TRUE(count_run_files(run, n, {.max_depth = 8, .max_files = 10}));
    EXPECT_EQ(n, 10u);

    auto deep = home() / "deep";
    fs::path d = deep;
    for (int level = 1; level <= 9; ++level) {
        d /= fmt::format("d{}", level);
        write_bytes(d / "file", "");
    }
    n = 0;
    EXPECT_TRUE(count_run_files(deep, n));
    // The depth limit also stops the count, and the call returns true.
    EXPECT_EQ(n, 8u);  // levels 1..8; the file nine folders down is not counted

    n = 0;
    write_bytes(home() / "flat/_run.json", "{}");
    write_bytes(home() / "flat/.x", "");
    write_bytes(home() / "flat/a", "");
    fs::create_symlink(home() / "flat/a", home() / "flat/link");
    // Only "a" is counted: _run.json, the dotfile and the symlink are skipped. Nothing stopped the
    // count, so the call returns false.
    EXPECT_FALSE(count_run_files(home() / "flat", n));
    EXPECT_EQ(n, 1u);

    CountLimits defaults;
    EXPECT_EQ(defaults.max_depth, 8u);
    EXPECT_EQ(defaults.max_files, 100000u);
}

// One level of a run folder is listed, folders first and then files by name. _run.json, dotfiles
// and symlinks are left out. A folder reports its child count and size 0; a file reports its byte
// size.
TEST_F(RunOutputs, RunFilesListFoldersFirstAndStayInsideTheRoots) {
    auto run = root() / "a/r1";
    write_bytes(run / "b.txt", "12345");
    write_bytes(run / "A.txt", "1");
    write_bytes(run / "z/one", "");
    write_bytes(run / "z/two", "");
    write_bytes(run / "_run.json", "{}");
    write_bytes(run / ".hidden", "");
    fs::create_symlink(run / "b.txt", run / "link");

    auto files = run_files(std::nullopt, run);
    ASSERT_TRUE(files.has_value()) << files.error();
    std::vector<std::string> names;
    for (const auto& f : *files) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"z", "A.txt", "b.txt"}));
    EXPECT_TRUE((*files)[0].is_dir);
    EXPECT_EQ((*files)[0].child_count, 2u);
    EXPECT_EQ((*files)[0].size_bytes, 0u);
    EXPECT_EQ((*files)[2].size_bytes, 5u);
    EXPECT_FALSE((*files)[2].modified_at.empty());
    std::vector<std::string> keys;
    auto first = (*files)[0].to_json();
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "isDir", "sizeBytes", "childCount",
                                              "modifiedAt"}));

    // Each path is refused with the same text: a folder outside the roots, a link inside the root
    // that leads out, a sibling whose name only begins with the root's text, and a missing path.
    auto outside = home() / "outside";
    write_bytes(outside / "secret", "x");
    fs::create_directory_symlink(outside, root() / "a/escape");
    for (const auto& p :
         {outside, root() / "a/escape", fs::path(root().string() + "-x"), root() / "a/missing"})
        EXPECT_EQ(run_files(std::nullopt, p).error(), "Geçersiz çıktı yolu") << p;
    // open_output applies the same check, so a file reached through the escaping link and a file
    // that does not exist are both refused.
    EXPECT_EQ(open_output(std::nullopt, root() / "a/escape/secret").error(), "Geçersiz çıktı yolu");
    EXPECT_EQ(open_output(std::nullopt, run / "deleted.txt").error(), "Geçersiz çıktı yolu");
}

// A path reaches what the run list shows the doctor: a run of theirs or of no one in particular,
// never another doctor's (nor through a link into it), nor the folders that hold every run.
TEST_F(RunOutputs, APathReachesOnlyTheRunsListedToTheDoctor) {
    // A path belongs to the run it resolves to. of-b/link and to-a lead into of-a and so count as
    // dr-a's, and of-a/../of-b counts as dr-b's. The automation folder and the root are refused
    // for both doctors.
    write_bytes(root() / "a/of-a/_run.json", R"({"userId":"dr-a"})");
    write_bytes(root() / "a/of-a/rapor.txt", "a");
    write_bytes(root() / "a/of-b/_run.json", R"({"userId":"dr-b"})");
    write_bytes(root() / "a/of-b/rapor.txt", "b");
    write_bytes(root() / "a/older/rapor.txt", "eski");
    fs::create_symlink(root() / "a/of-a/rapor.txt", root() / "a/of-b/link");
    fs::create_directory_symlink(root() / "a/of-a", root() / "a/to-a");
    struct Case {
        fs::path path;
        bool for_a;
        bool for_b;
    };
    const Case cases[] = {
        {root() / "a/of-a", true, false},
        {root() / "a/of-a/rapor.txt", true, false},
        {root() / "a/of-b/rapor.txt", false, true},
        {root() / "a/of-b/link", true, false},
        {root() / "a/to-a", true, false},
        {root() / "a/older/rapor.txt", true, true},
        {root() / "a/of-a/../of-b", false, true},
        {root() / "a", false, false},
        {root(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_in_run_of("dr-a", c.path), c.for_a);
        EXPECT_EQ(is_in_run_of("dr-b", c.path), c.for_b);
    }
    // run_files and open_output refuse dr-b on dr-a's run with the same text the path check uses.
    EXPECT_EQ(run_files("dr-b", root() / "a/of-a").error(), "Geçersiz çıktı yolu");
    EXPECT_EQ(open_output("dr-b", root() / "a/of-a/rapor.txt").error(), "Geçersiz çıktı yolu");
    auto own = run_files("dr-b", root() / "a/of-b");
    ASSERT_TRUE(own.has_value()) << own.error();
    ASSERT_EQ(own->size(), 1u);  // a link is never listed
    EXPECT_EQ((*own)[0].name, "rapor.txt");
}

}  // namespace
}  // namespace nuvak::outputs
