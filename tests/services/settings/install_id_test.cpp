/*
 * Tests the install identifier: derive_install_uuid turns a 32-byte secret and a purpose string
 * into a fixed UUID-shaped text, which is checked against known vectors and the layout predicate
 * well_formed. init_install_secret is run against a temporary app folder with stderr captured,
 * covering a fresh start, damaged and valid secret files, and paths that cannot be written. The
 * cached process secret from install_secret is checked across threads and against later file
 * changes, and the request-header helpers are checked for case-insensitive replacement and
 * rejection of bad values.
 */
#include "services/settings/install_id.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "core/log.hpp"
#include "support/temp_home.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using install_id::derive_install_uuid;
using install_id::init_install_secret;
using install_id::Secret;
using testing::entries;
using testing::file_mode;
using ::testing::HasSubstr;
using testing::read_bytes;
using testing::TempHome;
using testing::write_bytes;

// Matched as a substring, so the log line's other formatting is not pinned; it is the message
// expected when the stored secret has the wrong length.
constexpr std::string_view kDamaged = "[install-id] kurulum sırrı bozuk, yenisi üretiliyor";

// Byte i holds i, giving 0, 1, 2, and so on, so the known vectors below can be recomputed outside
// the program.
Secret counting_secret() {
    Secret s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
    return s;
}

// Turns a secret into a byte string for comparison with read_bytes of the file on disk.
std::string as_text(const Secret& s) {
    return std::string(s.begin(), s.end());
}

// Identifier layout: 8-4-4-4-12 lower-case hex, version 4, RFC 4122 variant.
bool well_formed(const std::string& id) {
    // 36 is the 32 hex digits plus the four hyphens.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // Comparing hyphen with the character rejects both a missing hyphen at 8, 13, 18 or 23 and
        // an extra hyphen anywhere else.
        if (hyphen != (id[i] == '-')) return false;
        if (!hyphen && std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos)
            return false;
    }
    // Position 14 is the version digit and position 19 the variant digit, which must be 8, 9, a or
    // b; "a6109195-c790-4524-90df-…" has '4' and '9' there.
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

