// Publisher-token verification and marketplace installs against the artifacts signed by
// testing/fixtures/make-package-fixtures.mjs with the test publisher keys.
#include "services/automation/marketplace.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "core/dispatcher.hpp"
#include "services/automation/packages.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"
#include "util/time.hpp"

namespace nuvak::marketplace {
namespace {

namespace fs = std::filesystem;

// Parses the fixture JSON once, on first use, and hands the same object to every later caller; a
// read or parse failure throws out of whichever test touches it first.
const json& fixtures() {
    static const json all = json::parse(
        testing::read_bytes(fs::path(NUVAK_SOURCE_DIR) / "tests/fixtures/packages/artifacts.json"));
    return all;
}

// Looks up an artifact by name under "artifacts" and builds a PackageArtifact from it. If the
// reader refuses its shape, the error text is thrown, so a broken fixture fails the test that
// asked for it.
PackageArtifact artifact(std::string_view name) {
    auto a = PackageArtifact::from_json(fixtures()["artifacts"][std::string(name)]);
    if (!a) throw std::runtime_error(a.error());
    return *a;
}

// Turns an RFC 3339 text into milliseconds since the epoch, the unit that verify_package_artifact
// and install_package take as the current time. A text that does not parse throws.
std::int64_t at(std::string_view rfc3339) {
    auto t = util::parse_rfc3339(rfc3339);
    if (!t) throw std::runtime_error(t.error());
    return std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count();
}

// Both keys are inside their windows on this day.
const std::int64_t kBothValid = at("2026-09-01T00:00:00Z");

// Compares the compiled-in trusted keys with the fixture keys: exactly two keys in this order, the
// production key with no end, the dev key with an end, and each public key equal to the fixture's
// entry under its key id.
TEST(PublisherKeys, TestBuildsCarryTheFixtureKeys) {
    // Stops the test when the build lacks the test keys, because every later comparison would then
    // be made against other keys.
    ASSERT_TRUE(uses_test_publisher_keys()) << "configure with NUVAK_TEST_PUBLISHER_KEYS=ON";
    auto keys = trusted_publisher_keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].key_id, "pub-prod-1");
    EXPECT_EQ(keys[0].valid_from, "2026-07-27T00:00:00.000Z");
    EXPECT_FALSE(keys[0].valid_until.has_value());
    EXPECT_EQ(keys[1].key_id, "pub-dev-1");
    EXPECT_EQ(keys[1].valid_until, "2026-10-31T23:59:59.000Z");
    for (const auto& k : keys)
        EXPECT_EQ(k.public_key, fixtures()["publicKeys"][std::string(k.key_id)]) << k.key_id;
}

