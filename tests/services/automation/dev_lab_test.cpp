// The developer lab on real folders in a private home.
#include "services/automation/dev_lab.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.hpp"

namespace nuvak::dev_lab {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

// Each test runs in a private home, so the dev-automations, checkpoints and output folders are all
// fresh.
class DevLab : public ::testing::Test {
  protected:
    // Run folders are read from NUVAK_OUTPUT_ROOT, which is pointed at home/out so list_runs looks
    // under home/out/<id>.
    DevLab() { home_.env().set("NUVAK_OUTPUT_ROOT", (home_.root() / "out").string()); }
    fs::path home() const { return home_.root(); }
    // Where an installed package's folder lives for a given id.
    fs::path dev(std::string_view id) const {
        return home() / ".config/nuvak/dev-automations" / id;
    }
    fs::path work(std::string_view manifest) {
        // The counter gives each call its own folder, w1, w2 and so on, holding the given manifest
        // and a stub index.js, so cases never share a source.
        auto dir = home() / "work" / fmt::format("w{}", ++n_);
        write_bytes(dir / "manifest.json", std::string(manifest));
        write_bytes(dir / "index.js", "module.exports = {};\n");
        return dir;
    }
    testing::TempHome home_;
    int n_ = 0;
};

TEST_F(DevLab, InstallReplacesTheFolderWithoutDevFolders) {
    auto src = work(R"({"dev":true,"id":"lab-1","name":"Lab","version":"2.0.0",)"
                    R"("description":"d","icon":"i.png","output":"pdf","configSchema":null})");
    // .git and node_modules are created to show they are left out of the install, while lib itself
    // is kept, empty.
    write_bytes(src / ".git/HEAD", "x");
    write_bytes(src / "lib/node_modules/dep.js", "x");
    // A file from an earlier install must be gone afterwards: the folder is replaced, not merged.
    write_bytes(dev("lab-1") / "stale.js", "from before");

    auto summary = install_package(src);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    // The summary echoes the manifest's fields in fixed order; configSchema appears because the
    // manifest has it.
    EXPECT_EQ(summary->dump(),
              R"({"id":"lab-1","name":"Lab","version":"2.0.0","description":"d","icon":"i.png",)"
              R"("output":"pdf","configSchema":null})");
    EXPECT_EQ(testing::entries(dev("lab-1")),
              (std::vector<std::string>{"index.js", "lib", "manifest.json"}));
    EXPECT_TRUE(fs::is_empty(dev("lab-1") / "lib"));
}

TEST_F(DevLab, SummaryDefaults) {
    // Non-string name and version fall back to fixed defaults, a missing description becomes ""
    // and icon and output become null; configSchema is absent here because the manifest lacks it.
    EXPECT_EQ(package_summary(json::parse(R"({"id":"x","name":5,"version":[1]})")).dump(),
              R"j({"id":"x","name":"(adı yok)","version":"0.0.0","description":"","icon":null,)j"
              R"j("output":null})j");
}

TEST_F(DevLab, InstallRefusals) {
    auto empty = home() / "work/empty";
    fs::create_directories(empty);
    auto no_index = home() / "work/no-index";
    write_bytes(no_index / "manifest.json", "{nope");
    auto piped_index = work(R"({"dev":true,"id":"x"})");
    fs::remove(piped_index / "index.js");
    // index.js is replaced by a FIFO so the install must refuse a non-regular file rather than try
    // to read it.
    ASSERT_EQ(::mkfifo((piped_index / "index.js").c_str(), 0600), 0);
    struct Case {
        fs::path dir;
        std::string error;
    };
    // no_index has an unparsable manifest yet gets the index.js error, so index.js is checked
    // before the manifest is read; dev must be the boolean true, and an id with a dot is refused.
    const Case cases[] = {
        {empty, "Seçilen klasörde manifest.json bulunamadı."},
        {no_index, "Seçilen klasörde index.js bulunamadı."},  // before the manifest is read
        {piped_index, "index.js düz bir dosya değil."},
        {work("{nope"), "manifest.json geçersiz JSON."},
        {work(R"({"dev":"true","id":"x"})"), "Dev Lab paketinde manifest.dev: true zorunludur."},
        {work(R"({"id":"x"})"), "Dev Lab paketinde manifest.dev: true zorunludur."},
        {work(R"({"dev":true})"), "manifest.json'da 'id' alanı bulunamadı."},
        {work(R"({"dev":true,"id":"a.b"})"), "Güvensiz paket id: a.b"},
    };
    for (const auto& c : cases) EXPECT_EQ(install_package(c.dir).error(), c.error) << c.dir;
    // No refusal leaves a dev-automations folder behind.
    EXPECT_FALSE(fs::exists(home() / ".config/nuvak/dev-automations"));
}

// Only a folder with a parseable manifest marked dev and a name not starting with an underscore is
// listed; the hidden, broken, non-dev, empty and loose entries are all skipped.
TEST_F(DevLab, ListAndRemove) {
    EXPECT_TRUE(list_packages()->empty());
    ASSERT_TRUE(install_package(work(R"({"dev":true,"id":"one"})")).has_value());
    write_bytes(dev("_hidden") / "manifest.json", R"({"dev":true,"id":"_hidden"})");
    write_bytes(dev("broken") / "manifest.json", "{");
    write_bytes(dev("not-dev") / "manifest.json", R"({"id":"not-dev"})");
    fs::create_directories(dev("empty"));
    write_bytes(dev("loose-file"), "x");

    auto list = list_packages();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["id"], "one");

