/*
 * Exercises the updater's helpers and checks: version parsing and ordering, endpoint filling and
 * install-root detection, minisign key and signature parsing and verification, refusal of unusable
 * settings, reading the signed version from a trusted comment, the sweep of leftover staging
 * folders, the final exec step and error text. Signatures are made by a MinisignKey test helper
 * inside a ScratchDir, so each test works on real files in a throwaway directory. The Minisign
 * fixture hands verify_minisign both a BLAKE2b-512 hash and a callback yielding the raw bytes, so
 * prehashed and legacy signatures go through one path.
 */
#include "services/updates/updater.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

#include "support/child_process.hpp"
#include "support/scratch_dir.hpp"
#include "support/update_package.hpp"

namespace nuvak::platform {
namespace {

using testing::MinisignKey;
using testing::ScratchDir;

// Each pair is checked in both orders, so swapping the arguments must negate the result. The cases
// cover numeric rather than textual order (0.8.3 < 0.10.0, beta.2 < beta.11), a pre-release
// sorting below its release, and build metadata being ignored ("1.0.0+build.5" equals "1.0.0").
TEST(SemVer, OrdersVersionsAndPreReleases) {
    struct Case {
        std::string a, b;
        // Exact result of compare_versions(a, b), so only 1, 0 or -1 pass.
        int expected;
    };
    const std::vector<Case> cases = {
        {"0.8.4", "0.8.3", 1},
        {"0.8.3", "0.8.3", 0},
        {"0.8.3", "0.10.0", -1},
        {"1.0.0", "0.99.99", 1},
        {"0.9.0-rc.1", "0.9.0", -1},
        {"0.9.0-rc.1", "0.8.3", 1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0-beta.11", 1},
        {"1.0.0+build.5", "1.0.0", 0},
        {"10.0.0", "9.0.0", 1},
    };
    for (const auto& c : cases) {
        auto a = SemVer::parse(c.a), b = SemVer::parse(c.b);
        // Stops at the first unparseable pair, because the dereferences below need both values.
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare_versions(*a, *b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compare_versions(*b, *a), -c.expected) << c.b << " vs " << c.a;
    }
    // Refused: too few or too many parts, a "v" prefix, leading zeros in a number or a numeric
    // pre-release identifier, empty identifiers, an empty pre-release or build part, surrounding
    // whitespace, and a major number too large to hold.
    for (std::string bad :
         {"", "0.8", "0.8.3.1", "v0.8.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3+",
          "1.2.3-01", " 1.2.3", "99999999999999999999.0.0"})
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

// install_root_of accepts only a program named nuvak directly inside a bin directory and returns
// the directory above bin; "/bin/nuvak" is refused even though it sits in a bin directory.
TEST(Endpoint, PlaceholdersAreFilledAndTheRootIsTheTreeAboveBin) {
    EXPECT_EQ(fill_endpoint("https://h/releases/latest?target={{target}}-{{arch}}&current="
                            "{{current_version}}",
                            "linux", "x86_64", "0.8.3"),
              "https://h/releases/latest?target=linux-x86_64&current=0.8.3");
    EXPECT_EQ(install_root_of("/opt/nuvak/bin/nuvak"), std::filesystem::path("/opt/nuvak"));
    EXPECT_FALSE(install_root_of("/work/build/debug/nuvak"));
    EXPECT_FALSE(install_root_of("/opt/nuvak/bin/other"));
    EXPECT_FALSE(install_root_of("/bin/nuvak"));
}

// Each test gets a fresh scratch directory with two independent keys: key signs, and other
// supplies a public key that did not sign.
class Minisign : public ::testing::Test {
  protected:
    ScratchDir dir;
    MinisignKey key{dir / "keys"};
    MinisignKey other{dir / "other"};

    // BLAKE2b-512 gives exactly 64 bytes, so the written length is not needed.
    std::array<std::uint8_t, 64> hash(const std::string& bytes) {
        std::array<std::uint8_t, 64> out{};
        unsigned int len = 0;
        EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_blake2b512(), nullptr);
        return out;
    }

    // Follows the chain the updater needs: parse the public key, parse the signature file, then
    // verify; the "key: " and "signature: " prefixes show which parse step refused. The callback's
    // span points into bytes, which outlives the call.
    std::expected<void, std::string> verify(const std::string& pub_b64, const std::string& sig_file,
                                            const std::string& bytes) {
        auto pk = MinisignPublicKey::from_base64_file(pub_b64);
        if (!pk) return std::unexpected("key: " + pk.error());
        auto sig = MinisignSignature::parse(sig_file);
        if (!sig) return std::unexpected("signature: " + sig.error());
        auto h = hash(bytes);
        return verify_minisign(*pk, *sig, h, [&] {
            return std::expected<std::span<const std::uint8_t>, std::string>(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size()));
        });
    }

    // Rewrites the signature line of a signature file (algorithm and key id live there).
    static std::string with_signature_line(
        const std::string& sig_file,
        const std::function<void(std::vector<std::uint8_t>&)>& change) {
        std::vector<std::string> lines;
        std::istringstream in(sig_file);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        // value() throws if the second line is not strict base64, which fails the test. The
        // callers' edits rely on the first two decoded bytes being the algorithm and the following
        // ones the key id.
        auto raw = util::base64_decode_strict(lines.at(1)).value();
        change(raw);
        lines[1] = util::base64_encode(raw);
        std::string out;
        // Every line gets a trailing newline, so the result ends with one even if the input did
        // not.
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
};

// The second algorithm byte tells the forms apart: 'd' for legacy, 'D' for prehashed. The trusted
// comment is expected to start with "nuvak update", as the helper writes it.
TEST_F(Minisign, BothFormsOfTheRealToolVerify) {
    auto file = dir.write("pkg.tar.gz", "package bytes \x01\x02\x03");
    const std::string bytes = testing::read_bytes(file);
    for (bool legacy : {false, true}) {
        std::string sig = key.sign(file, legacy);
        auto parsed = MinisignSignature::parse(sig);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->algorithm[1], legacy ? 'd' : 'D');
        EXPECT_TRUE(parsed->trusted_comment.starts_with("nuvak update"));
        auto r = verify(key.public_key_base64(), sig, bytes);
        EXPECT_TRUE(r) << (legacy ? "legacy: " : "prehashed: ") << r.error();
    }
}

// Each refusal must contain a fixed phrase, so the test shows which check refused, not only that
// one did.
TEST_F(Minisign, RefusalsNameTheirReason) {
    auto file = dir.write("pkg.tar.gz", "package bytes");
    const std::string bytes = testing::read_bytes(file);
    const std::string sig = key.sign(file);
    const std::string pub = key.public_key_base64();

    struct Case {
        std::string name;
        std::string pub;
        std::string sig;
        std::string bytes;
        std::string reason;
    };
    std::string tampered = bytes;
    // Flips the low bit of one byte; the length stays the same, so only the content differs.
    tampered[3] ^= 0x01;
    std::string other_comment = sig;
    // Both strings are 12 characters, so only the comment's text changes and the file stays well
    // formed.
    other_comment.replace(other_comment.find("nuvak update"), 12, "nuvak evil!!");
    // Relabelling a prehashed signature as legacy passes the format checks; verification then
    // fails as a mismatch rather than as an unsupported algorithm.
    const std::vector<Case> cases = {
        {"a changed byte", pub, sig, tampered, "does not match"},
        {"another key", other.public_key_base64(), sig, bytes, "key id mismatch"},
        {"another key id in the signature", pub,
         with_signature_line(sig, [](auto& raw) { raw[2] ^= 0xFF; }), bytes, "key id mismatch"},
        {"an unknown algorithm", pub,
         with_signature_line(sig, [](auto& raw) { raw[0] = 'E', raw[1] = 'X'; }), bytes,
         "unsupported signature algorithm"},
        {"a prehashed signature relabelled legacy", pub,
         with_signature_line(sig, [](auto& raw) { raw[1] = 'd'; }), bytes, "does not match"},
        {"a changed trusted comment", pub, other_comment, bytes, "trusted comment"},
    };
    for (const auto& c : cases) {
        auto r = verify(c.pub, c.sig, c.bytes);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.name << ": " << r.error();
    }
}

// Refused key files: text that is not base64, a decoded file with one line, and a key line of only
// five bytes. Refused signature files: empty text, encoded lines decoding to three bytes, and a
// real signature cut off before its trusted comment.
TEST_F(Minisign, MalformedKeysAndSignatureFilesAreRefused) {
    EXPECT_FALSE(MinisignPublicKey::from_base64_file("not base64"));
    EXPECT_FALSE(MinisignPublicKey::from_base64_file(testing::base64_of("one line only\n")));
    EXPECT_FALSE(MinisignPublicKey::from_base64_file(
        testing::base64_of("untrusted comment: x\n" + testing::base64_of("Ed123") + "\n")));
    EXPECT_FALSE(MinisignSignature::parse(""));
    EXPECT_FALSE(
        MinisignSignature::parse("untrusted comment: a\nAAAA\ntrusted comment: b\nAAAA\n"));
    auto sig = key.sign(dir.write("f", "x"));
    EXPECT_FALSE(MinisignSignature::parse(sig.substr(0, sig.find("trusted comment"))));
    // The compiled default key is a readable minisign key.
    EXPECT_TRUE(MinisignPublicKey::from_base64_file(
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUQxNkVBREI1M0JENDk1QQpSV1JhU2IxVDIr"
        "b1dyVWxEYnJxZ1IxclZlQ0pPVHozUkpic2l1dXVWdGlMU0NtUkNNM1FFMHRwTAo="));
}

// https always passes; plain http passes only to a loopback address and only with
// allow_loopback_http set. Each refusal must carry a kind and at least one cause.
TEST(UpdaterBuild, RefusesUnusableSettings) {
    ScratchDir dir;
    MinisignKey key(dir / "keys");
    auto settings = [&](std::string endpoint, bool loopback) {
        UpdaterSettings s;
        s.endpoint_template = std::move(endpoint);
        s.public_key = key.public_key_base64();
        s.current_version = "0.8.3";
        s.allow_loopback_http = loopback;
        return s;
    };
    EXPECT_TRUE(Updater::build(settings("https://cloud.example/r?c={{current_version}}", false)));
    EXPECT_TRUE(Updater::build(settings("http://127.0.0.1:9/r", true)));
    struct Case {
        UpdaterSettings s;
        UpdateError::Kind kind;
    };
    // "AAAA" is valid base64 but not a minisign key, so with a good https endpoint the refusal is
    // a Config error.
    auto bad_key = settings("https://cloud.example/r", false);
    bad_key.public_key = "AAAA";
    for (const auto& c :
         std::vector<Case>{{settings("http://127.0.0.1:9/r", false), UpdateError::Kind::Insecure},
                           {settings("http://cloud.example/r", true), UpdateError::Kind::Insecure},
                           {bad_key, UpdateError::Kind::Config}}) {
        auto u = Updater::build(c.s);
        ASSERT_FALSE(u) << c.s.endpoint_template;
        EXPECT_EQ(u.error().kind(), c.kind);
        EXPECT_FALSE(u.error().causes().empty());
    }
    // endpoint() returns the template with target and arch filled; the expected text holds only
    // where the test runs as linux on x86_64.
    auto u = Updater::build(settings("http://127.0.0.1:9/r?t={{target}}-{{arch}}", true));
    EXPECT_EQ(u->endpoint(), "http://127.0.0.1:9/r?t=linux-x86_64");
}

// One whitespace-separated token must start with "version:" and carry a value; two version tokens
// are refused rather than one picked, "nuvak-version:" does not count, and surrounding spaces or
// tabs are ignored.
TEST(SignedVersion, IsTheOneVersionFieldOfTheTrustedComment) {
    struct Case {
        std::string comment;
        std::optional<std::string> version;
    };
    const std::vector<Case> cases = {
        {"timestamp:1765792800 file:nuvak-0.8.4.tar.gz version:0.8.4", "0.8.4"},
        {"version:0.9.0-rc.1", "0.9.0-rc.1"},
        {"timestamp:1765792800\tfile:p.tar.gz\tversion:0.8.4\thashed", "0.8.4"},
        {"  version:0.8.4  ", "0.8.4"},
        {"nuvak update", std::nullopt},
        {"timestamp:1765792800\tfile:nuvak-0.8.4.tar.gz", std::nullopt},
        {"version:", std::nullopt},
        {"version:0.8.2 version:0.8.4", std::nullopt},
        {"nuvak-version:0.8.4", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = signed_version(c.comment);
        EXPECT_EQ(v ? std::optional<std::string>(*v) : std::nullopt, c.version) << c.comment;
    }
}

// A staging folder is a sibling of the root named "." plus the root's name plus ".update-" and six
// letters or digits. Only real directories go: the symlink and plain file stay, as do five- or
// eight-character suffixes, another root's name and a name without the leading dot. Removal order
// is not fixed, hence the sort.
TEST(StagingSweep, RemovesOnlyTheRootsOwnStagingFolders) {
    ScratchDir dir;
    const auto root = dir / "app";
    dir.write("app/bin/nuvak", "new\n", 0755);
    // Interrupted downloads, and the old tree left by a crash right after the swap.
    dir.write(".app.update-a1B2c3/package.tar.gz", "partial");
    dir.write(".app.update-Zz9Yy8/unpacked/nuvak-0.8.4/bin/nuvak", "x");
    dir.write(".app.update-Qq1Ww2/bin/nuvak", "old\n", 0755);
    // Not staging folders of this root: kept.
    dir.write("elsewhere/keep.txt", "keep");
    // Removing this link recursively would reach into elsewhere; the keep.txt check below shows
    // the target survived.
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / ".app.update-L1nk00");
    dir.write(".app.update-f1le00", "a file");
    dir.write(".app.update-short/x", "x");
    dir.write(".app.update-toolong1/x", "x");
    dir.write(".other.update-a1B2c3/x", "x");
    dir.write("app.update-a1B2c3/x", "x");

    auto removed = sweep_update_staging(root);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::filesystem::path>{dir / ".app.update-Qq1Ww2",
                                                           dir / ".app.update-Zz9Yy8",
                                                           dir / ".app.update-a1B2c3"}));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".app.update-L1nk00", ".app.update-f1le00",
                                              ".app.update-short", ".app.update-toolong1",
                                              ".other.update-a1B2c3", "app", "app.update-a1B2c3",
                                              "elsewhere"}));
    EXPECT_EQ(ScratchDir::read(dir / "elsewhere/keep.txt"), "keep");
    EXPECT_EQ(ScratchDir::read(root / "bin/nuvak"), "new\n");
    // An empty root path removes nothing.
    EXPECT_TRUE(sweep_update_staging(std::filesystem::path()).empty());
}