// Each named artifact is a fixture with one thing changed. Verification at a time inside both key
// windows must accept exactly the cases marked true, and the case name in the message points at
// the claim, algorithm, signer or hash that broke.
TEST(PackageVerification, TokenAndHashCases) {
    struct Case {
        const char* name;
        bool ok;
    };
    const Case cases[] = {
        {"valid", true},
        {"valid-dev", true},
        {"claims-h-only", true},
        {"claims-exp-past", true},  // exp and nbf are not the program's to judge
        {"aud-array", true},
        {"iss-other", false},
        {"aud-other", false},
        {"aud-number", false},
        {"alg-none", false},
        {"alg-hs256", false},
        {"signed-other-bytes", false},
        {"h-other", false},
        {"h-missing", false},
        {"unknown-signer", false},
        {"stranger-key", false},
        {"hash-uppercase", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verify_package_artifact(artifact(c.name), kBothValid), c.ok) << c.name;
}

// For each file of the valid artifact, one copy gets a changed first byte and another copy gets
// its path renamed with an appended "x". Both must fail, which shows that the hash covers both
// contents and paths.
TEST(PackageVerification, AnyChangedByteBreaksTheHash) {
    auto base = artifact("valid");
    ASSERT_TRUE(verify_package_artifact(base, kBothValid));
    for (const auto& [path, content] : base.files) {
        auto changed = base;
        auto& text = changed.files[path];
        // Swaps between 'A' and 'B' so the first character differs from what it was, whatever it
        // was.
        text[0] = text[0] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(verify_package_artifact(changed, kBothValid)) << path;

        auto renamed = base;
        // Takes the map node out to change its key without touching the contents, then puts it
        // back under the new name.
        auto node = renamed.files.extract(path);
        node.key() += "x";
        renamed.files.insert(std::move(node));
        EXPECT_FALSE(verify_package_artifact(renamed, kBothValid)) << path;
    }
    // Key order in the received object is irrelevant: the hash is over the sorted paths.
    json reordered = json::object();
    const json& files = fixtures()["artifacts"]["valid"]["files"];
    // Builds the files object by inserting entries in reverse order. The whole artifact must still
    // verify.
    for (auto it = files.rbegin(); it != files.rend(); ++it) reordered[it.key()] = *it;
    json whole = fixtures()["artifacts"]["valid"];
    whole["files"] = reordered;
    EXPECT_TRUE(verify_package_artifact(*PackageArtifact::from_json(whole), kBothValid));
}

// Each key holds from its valid_from through its valid_until, to the millisecond. The dev artifact
// passes at the dev key's last millisecond and fails one millisecond later. The production
// artifact fails one millisecond before its start and passes at it, and with no valid_until it
// still passes far ahead.
TEST(PackageVerification, KeysHoldOnlyInsideTheirWindows) {
    auto dev = artifact("valid-dev");
    auto prod = artifact("valid");
    EXPECT_TRUE(verify_package_artifact(dev, at("2026-10-31T23:59:59.000Z")));
    EXPECT_FALSE(verify_package_artifact(dev, at("2026-10-31T23:59:59.001Z")));
    EXPECT_FALSE(verify_package_artifact(dev, at("2019-12-31T23:59:59.999Z")));
    EXPECT_FALSE(verify_package_artifact(prod, at("2026-07-26T23:59:59.999Z")));
    EXPECT_TRUE(verify_package_artifact(prod, at("2026-07-27T00:00:00.000Z")));
    EXPECT_TRUE(verify_package_artifact(prod, at("2040-01-01T00:00:00Z")));
}

// Removing any one of the four required fields, giving a file a non-string value, or making files
// an array must each make from_json return no value.
TEST(PackageVerification, ArtifactReaderRefusesWrongShapes) {
    json good = fixtures()["artifacts"]["valid"];
    EXPECT_TRUE(PackageArtifact::from_json(good).has_value());
    for (const char* key : {"files", "contentHash", "signature", "signerKeyId"}) {
        json bad = good;
        bad.erase(key);
        EXPECT_FALSE(PackageArtifact::from_json(bad).has_value()) << key;
    }
    json bad = good;
    bad["files"]["index.js"] = 5;
    EXPECT_FALSE(PackageArtifact::from_json(bad).has_value());
    bad = good;
    bad["files"] = json::array();
    EXPECT_FALSE(PackageArtifact::from_json(bad).has_value());
}

// Fixes how version text is read. Surrounding spaces and leading 'v's are skipped, and a
// pre-release or build suffix is ignored. A missing or non-numeric part reads as zero and a fourth
// part is dropped. A part past the 64-bit range reads as zero, while the largest 64-bit value is
// kept.
TEST(PlatformVersion, Parsing) {
    using V = std::array<std::uint64_t, 3>;
    const std::pair<const char*, V> cases[] = {
        {"0.8.3", {0, 8, 3}},
        {"  v0.8.3-beta.1 ", {0, 8, 3}},
        {"vv1.2.3+build.5", {1, 2, 3}},
        {"0.9", {0, 9, 0}},
        {"1.x", {1, 0, 0}},
        {"1.2.3.4", {1, 2, 3}},
        {"+1.2", {0, 0, 0}},
        {"1.-2", {1, 0, 0}},
        {"", {0, 0, 0}},
        {"18446744073709551615.18446744073709551616", {18446744073709551615ull, 0, 0}},
    };
    for (const auto& [text, v] : cases) EXPECT_EQ(parse_platform_version(text), v) << text;
}

// Each test gets its own TempHome, so installs land in a fresh .config/nuvak/automations/<id> and
// tests cannot see each other's packages.
class MarketplaceInstall : public ::testing::Test {
  protected:
    fs::path target(std::string_view id) const {
        return home_.root() / ".config/nuvak/automations" / id;
    }
    // An installed package that a failed install must leave alone.
    void install_old(std::string_view id) { testing::write_bytes(target(id) / "index.js", "old"); }
    testing::TempHome home_;
};

// An existing install under the same id is replaced by the artifact's tree. The id passed as the
// argument decides the folder, so nothing appears under "market-demo".
TEST_F(MarketplaceInstall, WritesTheFilesUnderTheArgumentId) {
    install_old("market.x");
    ASSERT_TRUE(install_package("market.x", artifact("valid"), kBothValid).has_value());
    EXPECT_EQ(testing::entries(target("market.x")),
              (std::vector<std::string>{"index.js", "lib", "manifest.json"}));
    // Nothing of the way there is left beside it.
    EXPECT_EQ(testing::entries(target("market.x").parent_path()),
              (std::vector<std::string>{"market.x"}));
    // Nested artifact paths become real subfolders that hold the exact bytes.
    EXPECT_EQ(testing::read_bytes(target("market.x") / "lib/helper.js"),
              "exports.helper = () => 42;\n");
    EXPECT_FALSE(fs::exists(target("market-demo")));
}

// The artifact's minimum version is compared with the installed version passed as the fourth
// argument. Against 0.8.3, an equal minimum, one with a pre-release suffix and a two-part one all
// install. A newer minimum, or one that parses as 1.0.0, is refused with the minimum quoted as
// written.
TEST_F(MarketplaceInstall, MinimumVersions) {
    struct Case {
        const char* name;
        const char* error;  // nullptr: installs
    };
    const Case cases[] = {
        {"min-equal", nullptr},
        {"min-prerelease", nullptr},
        {"min-short", nullptr},
        {"min-newer",
         "Bu iş akışı Nuvak 0.9 veya üstünü ister; kurulu sürüm 0.8.3. Nuvak'i güncelleyip tekrar "
         "yükleyin."},
        {"min-letters",
         "Bu iş akışı Nuvak 1.x veya üstünü ister; kurulu sürüm 0.8.3. Nuvak'i güncelleyip tekrar "
         "yükleyin."},
    };
    for (const auto& c : cases) {
        // Passing "0.8.3" explicitly keeps the cases independent of the build. The check after the
        // loop ties this value to kAppVersion, which the three-argument calls elsewhere rely on.
        auto r = install_package("m", artifact(c.name), kBothValid, "0.8.3");
        if (c.error)
            EXPECT_EQ(r.error(), c.error) << c.name;
        else
            EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error();
    }
    EXPECT_EQ(kAppVersion, "0.8.3");
}

// Every refusal must return its exact message, leave the old index.js untouched, and leave "keep"
// as the only entry of the automations folder, so no partial or temporary folder survives.
TEST_F(MarketplaceInstall, RefusalsLeaveTheOldPackage) {
    struct Case {
        const char* name;
        std::string error;
    };
    const Case cases[] = {
        {"path-backslash", "Güvensiz dosya yolu: a\\b"},
        {"path-parent", "Güvensiz dosya yolu: ../escape.js"},
        {"path-absolute", "Güvensiz dosya yolu: /etc/x"},
        {"path-empty", "Güvensiz dosya yolu: "},
        {"path-nul", std::string("Güvensiz dosya yolu: ") + std::string("a\0b", 3)},
        {"content-not-base64", "data.bin base64 çözülemedi: Invalid symbol 64, offset 0."},
        {"iss-other", std::string(kSignatureText)},
        // Validly signed, but no plain file paths: refused before anything is written.
        {"path-trailing-slash", "Güvensiz dosya yolu: sub/"},
        {"path-dot", "Güvensiz dosya yolu: ."},
        {"path-dot-component", "Güvensiz dosya yolu: lib/./x.js"},
        {"path-double-slash", "Güvensiz dosya yolu: lib//x.js"},
        {"path-file-and-folder", "Güvensiz dosya yolu: a"},
    };
    install_old("keep");
    for (const auto& c : cases) {
        EXPECT_EQ(install_package("keep", artifact(c.name), kBothValid).error(), c.error) << c.name;
        EXPECT_EQ(testing::read_bytes(target("keep") / "index.js"), "old") << c.name;
        EXPECT_EQ(testing::entries(target("keep").parent_path()),
                  (std::vector<std::string>{"keep"}))
            << c.name;
    }
    // No file from the refused paths may show up as an etc folder under .config/nuvak.
    EXPECT_FALSE(fs::exists(home_.root() / ".config/nuvak/etc"));
}

// A write that fails half-way (here the file size limit, as a full disk would) leaves the
// installed package as it was and nothing of the new one behind.
TEST_F(MarketplaceInstall, AFailedWriteLeavesTheOldPackage) {
    // Lowers the soft file-size limit of the whole process to 16 bytes so that writing the new
    // files fails with EFBIG. SIGXFSZ is ignored first, because its default action would end the
    // test process.
    install_old("keep");
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 16;  // below every file of the package but the old one
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the signal handler are restored right after the call and before any assertion,
    // because a failed ASSERT returns early and would leave the process limited.
    auto r = install_package("keep", artifact("valid"), kBothValid);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r.has_value());
    // Only the tail of the message is fixed; the start names whichever file failed first.
    EXPECT_TRUE(r.error().ends_with(" yazılamadı: File too large (os error 27)")) << r.error();
    EXPECT_EQ(testing::entries(target("keep")), (std::vector<std::string>{"index.js"}));
    EXPECT_EQ(testing::read_bytes(target("keep") / "index.js"), "old");
    EXPECT_EQ(testing::entries(target("keep").parent_path()), (std::vector<std::string>{"keep"}));

    // The same install then goes through and replaces the package whole.
    ASSERT_TRUE(install_package("keep", artifact("valid"), kBothValid).has_value());
    EXPECT_EQ(testing::entries(target("keep")),
              (std::vector<std::string>{"index.js", "lib", "manifest.json"}));
    EXPECT_EQ(testing::entries(target("keep").parent_path()), (std::vector<std::string>{"keep"}));
}