    EXPECT_TRUE(remove_package("one").has_value());
    EXPECT_FALSE(fs::exists(dev("one")));
    // A second removal of the same id reports it as missing, and a path-like id is refused before
    // any file is touched.
    EXPECT_EQ(remove_package("one").error(), "Paket bulunamadı: one");
    EXPECT_EQ(remove_package("../x").error(), "Güvensiz paket id: ../x");
}

TEST_F(DevLab, RunsOfEveryRootNewestFirst) {
    // An unsafe id is refused with its own message, and a package with no runs gives an empty
    // list, not an error.
    EXPECT_EQ(list_runs("a.b").error(), "Geçersiz paket id.");
    EXPECT_TRUE(list_runs("lab")->empty());

    auto older = home() / "out/lab/run-old";
    write_bytes(older / "_meta.json", R"({"steps":3})");
    write_bytes(older / "report.txt", "x");
    write_bytes(older / "pages/p1.html", "x");
    write_bytes(older / ".tmp", "x");
    auto newer = home() / "out/lab/run-new";
    write_bytes(newer / "_meta.json", "{broken");
    write_bytes(home() / "out/lab/_skip/x", "x");
    // Folder times are set so run-new is clearly newer; runs come newest first and _skip, starting
    // with an underscore, is not a run.
    for (auto [dir, sec] : {std::pair{older, 1738310709LL}, std::pair{newer, 1738310800LL}}) {
        struct timespec t[2] = {{sec, 0}, {sec, 0}};
        ::utimensat(AT_FDCWD, dir.c_str(), t, 0);
    }

    auto runs = list_runs("lab");
    ASSERT_TRUE(runs.has_value()) << runs.error();
    ASSERT_EQ(runs->size(), 2u);
    EXPECT_EQ(
        (*runs)[0].dump(),
        fmt::format(R"({{"runId":"run-new","dir":{},"modifiedAt":"2025-01-31T08:06:40+00:00",)"
                    R"("meta":null,"files":["_meta.json"]}})",
                    json(newer.string()).dump()));
    EXPECT_EQ((*runs)[1]["meta"], ordered_json::parse(R"({"steps":3})"));
    // The sub-folder is listed with a trailing slash ahead of the files, and the dot-file .tmp is
    // left out.
    EXPECT_EQ((*runs)[1]["files"], ordered_json::parse(R"(["pages/","_meta.json","report.txt"])"));
}

TEST_F(DevLab, MainCheckpoint) {
    const std::optional<std::string> a = "dr-a";
    // No checkpoint reads as null, and clearing a missing one still succeeds.
    EXPECT_EQ(get_checkpoint(a, "lab"), json(nullptr));
    EXPECT_TRUE(clear_checkpoint(a, "lab").has_value());

    auto dir = home() / ".config/nuvak/checkpoints/dr-a/lab";
    write_bytes(dir / "checkpoint.json", R"({"step":4})");
    write_bytes(dir / "checkpoint-extra.json", "{}");
    EXPECT_EQ(get_checkpoint(a, "lab"), json::parse(R"({"step":4})"));
    // Clearing removes only checkpoint.json; other files in the same folder stay.
    EXPECT_TRUE(clear_checkpoint(a, "lab").has_value());
    EXPECT_EQ(testing::entries(dir), (std::vector<std::string>{"checkpoint-extra.json"}));

    write_bytes(dir / "checkpoint.json", "{oops");
    // Broken checkpoint JSON is an error with a fixed prefix, and an id containing a slash is
    // refused.
    EXPECT_TRUE(get_checkpoint(a, "lab").error().starts_with("Checkpoint JSON parse hatası: "));
    EXPECT_EQ(get_checkpoint(a, "a/b").error(), "Güvensiz paket id: a/b");
}

// Another doctor, nobody, and the folder everyone once shared: none of them reads or removes the
// doctor's checkpoint.
TEST_F(DevLab, TheCheckpointIsTheDoctors) {
    // The doctor's checkpoint lives under checkpoints/dr-a, and a second one sits in the shared
    // dev-state folder.
    write_bytes(home() / ".config/nuvak/checkpoints/dr-a/lab/checkpoint.json", R"({"step":2})");
    write_bytes(home() / ".config/nuvak/dev-state/lab/checkpoint.json", R"({"step":3})");
    // Neither another user nor no user reads the doctor's checkpoint, and their clear calls
    // succeed without removing it.
    for (const auto& other : {std::optional<std::string>("dr-b"), std::optional<std::string>()}) {
        SCOPED_TRACE(other.value_or("nobody"));
        EXPECT_EQ(get_checkpoint(other, "lab"), json(nullptr));
        EXPECT_TRUE(clear_checkpoint(other, "lab").has_value());
    }
    EXPECT_EQ(get_checkpoint("dr-a", "lab"), json::parse(R"({"step":2})"));
    // The dev-state file is neither read nor removed by any of these calls.
    EXPECT_TRUE(fs::exists(home() / ".config/nuvak/dev-state/lab/checkpoint.json"));
}

}  // namespace
}  // namespace nuvak::dev_lab