// Vectors computed independently: printf %s PURPOSE | openssl dgst -sha256 -mac HMAC -macopt
// hexkey:KEY
TEST(InstallId, KnownVectors) {
    // An all-0xff secret varies the key, while the other cases vary only the purpose.
    Secret ff{};
    ff.fill(0xff);
    struct Case {
        Secret secret;
        std::string purpose;
        std::string id;
    };
    // The purposes pin case sensitivity (u1 against U1), the empty purpose, a non-ASCII purpose
    // and a leading space, so the purpose is used without trimming or case folding.
    std::vector<Case> cases = {
        {counting_secret(), "updater", "a6109195-c790-4524-90df-6d590ff1353f"},
        {counting_secret(), "usage:u1", "abee69b6-4a8e-4d87-be4f-a7772203949f"},
        {counting_secret(), "usage:U1", "c3785a6e-ed5d-4db1-a678-d7e5379faebd"},
        {counting_secret(), "", "d38b4209-6d80-445f-826b-44a9d5607de7"},
        {counting_secret(), "usage:ü", "2248ea78-e7e9-4ea2-b083-35f086f5d490"},
        {counting_secret(), " updater", "0ae1cdc9-be7a-4da4-b3f5-2f8e61eb2b81"},
        {ff, "updater", "0abdc9b2-c1b1-4568-9ae0-e471b3d3b227"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(derive_install_uuid(c.secret, c.purpose), c.id) << c.purpose;
        EXPECT_TRUE(well_formed(c.id)) << c.id;
    }
}

TEST(InstallId, LayoutForManySecretsAndPurposes) {
    Secret s = counting_secret();
    for (int round = 0; round < 64; ++round) {
        // Each round changes one byte, cycling twice through bytes 0 to 31; the uint8_t cast
        // wraps, so round 1 sets s[1] to 1 * 31 + 1 = 32.
        s[round % 32] = static_cast<std::uint8_t>(s[round % 32] * 31 + round);
        auto id = derive_install_uuid(s, "usage:" + std::to_string(round));
        EXPECT_TRUE(well_formed(id)) << id;
    }
}

// dir is a plain member so a test can point it elsewhere before calling init; secret, marker and
// legacy are the files init is expected to create or remove.
struct InstallSecretFiles : ::testing::Test {
    TempHome home;
    fs::path dir = home.app_dir();
    fs::path secret = dir / "install-secret";
    fs::path marker = dir / "updater-first-check";
    fs::path legacy = dir / "install-id";

    // The logger is installed before each test so init's messages reach the stderr that init
    // captures.
    void SetUp() override { log::install_logger(); }

    // Runs init_install_secret and returns what it logged.
    std::string init(Secret& out) {
        ::testing::internal::CaptureStderr();
        // Capture starts just before the call and ends right after it, so only this call's output
        // is returned.
        out = init_install_secret(dir);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(InstallSecretFiles, FirstStartMakesTheSecretAndTheMarkerSilently) {
    // The old-layout file is placed first to show that creating a new secret deletes it, and the
    // empty log shows that creation alone writes no message.
    write_bytes(legacy, "old-layout");
    Secret s{};
    EXPECT_EQ(init(s), "");
    EXPECT_EQ(read_bytes(secret), as_text(s));
    EXPECT_EQ(file_mode(secret), 0600u);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(fs::file_size(marker), 0u);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_NE(s, Secret{}) << "random bytes";
}

TEST_F(InstallSecretFiles, DamagedSecretIsReplaced) {
    // Sizes 0, 31 and 33 are empty, one byte short and one byte long; each round restores the
    // legacy file and removes the marker so that every replacement must redo both.
    for (std::size_t size : {0u, 31u, 33u}) {
        write_bytes(secret, std::string(size, 'k'));
        write_bytes(legacy, "old-layout");
        fs::remove(marker);
        Secret s{};
        std::string log = init(s);
        EXPECT_THAT(log, HasSubstr(std::string(kDamaged))) << size;
        EXPECT_THAT(log, HasSubstr("WARN")) << size;
        EXPECT_EQ(read_bytes(secret), as_text(s)) << size;
        EXPECT_EQ(read_bytes(secret).size(), 32u);
        EXPECT_TRUE(fs::exists(marker)) << size;
        EXPECT_FALSE(fs::exists(legacy)) << size;
    }
}

// With a valid secret nothing is logged, no marker appears and the legacy file stays, so the
// marker and the cleanup only come with a newly made secret.
TEST_F(InstallSecretFiles, ValidSecretTouchesNothingElse) {
    write_bytes(secret, as_text(counting_secret()));
    write_bytes(legacy, "old-layout");
    Secret s{};
    EXPECT_EQ(init(s), "");
    EXPECT_EQ(s, counting_secret());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(read_bytes(legacy), "old-layout");

    Secret again{};
    init(again);
    // A second read of the same file gives the same identifier, and that identifier matches the
    // known vector for counting_secret, tying the file bytes to the derivation.
    EXPECT_EQ(derive_install_uuid(again, "updater"), derive_install_uuid(s, "updater"));
    EXPECT_EQ(derive_install_uuid(s, "updater"), "a6109195-c790-4524-90df-6d590ff1353f");
}

TEST_F(InstallSecretFiles, UnwritableFolderKeepsTheSecretInMemory) {
    // A regular file where the app folder should be makes both writes fail with "Not a directory";
    // the new secret is still returned and both failures are logged.
    write_bytes(home.root() / "blocked", "a file where the folder should be");
    dir = home.root() / "blocked";
    Secret s{};
    std::string log = init(s);
    EXPECT_NE(s, Secret{});
    EXPECT_THAT(log,
                HasSubstr("[install-id] kurulum sırrı yazılamadı: Not a directory (os error 20)"));
    EXPECT_THAT(
        log,
        HasSubstr("[install-id] ilk kontrol işareti yazılamadı: Not a directory (os error 20)"));
}

TEST_F(InstallSecretFiles, SecretFolderIsReadAsMissing) {
    // A folder at the secret's path is read as no secret rather than a damaged one, so only the
    // failed write is logged, and the marker beside it is still written.
    fs::create_directories(secret / "inside");
    Secret s{};
    std::string log = init(s);
    EXPECT_THAT(log, ::testing::Not(HasSubstr(std::string(kDamaged))));
    EXPECT_THAT(log, HasSubstr("[install-id] kurulum sırrı yazılamadı: "));
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(InstallSecretFiles, ProcessSecretIsMadeOnceAndNeverChanges) {
    std::vector<Secret> seen(8);
    std::vector<std::thread> threads;
    // Eight threads ask at once; every slot must hold the same secret.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = install_id::install_secret(); });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(
        std::all_of(seen.begin(), seen.end(), [&](const Secret& s) { return s == seen[0]; }));
    // 32 bytes is a valid length, so an unchanged result shows that the first secret is kept in
    // memory rather than read again.
    write_bytes(home.app_dir() / "install-secret", std::string(32, 'z'));
    EXPECT_EQ(install_id::install_secret(), seen[0]);
}

TEST(InstallIdHeader, Insert) {
    // The existing lower-case name is replaced by the mixed-case one, and the later at("accept")
    // shows that lookups ignore case.
    install_id::RequestHeaders headers{{"x-nuvak-install-id", "old"}, {"Accept", "a/b"}};
    auto added =
        install_id::insert_install_id_header(headers, "a6109195-c790-4524-90df-6d590ff1353f");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->size(), 2u) << "replaces a header of the same name in any case";
    EXPECT_EQ(added->at("X-Nuvak-Install-Id"), "a6109195-c790-4524-90df-6d590ff1353f");
    EXPECT_EQ(added->at("accept"), "a/b");

    for (const std::string& bad :
         std::vector<std::string>{"a\r\nX-Evil: 1", std::string("a\0b", 3), "a\x7f"}) {
        auto r = install_id::insert_install_id_header({}, bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "invalid HTTP header value");
    }
}

TEST(InstallIdHeader, UpdaterHeadersAtStartup) {
    TempHome home;
    // The header value must equal the "updater" derivation of the process secret.
    auto headers = install_id::updater_headers_at_startup();
    Secret s = install_id::install_secret();
    EXPECT_EQ(headers.at("X-Nuvak-Install-Id"), derive_install_uuid(s, "updater"));
}

}  // namespace
}  // namespace nuvak