// The id is checked before the artifact. "a/b" and ids with line breaks are refused with the id
// message even with a valid artifact, and ".." gets the id message even though its artifact uses
// alg none and would fail the signature check.
TEST_F(MarketplaceInstall, IdsAreCheckedBeforeTheArtifact) {
    EXPECT_EQ(install_package("a/b", artifact("valid"), kBothValid).error(),
              "Güvensiz paket id: a/b");
    // A line break would forge a line of the log that names the package.
    for (std::string id : {"x\n2026-01-01T00:00:00.000Z [INFO] sahte", "x\r", "x\u0085"}) {
        EXPECT_EQ(install_package(id, artifact("valid"), kBothValid).error(),
                  "Güvensiz paket id: " + id);
        EXPECT_EQ(uninstall_package(id).error(), "Güvensiz paket id: " + id);
    }
    // The refused ids did not even create the automations folder.
    EXPECT_FALSE(fs::exists(target("x").parent_path()));
    EXPECT_EQ(install_package("..", artifact("alg-none"), kBothValid).error(),
              "Güvensiz paket id: ..");
    // With a valid id, a dev-signed artifact checked at a time past the dev key's window gets the
    // signature message, so an expired key is reported as a signature failure.
    EXPECT_EQ(install_package("x", artifact("valid-dev"), at("2026-12-14T00:00:00Z")).error(),
              kSignatureText);
}

