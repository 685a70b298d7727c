// Package folders, id tests, the safe join, the copy routines and the installs from a folder or a
// package file, against real folders in a private home. Package files come from
// testing/fixtures/make-package-fixtures.mjs.
#include "services/automation/packages.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "support/temp_home.hpp"

namespace nuvak::packages {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

// The user the fixture's tests act for. It is optional because the checkpoint functions also
// accept no user.
const std::optional<std::string> kA = "dr-a";

// Path of a committed package fixture in the source tree.
fs::path fixture(std::string_view name) {
    return fs::path(NUVAK_SOURCE_DIR) / "tests/fixtures/packages" / name;
}

// Each test gets its own home containing a tmp folder, and TMPDIR points there, so the extraction
// folders of install_from_nvx land where leftovers() looks.
class Packages : public ::testing::Test {
  protected:
    Packages() {
        fs::create_directories(tmp());
        // The leftover checks and the cross-file-system test depend on extraction going to the
        // folder named by this TMPDIR.
        home_.env().set("TMPDIR", tmp().string());
    }
    fs::path home() const { return home_.root(); }
    fs::path tmp() const { return home_.root() / "tmp"; }
    fs::path installed(std::string_view id) const {
        return home() / ".config/nuvak/automations" / id;
    }
    // The checkpoint folder of the doctor the tests act for.
    fs::path checkpoints(std::string_view id, std::string_view user = "dr-a") const {
        return home() / ".config/nuvak/checkpoints" / user / id;
    }
    // The extraction folders still in the temporary folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp()))
            if (e.path().filename().string().starts_with("nuvak-nvx-"))
                out.push_back(e.path().filename());
        return out;
    }
    // A package folder with a manifest and an index.js.
    fs::path source(std::string_view manifest, bool with_index = true) {
        // Each call writes to a newly numbered folder under work, so cases within one test never
        // share a source.
        auto dir = home() / "work" / fmt::format("src{}", ++sources_);
        write_bytes(dir / "manifest.json", std::string(manifest));
        if (with_index) write_bytes(dir / "index.js", "module.exports = {};\n");
        return dir;
    }

    testing::TempHome home_;
    int sources_ = 0;
};

// ---- ids and the safe join ----

TEST(PackageIds, TheTwoTestsDiffer) {
    struct Case {
        std::string id;
        bool safe, package;
    };
    const Case cases[] = {
        {"", false, false},
        {"a/b", false, false},
        {"a\\b", false, false},
        {"a..b", false, false},
        {"/a", false, false},
        {".", false, false},
        {"..", false, false},
        {"abc-_9", true, true},
        {"hbys-vizit_2", true, true},
        {"report.beta", false, true},
        {"a b", false, true},
        {"ü", false, true},
        {std::string("a\0b", 3), false, false},
        // Control characters would split or forge the log lines an id is written into.
        {"a\nb", false, false},
        {"a\rb", false, false},
        {"a\tb", false, false},
        {"a\x7f", false, false},
        {"a\u0085b", false, false},  // NEL, a C1 control
        {"a\u00a0b", false, true},   // a no-break space is no control character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_safe_id(c.id), c.safe) << c.id;
        auto r = check_package_id(c.id);
        EXPECT_EQ(r.has_value(), c.package) << c.id;
        if (!r) {
            EXPECT_EQ(r.error(), "Güvensiz paket id: " + c.id);
        }
    }
}

// is_within compares whole path components, so "/a/bc" is not inside "/a/b", and a path counts as
// within itself.
TEST(PackageIds, PrefixesCompareByComponents) {
    EXPECT_TRUE(is_within("/a/b", "/a/b"));
    EXPECT_TRUE(is_within("/a/b/c", "/a/b"));
    EXPECT_FALSE(is_within("/a/bc", "/a/b"));
    EXPECT_FALSE(is_within("/a", "/a/b"));
}

