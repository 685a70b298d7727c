// The engine opens what we seal and we open what it seals (Node's crypto on the other side).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "services/keys/crypto.hpp"
#include "support/key_env.hpp"
#include "util/base64.hpp"

namespace nuvak::crypto {
namespace {

// Runs cmd through the shell and collects all of its standard output, leaving standard error
// uncaptured; the code is the exit status, or -1 when popen fails or the command did not exit
// normally.
std::pair<int, std::string> run(const std::string& cmd) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {-1, {}};
    std::string out;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(EngineBlobInterop, NodeOpensOursAndWeOpenNodes) {
    // The check needs node on PATH; without it the test is skipped, not failed.
    if (run("command -v node >/dev/null").first != 0)
        GTEST_SKIP() << "node not installed: interop check skipped";
    testing::TempDir dir;
    const std::string script = std::string(NUVAK_SOURCE_DIR) + "/tools/engine-blob-check.cjs";
    // Uses a random key each run, handed to the script as base64 on its command line.
    Bytes key(32);
    ASSERT_TRUE(random_bytes(key));
    const std::string key_b64 = util::base64_encode(key);

    const std::string text = "hasta notu — Çağrı 42";
    auto ours = encrypt_engine_blob(key, Bytes(text.begin(), text.end())).value();
    testing::write_file(dir.path() / "ours.enc", std::string(ours.begin(), ours.end()));
    auto [rc, out] =
        run("node " + script + " open " + key_b64 + " " + (dir.path() / "ours.enc").string());
    ASSERT_EQ(rc, 0);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    auto plain = util::base64_decode_strict(out);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(std::string(plain->begin(), plain->end()), text);

    // A blob under another key fails there too.
    Bytes other(32, 7);
    // Standard error is discarded here; exit code 1 is the script's refusal.
    EXPECT_EQ(run("node " + script + " open " + util::base64_encode(other) + " " +
                  (dir.path() / "ours.enc").string() + " 2>/dev/null")
                  .first,
              1);

    ASSERT_EQ(run("node " + script + " seal " + key_b64 + " " + (dir.path() / "node.enc").string() +
                  " 'motor çıktısı'")
                  .first,
              0);
    const std::string theirs = testing::read_file(dir.path() / "node.enc");
    auto opened = decrypt_engine_blob(key, Bytes(theirs.begin(), theirs.end()));
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "motor çıktısı");
}

}  // namespace
}  // namespace nuvak::crypto