// The restart's last step, in a child process: the new program replaces it with the same
// arguments; a program that cannot be started ends the process with status 1.
const bool kExecChild = testing::run_if_child(
    "exec_new_program", [] { exec_new_program(std::getenv("NUVAK_TEST_PROGRAM")); });

// The script prints "new", its argument count and NUVAK_TEST_CHILD, so "new 0 exec_new_program"
// shows it replaced the child with no extra arguments and kept the environment run_child set. A
// missing program ends the child with status 1 before anything is printed.
TEST(ExecNewProgram, ReplacesTheProcessOrEndsIt) {
    ScratchDir dir;
    auto program = dir.write("bin/nuvak", "#!/bin/sh\necho \"new $# $NUVAK_TEST_CHILD\"\n", 0755);
    auto ran = testing::run_child("exec_new_program", {{"NUVAK_TEST_PROGRAM", program.string()}});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.out, "new 0 exec_new_program\n");

    auto missing = testing::run_child("exec_new_program",
                                      {{"NUVAK_TEST_PROGRAM", (dir / "bin/none").string()}});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
}

// detail() writes the kind's name, the message in quotes with inner quotes escaped and non-ASCII
// text left as is, then the causes as a quoted list.
TEST(UpdateErrorText, DetailCarriesTheKindMessageAndCauses) {
    UpdateError e(UpdateError::Kind::Signature, "imza \"geçersiz\"", {"key id mismatch"});
    EXPECT_EQ(e.detail(),
              R"(Signature { message: "imza \"geçersiz\"", causes: ["key id mismatch"] })");
}

}  // namespace
}  // namespace nuvak::platform