// When the joined folder does not exist, safe_package_path returns base / id as it is, even though
// base itself is missing. It still checks the id first.
TEST_F(Packages, SafeJoinOfAMissingIdIsThePlainJoinEvenWithoutTheBase) {
    auto base = home() / "nowhere";
    EXPECT_EQ(safe_package_path(base, "pkg"), base / "pkg");
    EXPECT_EQ(safe_package_path(base, "a.b").error(), "Güvensiz paket id: a.b");
}

// An existing entry is canonicalized. A link that stays under base resolves to its real target,
// one leading outside is refused, and a dangling link is treated as missing.
TEST_F(Packages, SafeJoinResolvesLinksAndRefusesOnesLeadingOut) {
    auto base = home() / "base";
    fs::create_directories(base / "real");
    fs::create_directories(home() / "outside");
    fs::create_directory_symlink(base / "real", base / "inside");
    fs::create_directory_symlink(home() / "outside", base / "out");
    EXPECT_EQ(safe_package_path(base, "inside"), fs::canonical(base / "real"));
    EXPECT_EQ(safe_package_path(base, "out").error(), "Paket dizini beklenen konumda değil");
    // A link whose end does not exist counts as missing and is handed back unresolved.
    fs::create_symlink(home() / "gone", base / "dangling");
    EXPECT_EQ(safe_package_path(base, "dangling"), base / "dangling");
}

TEST_F(Packages, FoldersHangOffTheHome) {
    // Every folder is derived from the home. checkpoint_dir gives an empty optional when there is
    // no user, but it checks the id either way.
    EXPECT_EQ(automations_dir(), home() / ".config/nuvak/automations");
    EXPECT_EQ(dev_automations_dir(), home() / ".config/nuvak/dev-automations");
    EXPECT_EQ(checkpoint_dir(kA, "p1").value(),
              std::optional<fs::path>(home() / ".config/nuvak/checkpoints/dr-a/p1"));
    EXPECT_EQ(checkpoint_dir(std::nullopt, "p1").value(), std::optional<fs::path>{});
    EXPECT_EQ(checkpoint_dir(kA, "a/b").error(), "Güvensiz paket id: a/b");
    EXPECT_EQ(checkpoint_dir(std::nullopt, "a/b").error(), "Güvensiz paket id: a/b");
}

// ---- copies ----

TEST_F(Packages, PackageCopySkipsDevFoldersAndLinks) {
    // copy_package_dir leaves out .git, node_modules folders at any depth, and symlinks to files
    // or folders, but it keeps a regular file named node_modules. copy_dir_recursive keeps .git
    // and node_modules but still leaves out links. Both return a value that tests false on
    // success.
    auto src = home() / "work/pkg";
    write_bytes(src / "index.js", "x");
    write_bytes(src / ".git/HEAD", "ref");
    write_bytes(src / "a/b/node_modules/dep/index.js", "dep");  // a folder at depth 3
    write_bytes(src / "a/node_modules", "a file of that name");
    write_bytes(home() / "secret.key", "do not copy");
    fs::create_symlink(home() / "secret.key", src / "key-link");
    fs::create_directory_symlink(home(), src / "home-link");

    auto dst = home() / "copy";
    EXPECT_FALSE(copy_package_dir(src, dst));
    EXPECT_EQ(testing::entries(dst), (std::vector<std::string>{"a", "index.js"}));
    EXPECT_EQ(testing::entries(dst / "a"), (std::vector<std::string>{"b", "node_modules"}));
    // Dropping node_modules leaves its parent b behind as an empty folder.
    EXPECT_TRUE(fs::is_empty(dst / "a/b"));
    EXPECT_EQ(read_bytes(dst / "a/node_modules"), "a file of that name");

    auto all = home() / "copy-all";
    EXPECT_FALSE(copy_dir_recursive(src, all));
    EXPECT_TRUE(fs::exists(all / ".git/HEAD"));
    EXPECT_TRUE(fs::exists(all / "a/b/node_modules/dep/index.js"));
    // symlink_status checks the name itself, so even a copied dangling link would show up here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(all / "key-link")));
}

