/*
 * Covers password-based protection of a user's master key. Argon2id KEK derivation is pinned by
 * known answers, by the exact error for each rejected parameter set and by the JSON form of its
 * parameters. Backups are then built and restored inside the KeyEnv fixture. Its fake keychain
 * (fake_) and credential directory (creds()) let a test remove every stored copy of the key and
 * see what a restore writes. A restore must refuse while a key exists and must leave nothing
 * behind when it fails.
 */
#include "services/keys/key_backup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/key_env.hpp"
#include "util/base64.hpp"

namespace nuvak::crypto {
namespace {

namespace fs = std::filesystem;

// Gives lowercase two-digit hex for each byte, so a 32-byte KEK becomes 64 characters.
std::string hex(const SecretBytes& b) {
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) out += fmt::format("{:02x}", b.data()[i]);
    return out;
}

// Takes iterations, memory, parallelism in that order but fills memKiB, iterations, parallelism;
// algo, version 19 and keyLen 32 are fixed.
KdfParams params(std::uint32_t t, std::uint32_t m, std::uint32_t p,
                 std::string salt = "AAECAwQFBgcICQoLDA0ODw==") {
    return KdfParams{"argon2id", 19, std::move(salt), m, t, p, 32};
}

// Values from the system's reference Argon2 implementation (argon2id, version 0x13).
TEST(KeyDerivation, KnownAnswers) {
    struct Case {
        KdfParams p;
        std::string kek;
    };
    const std::vector<Case> cases = {
        {params(3, 65536, 1), "16f5db0a5b87f59a02264103724237d486fcccd6ed09f10ea18b980418222a7c"},
        {params(1, 64, 1), "3cbf4c28144b3d0d9b1f1af23cda5f500a34f8762048dc38bf1eec9f6691d603"},
        {params(1, 64, 2), "76e74840848f78f266c93f41bd9bc6acf92757c0fcc30539c7d1dbee476a396c"},
    };
    for (const auto& c : cases) {
        auto kek = derive_kek("parola", c.p);
        ASSERT_TRUE(kek) << kek.error().display();
        EXPECT_EQ(hex(*kek), c.kek);
    }
    // The stored version is not consulted.
    auto v16 = params(1, 64, 1);
    v16.version = 16;
    EXPECT_EQ(hex(derive_kek("parola", v16).value()), cases[1].kek);
}

TEST(KeyDerivation, ParameterChecks) {
    auto with = [](auto change) {
        KdfParams p = params(1, 64, 1);
        change(p);
        return p;
    };
    struct Case {
        KdfParams p;
        std::string error;
    };
    // Argon2 needs at least 8 KiB of memory per lane: 64 KiB with 9 lanes asks for 72 and fails,
    // while the accepted caps at the end use 64 KiB with 8 lanes, exactly 8 each. Algo matching is
    // case-sensitive.
    const std::vector<Case> cases = {
        {with([](KdfParams& p) { p.algo = "scrypt"; }),
         "Invalid data: desteklenmeyen KDF algo: scrypt"},
        {with([](KdfParams& p) { p.algo = "Argon2id"; }),
         "Invalid data: desteklenmeyen KDF algo: Argon2id"},
        {with([](KdfParams& p) { p.keyLen = 16; }), "Invalid data: KEK uzunluğu 32 olmalı"},
        {with([](KdfParams& p) { p.salt = "AAEC AwQF"; }),
         "Invalid data: salt base64 decode fail: Invalid symbol 32, offset 4."},
        {with([](KdfParams& p) { p.memKiB = 7; }),
         "Invalid data: argon2 params: memory cost is too small"},
        {with([](KdfParams& p) { p.parallelism = 9; }),
         "Invalid data: argon2 params: memory cost is too small"},
        {with([](KdfParams& p) { p.memKiB = 65536, p.parallelism = 1u << 24; }),
         "Invalid data: argon2 params: memory cost is too small"},
        {with([](KdfParams& p) { p.memKiB = 4'294'967'295u, p.parallelism = 4'294'967'295u; }),
         "Invalid data: argon2 params: memory cost is too small"},
        {with([](KdfParams& p) { p.iterations = 0; }),
         "Invalid data: argon2 params: time cost is too small"},
        {with([](KdfParams& p) { p.parallelism = 0; }),
         "Invalid data: argon2 params: not enough threads"},
        {with([](KdfParams& p) { p.memKiB = 1u << 28, p.parallelism = 1u << 24; }),
         "Invalid data: argon2 params: too many threads"},
        {with([](KdfParams& p) { p.memKiB = 262'145; }),
         "Invalid data: argon2 params: memory cost is too large"},
        {with([](KdfParams& p) { p.iterations = 17; }),
         "Invalid data: argon2 params: time cost is too large"},
        {with([](KdfParams& p) { p.memKiB = 1024, p.parallelism = 9; }),
         "Invalid data: argon2 params: too many threads"},
        {with([](KdfParams& p) { p.salt = "AAECAw=="; }),
         "Cipher error: argon2 türetme fail: salt is too short"},
        {with([](KdfParams& p) { p.salt = ""; }),
         "Cipher error: argon2 türetme fail: salt is too short"},
    };
    // The memKiB 1 << 28 case exceeds the 262144 cap yet reports too many threads, so the thread
    // count is checked before that cap. Short salts that decode pass the parameter checks and fail
    // only in derivation, as a Cipher error.
    for (const auto& c : cases) {
        auto r = derive_kek("parola", c.p);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().display(), c.error);
    }
    // The caps themselves are accepted.
    EXPECT_TRUE(derive_kek(
        "p", with([](KdfParams& p) { p.memKiB = 64, p.iterations = 16, p.parallelism = 8; })));
}

TEST(KeyDerivation, ParamsReaderAndWriter) {
    json good = {{"algo", "argon2id"}, {"version", 19},   {"salt", "AAECAwQFBgcICQoLDA0ODw=="},
                 {"memKiB", 64},       {"iterations", 1}, {"parallelism", 1},
                 {"keyLen", 32},       {"extra", true}};
    // Unknown fields such as extra are accepted and dropped; the written JSON holds only the seven
    // known fields, in a fixed order.
    auto p = KdfParams::from_json(good);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(
        p->to_json().dump(),
        R"({"algo":"argon2id","version":19,"salt":"AAECAwQFBgcICQoLDA0ODw==","memKiB":64,"iterations":1,)"
        R"("parallelism":1,"keyLen":32})");
    struct Case {
        std::string drop_or_change;
        json value;
        std::string error;
    };
    // Integer fields take only integers: 3.0 is refused although whole, and -1 lies outside u32.
    const std::vector<Case> cases = {
        {"salt", nullptr, "missing field `salt`"},
        {"memKiB", 3.0, "invalid type: floating point `3.0`, expected u32"},
        {"iterations", -1, "invalid value: integer `-1`, expected u32"},
        {"algo", 5, "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        json v = good;
        // A null value in a case means the field is dropped rather than set.
        if (c.value.is_null())
            v.erase(c.drop_or_change);
        else
            v[c.drop_or_change] = c.value;
        auto r = KdfParams::from_json(v);
        ASSERT_FALSE(r) << c.drop_or_change;
        EXPECT_EQ(r.error(), c.error);
    }
}

// Tests run against the fixture's fake keychain and credential directory.
class KeyBackupTest : public testing::KeyEnv {};

TEST_F(KeyBackupTest, BuildAndRestoreAfterEverySourceIsLost) {
    const UserId u1 = std::string("u1");
    auto key = provision_master_key(u1).value();
    auto a = build_key_backup(u1, "parola").value();
    auto b = build_key_backup(u1, "parola").value();
    // The blob is base64 text, as the seal helper of the next test builds it: an engine blob
    // sealing the 32-byte master key is 29 + 32 = 61 bytes, which encodes to 84 characters.
    EXPECT_EQ(a.blob.size(), 84u);
    EXPECT_EQ(a.kdf_params.salt.size(), 24u);
    EXPECT_NE(a.blob, b.blob);
    EXPECT_NE(a.kdf_params.salt, b.kdf_params.salt);
    // The default cost is 65536 KiB of memory, three passes and one lane.
    EXPECT_EQ(a.kdf_params.memKiB, 65536u);
    EXPECT_EQ(a.kdf_params.iterations, 3u);
    EXPECT_EQ(a.kdf_params.parallelism, 1u);
    EXPECT_EQ(a.kdf_params.version, 19u);

    // Still present: refused even with the right password.
    EXPECT_EQ(restore_master_key(u1, "parola", a.blob, a.kdf_params).error(),
              CryptoError::restore_refused().display());

    // Removing both key files, the canary and the keychain entry leaves no copy of the key, which
    // is what lets a restore proceed.
    fs::remove(key_file_paths(u1).primary);
    fs::remove(key_file_paths(u1).backup);
    fs::remove(canary_path(u1));
    fake_->delete_password(kMasterService, "user:u1");

    auto wrong = restore_master_key(u1, "yanlış", a.blob, a.kdf_params);
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("Cipher error: ")) << wrong.error();
    // A wrong password must write nothing: the credential directory stays empty and the keychain
    // entry stays absent.
    EXPECT_TRUE(fs::is_empty(creds()));
    EXPECT_EQ(fake_->peek(kMasterService, "user:u1"), std::nullopt);

    // Restoring from the second backup shows that both backups carry the same key.
    ASSERT_TRUE(restore_master_key(u1, "parola", b.blob, b.kdf_params));
    EXPECT_EQ(get_master_key(u1).value(), key);
    EXPECT_EQ(fake_->peek(kMasterService, "user:u1"), util::base64_encode(key));
    EXPECT_EQ(verify_canary(u1).value(), true);
    // Once restored, a key exists again and further restores are refused.
    EXPECT_EQ(restore_master_key(u1, "parola", a.blob, a.kdf_params).error(),
              CryptoError::restore_refused().display());
}

TEST_F(KeyBackupTest, RestoreRefusals) {
    const UserId u1 = std::string("u1");
    const auto p = params(1, 64, 1);
    auto kek = derive_kek("pw", p).value();
    auto seal = [&](Bytes plain) {
        return util::base64_encode(encrypt_engine_blob(kek, plain).value());
    };
    struct Case {
        std::string name;
        std::string blob;
        std::optional<std::string> keychain_failure;
        std::optional<std::string> entry;
        std::string error;
    };
    // Only the base64 failure carries no kind prefix; the other errors are full displayed
    // CryptoErrors.
    const std::vector<Case> cases = {
        {"not base64", "%%%", std::nullopt, std::nullopt,
         "blob base64 decode fail: Invalid symbol 37, offset 0."},
        {"keychain down", seal(Bytes(32, 1)), "Couldn't access platform secure storage: x",
         std::nullopt,
         CryptoError::keychain_unavailable("keychain erişilemiyor — restore ertelendi").display()},
        {"entry corrupt", seal(Bytes(32, 1)), std::nullopt, "QR==",
         CryptoError::keychain_corrupt(
             "keychain entry bozuk — restore otomatik yapılmaz, manuel onarım gerekli")
             .display()},
        {"short key", seal(Bytes(31, 1)), std::nullopt, std::nullopt,
         "Invalid data: kurtarılan master key 32 byte değil"},
        {"short blob", util::base64_encode(Bytes(20, 1)), std::nullopt, std::nullopt,
         "Invalid data: engine blob çok kısa"},
    };
    for (const auto& c : cases) {
        fake_->fail_with(c.keychain_failure);
        if (c.entry)
            fake_->put(kMasterService, "user:u1", *c.entry);
        else
            fake_->delete_password(kMasterService, "user:u1");
        fake_->fail_with(c.keychain_failure);
        auto r = restore_master_key(u1, "pw", c.blob, p);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        // Each refusal leaves the credential directory absent or empty.
        EXPECT_TRUE(!fs::exists(creds()) || fs::is_empty(creds())) << c.name;
    }
    // Decoding comes first, also when a key exists.
    fake_->fail_with(std::nullopt);
    ASSERT_TRUE(provision_master_key(u1));
    // With a key in place, a non-base64 blob still reports the decode error rather than
    // restore_refused.
    EXPECT_EQ(restore_master_key(u1, "pw", "%%%", p).error(),
              "blob base64 decode fail: Invalid symbol 37, offset 0.");
    // A user id containing a slash is refused as invalid.
    EXPECT_EQ(restore_master_key(std::string("a/b"), "pw", seal(Bytes(32, 1)), p).error(),
              "Invalid data: geçersiz kullanıcı kimliği");
}

}  // namespace
}  // namespace nuvak::crypto