// Uninstall removes the folder and succeeds for an id that was never installed. It refuses a
// backslash id, and it refuses an id whose folder is a symlink leading out of the automations
// folder, leaving the link's target and its contents in place.
TEST_F(MarketplaceInstall, UninstallRemovesOnlyWhatLiesInTheFolder) {
    ASSERT_TRUE(install_package("report.beta", artifact("valid"), kBothValid).has_value());
    EXPECT_TRUE(uninstall_package("report.beta").has_value());
    EXPECT_FALSE(fs::exists(target("report.beta")));
    EXPECT_TRUE(uninstall_package("never-installed").has_value());
    EXPECT_EQ(uninstall_package("a\\b").error(), "Güvensiz paket id: a\\b");

    auto outside = home_.root() / "elsewhere";
    testing::write_bytes(outside / "keep.txt", "x");
    // Creates only the automations folder, reached as the parent of an unused id.
    fs::create_directories(target("x").parent_path());
    fs::create_directory_symlink(outside, target("linked"));
    EXPECT_EQ(uninstall_package("linked").error(), "Paket dizini beklenen konumda değil");
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// When the target is a directory symlink pointing elsewhere, the install replaces the link with a
// real directory and writes nothing through it.
TEST_F(MarketplaceInstall, ALinkInPlaceOfTheTargetIsReplacedNotFollowed) {
    auto outside = home_.root() / "elsewhere";
    testing::write_bytes(outside / "keep.txt", "x");
    fs::create_directories(target("x").parent_path());
    fs::create_directory_symlink(outside, target("linked"));
    ASSERT_TRUE(install_package("linked", artifact("valid"), kBothValid).has_value());
    // symlink_status examines the entry itself, so this passes only if the link was replaced by a
    // real directory.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(target("linked"))));
    EXPECT_EQ(testing::entries(outside), (std::vector<std::string>{"keep.txt"}));
}

// The marketplace screen's road: the command with the artifact as the cloud hands it over. An
// update that is refused leaves the package the doctor had.
TEST_F(MarketplaceInstall, ARefusedUpdateThroughTheCommandKeepsTheInstalledPackage) {
    // Runs installs through the command registry with the artifact as raw JSON. A failed call
    // reports ok false, with the error text in value.
    testing::TestApp app;
    const auto& registry = command_registry();
    const json& all = fixtures()["artifacts"];
    auto first = app.call(registry, "marketplace_install",
                          {{"automationId", "market-demo"}, {"artifact", all["valid"]}});
    ASSERT_TRUE(first.ok) << first.value;
    // These entries are recorded after the first install; each refused call below must leave them
    // unchanged.
    const auto before = testing::entries(target("market-demo"));

    struct Case {
        std::string id;
        const char* artifact;
        std::string error;
    };
    const Case cases[] = {
        {"market-demo", "path-file-and-folder", "Güvensiz dosya yolu: a"},
        {"market-demo", "path-trailing-slash", "Güvensiz dosya yolu: sub/"},
        {"market-demo\n[INFO] sahte satır", "valid",
         "Güvensiz paket id: market-demo\n[INFO] sahte satır"},
    };
    for (const auto& c : cases) {
        auto r = app.call(registry, "marketplace_install",
                          {{"automationId", c.id}, {"artifact", all[c.artifact]}});
        EXPECT_FALSE(r.ok) << c.artifact;
        EXPECT_EQ(r.value, c.error) << c.artifact;
        EXPECT_EQ(testing::entries(target("market-demo")), before) << c.artifact;
        EXPECT_EQ(testing::entries(target("market-demo").parent_path()),
                  (std::vector<std::string>{"market-demo"}))
            << c.artifact;
    }
}

}  // namespace
}  // namespace nuvak::marketplace