TEST_F(Packages, CopyStopsAtTheFirstError) {
    // A missing source makes the copy return a value that tests true, which is its error.
    EXPECT_TRUE(copy_dir_recursive(home() / "missing", home() / "to"));
}

// ---- file times ----

TEST_F(Packages, FileTimesKeepOnlyTheDigitsThatCount) {
    // Modification times are written in UTC. The fraction is trimmed to 3, 6 or 9 digits as
    // needed: 123000000 ns gives ".123", 120000000 gives ".120" (the three-digit width is kept),
    // and 123456000 gives ".123456". A zero fraction is left out entirely. A time before the epoch
    // and a missing file both give no value.
    struct Case {
        long long sec;
        long nsec;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {1738310709, 123456789, "2025-01-31T08:05:09.123456789+00:00"},
        {1738310709, 123000000, "2025-01-31T08:05:09.123+00:00"},
        {1738310709, 120000000, "2025-01-31T08:05:09.120+00:00"},
        {1738310709, 123456000, "2025-01-31T08:05:09.123456+00:00"},
        {1738310709, 0, "2025-01-31T08:05:09+00:00"},
        {-10, 0, std::nullopt},
    };
    auto file = home() / "f";
    write_bytes(file, "x");
    for (const auto& c : cases) {
        struct timespec times[2] = {{c.sec, c.nsec}, {c.sec, c.nsec}};
        // Sets access and modification time to the same instant; with AT_FDCWD and flags 0, the
        // relative or absolute path is followed as usual.
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        EXPECT_EQ(format_file_time(file), c.text) << c.sec << "." << c.nsec;
    }
    EXPECT_EQ(format_file_time(home() / "missing"), std::nullopt);
}

// ---- install from a folder ----

TEST_F(Packages, FolderInstallCopiesTopLevelFilesAndKeepsOldOnes) {
    // A folder install copies only top-level regular files, leaving subfolders and links out. A
    // reinstall overwrites files that the source still has and keeps files that only the earlier
    // install had.
    auto src = source(R"({"id":"folder-pkg","name":"x"})");
    write_bytes(src / "extra.txt", "first");
    write_bytes(src / "sub/deep.txt", "not copied");
    fs::create_symlink(src / "extra.txt", src / "link.txt");
    EXPECT_EQ(install_from_folder(src), "folder-pkg");
    EXPECT_EQ(testing::entries(installed("folder-pkg")),
              (std::vector<std::string>{"extra.txt", "index.js", "manifest.json"}));

    fs::remove(src / "extra.txt");
    write_bytes(src / "index.js", "second");
    EXPECT_EQ(install_from_folder(src), "folder-pkg");
    EXPECT_EQ(read_bytes(installed("folder-pkg") / "index.js"), "second");
    EXPECT_EQ(read_bytes(installed("folder-pkg") / "extra.txt"), "first");
}

// Every refusal returns its message and creates no automations folder. A manifest whose root is an
// array, or whose id is not a string, counts as having no id. An index.js that is a FIFO, a
// symlink or a directory is refused as not a regular file.
TEST_F(Packages, FolderInstallRefusals) {
    struct Case {
        fs::path dir;
        std::string text;
    };
    auto empty = home() / "work/empty";
    fs::create_directories(empty);
    // An index.js that is no file of its own would be left behind by the copy.
    auto piped = source(R"({"id":"p"})", false);
    // A FIFO named index.js. It must be refused by its file type, since it holds no package code.
    ASSERT_EQ(::mkfifo((piped / "index.js").c_str(), 0600), 0);
    auto linked = source(R"({"id":"p"})", false);
    write_bytes(home() / "work/elsewhere.js", "module.exports = {};\n");
    fs::create_symlink(home() / "work/elsewhere.js", linked / "index.js");
    auto folder = source(R"({"id":"p"})", false);
    fs::create_directories(folder / "index.js");
    const Case cases[] = {
        {empty, "Seçilen klasörde manifest.json bulunamadı."},
        {source("{nope"), "manifest.json geçersiz JSON."},
        {piped, "index.js düz bir dosya değil."},
        {linked, "index.js düz bir dosya değil."},
        {folder, "index.js düz bir dosya değil."},
        {source(R"({"id":5})"), "manifest.json içinde 'id' alanı bulunamadı."},
        {source(R"(["id"])"), "manifest.json içinde 'id' alanı bulunamadı."},
        {source(R"({"id":"p"})", false), "Seçilen klasörde index.js bulunamadı."},
        // The id is tested only after index.js, then by the safe join.
        {source(R"({"id":"../p"})"), "Güvensiz paket id: ../p"},
    };
    for (const auto& c : cases) EXPECT_EQ(install_from_folder(c.dir).error(), c.text) << c.dir;
    EXPECT_FALSE(fs::exists(home() / ".config/nuvak/automations"));
}

// ---- install from a package file ----

TEST_F(Packages, PackageFileInstallsAndReplacesTheWholeFolder) {
    // A package file extracts nested files, including one with a non-ASCII name. A second install
    // replaces the whole folder, so files added by hand disappear, and no extraction folder is
    // left.
    EXPECT_EQ(install_from_nvx(fixture("ok.nvx")), "nvx-demo");
    auto dir = installed("nvx-demo");
    EXPECT_EQ(testing::entries(dir),
              (std::vector<std::string>{"index.js", "lib", "manifest.json"}));
    // The exact size shows that the whole entry was written.
    EXPECT_EQ(read_bytes(dir / "lib/util.js").size(), 750u);
    EXPECT_EQ(read_bytes(dir / "lib/ölçüm.txt"), "Türkçe ad");
    write_bytes(dir / "stale.txt", "from before");

    // packageFormat as a number is accepted; the second install replaces everything.
    EXPECT_EQ(install_from_nvx(fixture("ok-v2.nvx")), "nvx-demo");
    EXPECT_EQ(testing::entries(dir), (std::vector<std::string>{"index.js", "manifest.json"}));
    EXPECT_TRUE(read_bytes(dir / "index.js").starts_with("// second edition"));
    EXPECT_TRUE(leftovers().empty());
}

// Every bad package gets its message, leaves no extraction folder, and creates neither the
// automations folder nor anything at home/x or tmp/x. The duplicate cases show that names are
// compared after removing a leading "./" and regardless of case.
TEST_F(Packages, PackageFileRefusals) {
    struct Case {
        std::string file;
        std::string text;  // whole text, or its start when it ends in "…"
    };
    const Case cases[] = {
        {"format-text.nvx", "Desteklenmeyen packageFormat: nvx-open-v2"},
        {"dotted-id.nvx", "Güvensiz paket id: a.b"},
        {"no-manifest.nvx", "manifest.json bulunamadı"},
        {"manifest-case.nvx", "manifest.json bulunamadı"},
        {"bad-manifest.nvx", "manifest.json parse hatası: …"},
        {"no-id.nvx", "manifest.json parse hatası: id eksik"},
        {"traversal-parent.nvx", "Güvenlik: path traversal denemesi (../x)"},
        {"traversal-absolute.nvx", "Güvenlik: path traversal denemesi (/x)"},
        {"traversal-middle.nvx", "Güvenlik: path traversal denemesi (a/..b/c)"},
        {"bad-crc.nvx", "IO hatası: …"},
        {"encrypted.nvx", "Geçersiz zip: …"},
        {"not-a-zip.nvx", "Geçersiz zip: …"},
        // A repeated name would replace the checked manifest with another one on disk.
        {"duplicate-manifest.nvx", "Geçersiz zip: duplicate entry: manifest.json"},
        {"duplicate-dot.nvx", "Geçersiz zip: duplicate entry: ./manifest.json"},
        {"duplicate-case.nvx", "Geçersiz zip: duplicate entry: MANIFEST.json"},
        {"manifest-bomb.nvx", "IO hatası: paket çok büyük"},
    };
    for (const auto& c : cases) {
        auto r = install_from_nvx(fixture(c.file));
        ASSERT_FALSE(r.has_value()) << c.file;
        if (c.text.ends_with("…")) {
            // "…" is three bytes in UTF-8, so its byte length is cut off, not one character.
            auto head = c.text.substr(0, c.text.size() - std::string_view("…").size());
            EXPECT_TRUE(r.error().starts_with(head)) << c.file << ": " << r.error();
            // The real error must go beyond the fixed start, so the detail after the prefix is
            // present.
            EXPECT_GT(r.error().size(), head.size()) << c.file;
        } else {
            EXPECT_EQ(r.error(), c.text) << c.file;
        }
        EXPECT_TRUE(leftovers().empty()) << c.file;
    }
    EXPECT_FALSE(fs::exists(home() / ".config/nuvak/automations"));
    EXPECT_FALSE(fs::exists(home() / "x"));
    EXPECT_FALSE(fs::exists(home() / "tmp/x"));
}

TEST_F(Packages, AMissingPackageFileIsNamedBeforeTheHomeIsLookedFor) {
    // A missing file is reported with the path as given. An unreadable one gives "Paket okunamadı:
    // " followed by the reason.
    EXPECT_EQ(install_from_nvx("nope/p.nvx").error(), ".nvx dosyası bulunamadı: nope/p.nvx");
    auto locked = home() / "locked.nvx";
    write_bytes(locked, "x");
    ::chmod(locked.c_str(), 0);
    // Root ignores permission bits, so the read failure can only be checked for other users.
    if (::geteuid() != 0) {  // root reads it anyway
        EXPECT_TRUE(install_from_nvx(locked).error().starts_with("Paket okunamadı: "));
    }
}

TEST_F(Packages, LinksInAPackageFileBecomePlainFiles) {
    // A symlink entry in the archive is written as a regular file whose content is the link's
    // target text, so it points nowhere.
    EXPECT_EQ(install_from_nvx(fixture("symlink.nvx")), "linked");
    auto secret = installed("linked") / "secret";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(secret)));
    EXPECT_EQ(read_bytes(secret), "/etc/passwd");
}

TEST_F(Packages, SizeLimitsCountTheBytesActuallyRead) {
    // The limits apply to the bytes read during extraction. With a 1 MiB entry cap, bomb.nvx is
    // refused and total.nvx passes. A 1 MiB total cap then refuses total.nvx, and a 20-entry cap
    // refuses many.nvx.
    NvxLimits entry_cap{.max_entry_bytes = 1 << 20, .max_total_bytes = 8 << 20, .max_entries = 100};
    EXPECT_EQ(install_from_nvx(fixture("bomb.nvx"), entry_cap).error(),
              "IO hatası: paket çok büyük");
    EXPECT_EQ(install_from_nvx(fixture("total.nvx"), entry_cap), "total");

    NvxLimits total_cap{.max_entry_bytes = 1 << 20, .max_total_bytes = 1 << 20, .max_entries = 100};
    EXPECT_EQ(install_from_nvx(fixture("total.nvx"), total_cap).error(),
              "IO hatası: paket çok büyük");

    NvxLimits count_cap{.max_entry_bytes = 1 << 20, .max_total_bytes = 1 << 20, .max_entries = 20};
    EXPECT_EQ(install_from_nvx(fixture("many.nvx"), count_cap).error(),
              "IO hatası: paket çok büyük");
    // Refusals from any of the limits leave no extraction folder and no installed package.
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(fs::exists(installed("many")));
    EXPECT_FALSE(fs::exists(installed("bomb")));

    // The manifest has its own, smaller cap, applied while it is read.
    NvxLimits manifest_cap{.max_manifest_bytes = 4 << 20};
    // manifest-bomb passes with a 4 MiB manifest cap and fails with 3 MiB, so its manifest reads
    // as between 3 and 4 MiB. Under the 1 MiB default it is refused in the refusal cases above.
    EXPECT_EQ(install_from_nvx(fixture("manifest-bomb.nvx"), manifest_cap), "mbomb");
    manifest_cap.max_manifest_bytes = 3 << 20;
    EXPECT_EQ(install_from_nvx(fixture("manifest-bomb.nvx"), manifest_cap).error(),
              "IO hatası: paket çok büyük");

    NvxLimits defaults;
    // The defaults are 256 MiB per entry, 1 GiB in total, 20000 entries and a 1 MiB manifest.
    EXPECT_EQ(defaults.max_entry_bytes, 256ull << 20);
    EXPECT_EQ(defaults.max_total_bytes, 1ull << 30);
    EXPECT_EQ(defaults.max_entries, 20000u);
    EXPECT_EQ(defaults.max_manifest_bytes, 1u << 20);
}

// Only a regular file is read. A named pipe would hold the call (and every window's commands
// behind it on the command lane) until something writes to it.
TEST_F(Packages, APathThatIsNotARegularFileIsRefusedAtOnce) {
    auto fifo = home() / "pipe.nvx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto folder = home() / "folder.nvx";
    fs::create_directories(folder);
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {fifo, "Paket okunamadı: not a regular file"},
        {"/dev/null", "Paket okunamadı: not a regular file"},
        {folder, "Paket okunamadı: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        // The install runs on a thread of its own, so a blocked open cannot hang the test. After
        // 30 seconds it counts as blocked.
        auto pending = std::async(std::launch::async, [&] { return install_from_nvx(c.path); });
        if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Let every blocked open through (each waits for a writer), so the test can end.
            while (pending.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                // Opening the FIFO for writing without blocking lets a reader stuck in open
                // return. Before a reader exists the open fails, and the loop just tries again 50
                // ms later.
                int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
            }
            // FAIL runs only after the thread has finished, so the lambda's reference to c is
            // never left dangling.
            FAIL() << c.path << " blocked the install";
        }
        EXPECT_EQ(pending.get().error(), c.error) << c.path;
    }
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(fs::exists(home() / ".config/nuvak/automations"));
}

TEST_F(Packages, ExtractionFolderIsPrivateWhileFilled) {
    // The folder is gone after the install; its mode shows in the installed package, which is
    // the renamed folder itself.
    ASSERT_EQ(install_from_nvx(fixture("ok.nvx")), "nvx-demo");
    // The installed folder's mode 0700 shows the extraction folder was created owner-only.
    EXPECT_EQ(testing::file_mode(installed("nvx-demo")), 0700u);
}

TEST_F(Packages, AcrossFileSystemsTheFolderIsCopied) {
    // Runs only when /dev/shm is on a device other than the home, so the extraction folder cannot
    // simply be renamed into place. The install must copy it and clear the temporary folder.
    struct stat shm {
    }, here{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(home().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system for the temporary folder";
    std::string pattern = "/dev/shm/nuvak-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    fs::path other = pattern;
    home_.env().set("TMPDIR", other.string());
    auto result = install_from_nvx(fixture("ok.nvx"));
    // Read before remove_all, which would otherwise hide any leftover.
    bool empty = fs::is_empty(other);
    fs::remove_all(other);
    EXPECT_EQ(result, "nvx-demo");
    EXPECT_TRUE(fs::exists(installed("nvx-demo") / "lib/util.js"));
    EXPECT_TRUE(empty);
}

// ---- delete ----

TEST_F(Packages, DeleteRemovesThePackageOnly) {
    // Deleting removes the package folder but keeps checkpoints under the same id. A second delete
    // reports it as not found, and an id that contains a path is refused.
    ASSERT_EQ(install_from_nvx(fixture("ok.nvx")), "nvx-demo");
    write_bytes(checkpoints("nvx-demo") / "checkpoint.json", "{}");
    EXPECT_TRUE(delete_installed("nvx-demo").has_value());
    EXPECT_FALSE(fs::exists(installed("nvx-demo")));
    EXPECT_TRUE(fs::exists(checkpoints("nvx-demo") / "checkpoint.json"));
    EXPECT_EQ(delete_installed("nvx-demo").error(), "Otomasyon bulunamadı: nvx-demo");
    EXPECT_EQ(delete_installed("../automations").error(), "Güvensiz paket id: ../automations");
}

// ---- checkpoints ----

TEST_F(Packages, ResumeStateWithoutAFolder) {
    // With no checkpoint folder, resume_state reports no checkpoint, a null time and an empty
    // list.
    EXPECT_EQ(json(*resume_state(kA, "p")),
              json::parse(R"({"hasCheckpoint":false,"updatedAt":null,"checkpoints":[]})"));
}

TEST_F(Packages, ResumeStateListsCheckpointFilesOnly) {
    // Lists only regular files named "checkpoint.json" or "checkpoint-<suffix>.json". An empty or
    // dotted suffix, other names, a directory and a symlink are skipped. The overall updatedAt is
    // the newest listed time, 1738310800, not the later 1738310900 of the skipped files.
    auto dir = checkpoints("p");
    // Writes a checkpoint file and sets both of its times to the given second.
    auto at = [&](const char* name, long long sec) {
        write_bytes(dir / name, "{}");
        struct timespec t[2] = {{sec, 0}, {sec, 0}};
        ::utimensat(AT_FDCWD, (dir / name).c_str(), t, 0);
    };
    at("checkpoint.json", 1738310709);
    at("checkpoint-step_2.json", 1738310800);
    at("checkpoint-.json", 1738310900);
    at("checkpoint-a.b.json", 1738310900);
    at("other.json", 1738310900);
    fs::create_directories(dir / "checkpoint-dir.json");
    fs::create_symlink(dir / "checkpoint.json", dir / "checkpoint-link.json");

    auto state = *resume_state(kA, "p");
    EXPECT_EQ(state.dump(),
              R"({"hasCheckpoint":true,"updatedAt":"2025-01-31T08:06:40+00:00","checkpoints":[)"
              R"({"key":"checkpoint","updatedAt":"2025-01-31T08:05:09+00:00"},)"
              R"({"key":"checkpoint-step_2","updatedAt":"2025-01-31T08:06:40+00:00"}]})");
}

TEST_F(Packages, ResumeClearSelectsByKey) {
    // An empty key list clears nothing and returns 0. A list with any key that is not a checkpoint
    // refuses the whole call before deleting, so checkpoint-a survives. One key deletes its own
    // file, and no list clears all the rest and returns their count.
    auto dir = checkpoints("p");
    for (auto name : {"checkpoint.json", "checkpoint-a.json", "checkpoint-b.json"})
        write_bytes(dir / name, "{}");

    EXPECT_EQ(resume_clear(kA, "p", std::vector<std::string>{}), 0u);
    EXPECT_EQ(resume_clear(kA, "p", std::vector<std::string>{"checkpoint-a", "step1"}).error(),
              "Yarım koşu kaydı değil: step1");
    EXPECT_TRUE(fs::exists(dir / "checkpoint-a.json"));
    EXPECT_EQ(resume_clear(kA, "p", std::vector<std::string>{"checkpoint"}), 1u);
    EXPECT_EQ(testing::entries(dir),
              (std::vector<std::string>{"checkpoint-a.json", "checkpoint-b.json"}));
    EXPECT_EQ(resume_clear(kA, "p", std::nullopt), 2u);
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(Packages, CheckpointCommandsRefuseUnsafeIdsFirst) {
    // Ids are checked before any folder is touched, so "../" or ".." never reach the
    // checkpoint.json placed in the config folder.
    write_bytes(home() / ".config/nuvak/checkpoint.json", "{}");
    EXPECT_EQ(resume_state(kA, "../").error(), "Güvensiz paket id: ../");
    EXPECT_EQ(resume_clear(kA, "..", std::nullopt).error(), "Güvensiz paket id: ..");
    EXPECT_EQ(resume_clear(kA, "a/b", std::nullopt).error(), "Güvensiz paket id: a/b");
    EXPECT_TRUE(fs::exists(home() / ".config/nuvak/checkpoint.json"));
}

// On a computer two doctors share, one doctor's resume point is neither offered to nor deleted by
// the other, and the folder everyone once shared is nobody's.
TEST_F(Packages, ResumePointsAreTheDoctors) {
    write_bytes(checkpoints("p", "dr-a") / "checkpoint.json", "{}");
    const auto shared = home() / ".config/nuvak/dev-state/p/checkpoint.json";
    write_bytes(shared, "{}");
    struct Case {
        std::optional<std::string> user;
        bool offered;
    };
    // The owner is offered the checkpoint. Another user and no user are not, and the old shared
    // dev-state file is offered to no one.
    for (const auto& c : std::vector<Case>{{kA, true}, {"dr-b", false}, {std::nullopt, false}}) {
        SCOPED_TRACE(c.user.value_or("nobody"));
        EXPECT_EQ((*resume_state(c.user, "p"))["hasCheckpoint"], c.offered);
    }
    // Clears by another user or by no user delete nothing and return 0. The owner's clear removes
    // exactly its one file and leaves the shared file alone.
    for (const auto& other : {std::optional<std::string>("dr-b"), std::optional<std::string>()})
        EXPECT_EQ(resume_clear(other, "p", std::nullopt), 0u);
    EXPECT_TRUE(fs::exists(checkpoints("p", "dr-a") / "checkpoint.json"));
    EXPECT_TRUE(fs::exists(shared));
    EXPECT_EQ(resume_clear(kA, "p", std::nullopt), 1u);
    EXPECT_TRUE(fs::exists(shared));
}

TEST_F(Packages, ADoctorsCheckpointFolderStaysUnderItsRoot) {
    // A user's checkpoint folder that is a symlink leading out of the checkpoints root is refused
    // by both state and clear, and the file it leads to survives.
    fs::create_directories(home() / ".config/nuvak/checkpoints");
    fs::create_directories(home() / "elsewhere/p");
    write_bytes(home() / "elsewhere/p/checkpoint.json", "{}");
    fs::create_directory_symlink(home() / "elsewhere", home() / ".config/nuvak/checkpoints/dr-l");
    EXPECT_EQ(resume_state("dr-l", "p").error(), "Paket dizini beklenen konumda değil");
    EXPECT_EQ(resume_clear("dr-l", "p", std::nullopt).error(),
              "Paket dizini beklenen konumda değil");
    EXPECT_TRUE(fs::exists(home() / "elsewhere/p/checkpoint.json"));
}

}  // namespace
}  // namespace nuvak::packages

namespace nuvak::packages {
namespace {

// The committed fixtures are exactly what the builder script makes, so they can be rebuilt and
// reviewed from the script alone.
TEST(PackageFixtures, MatchTheirBuilderScript) {
    testing::TempHome scratch;
    auto out = scratch.root() / "fixtures";
    auto script = fs::path(NUVAK_SOURCE_DIR) / "testing/fixtures/make-package-fixtures.mjs";
    std::string command = "node '" + script.string() + "' '" + out.string() + "'";
    // Runs the builder with node into a fresh folder. Any nonzero exit, including node not being
    // found, fails the test.
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto committed = fs::path(NUVAK_SOURCE_DIR) / "tests/fixtures/packages";
    // The file lists match and every file's bytes are identical, so the builder must produce the
    // same output on each run.
    EXPECT_EQ(testing::entries(out), testing::entries(committed));
    for (const auto& name : testing::entries(out))
        EXPECT_EQ(read_bytes(out / name), read_bytes(committed / name)) << name;
}

}  // namespace
}  // namespace nuvak::packages
