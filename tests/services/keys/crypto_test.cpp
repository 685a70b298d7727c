/*
 * Exercises the two sealed-blob layouts of the crypto service. The app layout is a 12-byte nonce,
 * 4 unread filler bytes, a 16-byte tag, then the ciphertext. The engine layout is a 0x01 header
 * byte, a 12-byte nonce, the ciphertext, then the tag. Fixed-nonce sealers pin known answers,
 * while the random-nonce sealers are checked for round trips and for fresh nonces, also across
 * fork; the openers are checked for the exact error text of each refusal. The reusable
 * AppBlobOpener and AppBlobSealer are compared against the one-shot functions, also after
 * failures, and long texts probe the UTF-8 check around 16 and 32 KiB.
 */
#include "services/keys/crypto.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace nuvak::crypto {
namespace {

// Keeps only non-space characters and parses them two at a time as hex; a trailing odd digit is
// dropped by the i + 1 bound, and std::stoi throws on a non-hex pair.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    std::string clean;
    for (char c : hex)
        if (c != ' ') clean.push_back(c);
    for (std::size_t i = 0; i + 1 < clean.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(clean.substr(i, 2), nullptr, 16)));
    return out;
}

// Yields start, start+1 and so on, wrapping modulo 256; seq(0xa0, 12) gives a0 through ab, the
// nonce that appears in the known answers.
Bytes seq(std::uint8_t start, std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
    return out;
}

// Views the string's own bytes without copying, so the span is valid only while the string lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Both keys are 32 bytes, the length the sealers require; they differ in every byte, one running
// 00..1f and the other 40..5f.
const Bytes kKey = seq(0x00, 32);
const Bytes kOtherKey = seq(0x40, 32);

// Vectors computed with an independent AES-GCM implementation (Node's crypto).
TEST(SealedBlobs, KnownAnswers) {
    // The 16-byte app nonce is the same 12 bytes plus four 0xff filler bytes, which reappear
    // verbatim at offsets 12..15 of the app blob.
    const Bytes nonce = seq(0xa0, 12);
    std::array<std::uint8_t, 12> n12{};
    std::copy(nonce.begin(), nonce.end(), n12.begin());
    std::array<std::uint8_t, 16> n16{};
    std::copy(nonce.begin(), nonce.end(), n16.begin());
    std::fill(n16.begin() + 12, n16.end(), 0xff);

    // The same key, nonce and plaintext under both layouts give the same ciphertext and tag, only
    // reordered: the engine vector holds ciphertext then tag, the app vector tag then ciphertext.
    auto engine = seal_engine_blob_with(kKey, n12, bytes_of("nuvak"));
    ASSERT_TRUE(engine);
    EXPECT_EQ(*engine,
              from_hex("01 a0a1a2a3a4a5a6a7a8a9aaab 886d0a4c2e 636ba2a20f706107a7bd6ca321ce3e5a"));

    // An empty plaintext leaves header, nonce and tag: 1 + 12 + 16 = 29 bytes.
    auto empty = seal_engine_blob_with(kKey, n12, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, from_hex("01a0a1a2a3a4a5a6a7a8a9aaab 5c699625af4b93a0f8220a2a6119c5d0"));

    auto app = seal_app_blob_with(kKey, n16, "nuvak");
    ASSERT_TRUE(app);
    EXPECT_EQ(
        *app,
        from_hex("a0a1a2a3a4a5a6a7a8a9aaab ffffffff 636ba2a20f706107a7bd6ca321ce3e5a 886d0a4c2e"));

    auto opened = decrypt_engine_blob(kKey, *engine);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "nuvak");
    auto text = decrypt_app_blob(kKey, *app);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "nuvak");
}

// Sizes fix each layout's overhead, 32 bytes for app and 29 for engine, counted in UTF-8 bytes, so
// the multibyte text adds more than its character count. Two seals of one text must differ, which
// holds only if each draws a new nonce.
TEST(SealedBlobs, RoundTripsAndFreshNonces) {
    for (std::string text : {std::string(), std::string("a"), std::string("Çağrı — konsültasyon"),
                             std::string(100'000, 'x')}) {
        auto app1 = encrypt_app_blob(kKey, text);
        auto app2 = encrypt_app_blob(kKey, text);
        ASSERT_TRUE(app1 && app2);
        EXPECT_EQ(app1->size(), 32 + text.size());
        EXPECT_NE(*app1, *app2);
        EXPECT_EQ(decrypt_app_blob(kKey, *app1).value(), text);
        EXPECT_EQ(decrypt_app_blob(kKey, *app2).value(), text);

        auto eng1 = encrypt_engine_blob(kKey, bytes_of(text));
        auto eng2 = encrypt_engine_blob(kKey, bytes_of(text));
        ASSERT_TRUE(eng1 && eng2);
        EXPECT_EQ(eng1->size(), 29 + text.size());
        EXPECT_EQ((*eng1)[0], 0x01);
        EXPECT_NE(*eng1, *eng2);
        auto back = decrypt_engine_blob(kKey, *eng1);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), text);
    }
}

// Nonces are drawn ahead in batches; a forked child must never hand out the ones its parent has
// drawn but not used yet.
TEST(SealedBlobs, ForkedChildDrawsNoncesOfItsOwn) {
    // The engine nonce sits at bytes 1..12, right after the header.
    auto nonce_of = [](const Bytes& blob) { return Bytes(blob.begin() + 1, blob.begin() + 13); };
    ASSERT_TRUE(encrypt_engine_blob(kKey, bytes_of("x")));  // the parent has a batch now
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child seals once and sends its nonce back; had it reused the parent's pre-drawn batch,
    // its nonce would equal the one the parent draws next below.
    if (child == 0) {
        auto blob = encrypt_engine_blob(kKey, bytes_of("x"));
        const Bytes nonce = blob ? nonce_of(*blob) : Bytes(12, 0);
        // _exit ends the child without running exit handlers inherited from the parent.
        ssize_t written = ::write(fds[1], nonce.data(), nonce.size());
        ::_exit(written == 12 ? 0 : 1);
    }
    ::close(fds[1]);
    // The parent has closed its write end, so read returns 0 once the child is gone; the loop
    // gathers short reads until 12 bytes or EOF.
    Bytes from_child(12);
    std::size_t got = 0;
    while (got < from_child.size()) {
        ssize_t n = ::read(fds[0], from_child.data() + got, from_child.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    // Reaping the child and requiring exit code 0 confirms that it wrote all 12 bytes.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, 12u);
    // The parent's next nonce comes from the batch it drew before the fork; the child's must
    // differ from it.
    const Bytes from_parent = nonce_of(encrypt_engine_blob(kKey, bytes_of("x")).value());
    EXPECT_NE(from_child, from_parent);
}

TEST(SealedBlobs, OpeningRefusals) {
    const std::string cipher = "Cipher error: authentication failed";
    auto app = encrypt_app_blob(kKey, "gizli not").value();
    auto eng = encrypt_engine_blob(kKey, bytes_of("gizli not")).value();
    // Forty spaces led by '{' pass the length check, so the header byte 0x7b is what gets refused.
    Bytes plain_json(40, ' ');
    plain_json[0] = '{';
    // Twenty-eight bytes with a valid header is one below the 29-byte engine minimum.
    Bytes short_engine(28, 0);
    short_engine[0] = 0x01;
    Bytes bad_utf8_app;
    {
        // A non-UTF-8 plaintext sealed by other means: reuse the engine layout's primitive.
        const Bytes raw = {'o', 'k', 0xff, 0xfe};
        std::array<std::uint8_t, 12> nonce{};
        // Reordering engine fields into the app layout gives a blob the app opener authenticates,
        // so both layouts protect the same nonce, ciphertext and tag; decryption succeeds and only
        // the UTF-8 check fails, at byte 2 where 0xff sits.
        auto e = seal_engine_blob_with(kKey, nonce, raw).value();
        bad_utf8_app.assign(e.begin() + 1, e.begin() + 13);              // nonce
        bad_utf8_app.insert(bad_utf8_app.end(), 4, 0);                   // filler
        bad_utf8_app.insert(bad_utf8_app.end(), e.end() - 16, e.end());  // tag
        bad_utf8_app.insert(bad_utf8_app.end(), e.begin() + 13, e.end() - 16);
    }

    struct Case {
        std::string name;
        bool engine;
        Bytes key;
        Bytes blob;
        std::string error;
    };
    // App blobs under 32 bytes, the empty one included, are refused as too short; the 16-byte
    // engine key is paired with a valid blob, so its key check is what answers.
    const std::vector<Case> cases = {
        {"app 31 bytes", false, kKey, Bytes(31, 0), "Invalid data: blob too short"},
        {"app empty", false, kKey, Bytes(), "Invalid data: blob too short"},
        {"app wrong key", false, kOtherKey, app, cipher},
        {"app not utf-8", false, kKey, bad_utf8_app,
         "Invalid data: invalid utf-8 sequence starting at byte 2"},
        {"engine 28 bytes", true, kKey, short_engine, "Invalid data: engine blob çok kısa"},
        {"engine plain json", true, kKey, plain_json,
         "Invalid data: geçersiz engine blob header: 0x7b"},
        {"engine wrong key", true, kOtherKey, eng, cipher},
        {"engine short key", true, Bytes(16, 1), eng, "Cipher error: key 32 byte değil"},
    };
    for (const auto& c : cases) {
        std::string got;
        if (c.engine) {
            auto r = decrypt_engine_blob(c.key, c.blob);
            ASSERT_FALSE(r) << c.name;
            got = r.error().display();
        } else {
            auto r = decrypt_app_blob(c.key, c.blob);
            ASSERT_FALSE(r) << c.name;
            got = r.error().display();
        }
        EXPECT_EQ(got, c.error) << c.name;
    }
}

// Flips one bit at each position. In the app layout only the filler at 12..15 may change without
// failure, and every nonce, tag and ciphertext byte yields authentication failed.
TEST(SealedBlobs, EveryAuthenticatedBitCounts) {
    auto app = encrypt_app_blob(kKey, "hasta").value();
    for (std::size_t i = 0; i < app.size(); ++i) {
        Bytes t = app;
        t[i] ^= 0x01;
        auto r = decrypt_app_blob(kKey, t);
        if (i >= 12 && i < 16) {
            // The filler is never read.
            EXPECT_TRUE(r) << "byte " << i;
        } else {
            ASSERT_FALSE(r) << "byte " << i;
            EXPECT_EQ(r.error(), CryptoError::cipher("authentication failed")) << "byte " << i;
        }
    }
    auto eng = encrypt_engine_blob(kKey, bytes_of("hasta")).value();
    // Starts at 1 because a changed header is refused with a header error before any decryption,
    // as checked at the end, not with a cipher error.
    for (std::size_t i = 1; i < eng.size(); ++i) {
        Bytes t = eng;
        t[i] ^= (i + 1 == eng.size()) ? 0x80 : 0x01;
        auto r = decrypt_engine_blob(kKey, t);
        ASSERT_FALSE(r) << "byte " << i;
        EXPECT_EQ(r.error().kind, CryptoError::Kind::Cipher) << "byte " << i;
    }
    Bytes v = eng;
    v[0] = 0x02;
    EXPECT_EQ(decrypt_engine_blob(kKey, v).error().display(),
              "Invalid data: geçersiz engine blob header: 0x02");
}

// Blob order: three good ones, a copy of the second with its last ciphertext byte flipped, 31 zero
// bytes, one sealed under the other key, a non-UTF-8 one, then the third again, which must still
// open after the failures.
TEST(SealedBlobs, OneOpenerForManyBlobsAnswersAsEachOpening) {
    // Good, tampered, short and non-UTF-8 blobs in turn: a failed opening leaves the opener fit
    // for the next blob.
    std::vector<Bytes> blobs;
    for (const char* t : {"", "gizli not", "Ödeme açıklaması\nikinci satır"})
        blobs.push_back(encrypt_app_blob(kKey, t).value());
    Bytes tampered = blobs[1];
    tampered.back() ^= 0x01;
    blobs.push_back(tampered);
    blobs.push_back(Bytes(31, 0));
    blobs.push_back(encrypt_app_blob(kOtherKey, "başka anahtar").value());
    {
        const Bytes raw = {'o', 'k', 0xff};
        std::array<std::uint8_t, 16> nonce{};
        nonce[0] = 9;
        // std::span(nonce).first<12>() passes the first 12 bytes of the zeroed array, byte 0 set
        // to 9, as the engine nonce; the fields are then reordered into the app layout as in the
        // refusal test.
        auto e = seal_engine_blob_with(kKey, std::span(nonce).first<12>(), raw).value();
        Bytes app(e.begin() + 1, e.begin() + 13);
        app.insert(app.end(), 4, 0);
        app.insert(app.end(), e.end() - 16, e.end());
        app.insert(app.end(), e.begin() + 13, e.end() - 16);
        blobs.push_back(app);
    }
    blobs.push_back(blobs[2]);

    // Folds success and failure into one string so that a text result and an error result compare
    // directly.
    auto answer = [](const std::expected<std::string, CryptoError>& r) {
        return r ? "text " + *r : "error " + r.error().display();
    };
    AppBlobOpener opener(kKey);
    for (std::size_t i = 0; i < blobs.size(); ++i)
        EXPECT_EQ(answer(opener.open(blobs[i])), answer(decrypt_app_blob(kKey, blobs[i])))
            << "blob " << i;
    // Reopening a good blob and then the tampered one after the loop shows that neither outcome
    // sticks to the opener.
    EXPECT_EQ(answer(opener.open(blobs[2])), "text Ödeme açıklaması\nikinci satır");
    EXPECT_EQ(answer(opener.open(blobs[3])), "error Cipher error: authentication failed");

    // A key of the wrong length fails each opening, after the length check as before.
    AppBlobOpener short_key(Bytes(16, 1));
    EXPECT_EQ(answer(short_key.open(blobs[1])), "error Cipher error: key 32 byte değil");
    // With a bad key and a 5-byte blob the answer is blob too short, so the length check runs
    // before the key check.
    EXPECT_EQ(answer(short_key.open(Bytes(5, 0))), "error Invalid data: blob too short");
}

// One buffer for many openings, as a walk over the ledger's rows keeps it: each opening leaves
// exactly its own text there, whatever a longer one before it left; a failed one leaves it empty.
TEST(SealedBlobs, OpeningIntoOneBufferLeavesOnlyEachBlobsText) {
    // The buffer starts longer than every row's text, so any leftover tail would show in the
    // comparisons.
    AppBlobOpener opener(kKey);
    std::string buffer = "önceki satırın kalıntısı, ondan da uzun bir metin";
    const std::vector<std::pair<Bytes, std::string>> rows = {
        {encrypt_app_blob(kKey, "Ödeme açıklaması, uzun bir satır").value(),
         "text Ödeme açıklaması, uzun bir satır"},
        {encrypt_app_blob(kKey, "TR12").value(), "text TR12"},
        {encrypt_app_blob(kKey, "").value(), "text "},
        {encrypt_app_blob(kOtherKey, "başka anahtar").value(),
         "error Cipher error: authentication failed"},
        {encrypt_app_blob(kKey, "şu").value(), "text şu"},
        {Bytes(5, 0), "error Invalid data: blob too short"},
    };
    for (const auto& [blob, want] : rows) {
        auto r = opener.open_into(blob, buffer);
        EXPECT_EQ(r ? "text " + buffer : "error " + r.error().display(), want);
        // A failed opening must empty the buffer rather than keep the previous row's text.
        if (!r) {
            EXPECT_EQ(buffer, "");
        }
    }
}

// Opening as bytes differs from opening as text in the UTF-8 check alone: every other failure
// is the same, and a sealed text that is not UTF-8 comes out as it was sealed.
TEST(SealedBlobs, OpeningAsBytesSkipsOnlyTheTextCheck) {
    // Both calls share one buffer: open_into runs first, then open_bytes_into overwrites it, so
    // the emptiness check after a failed bytes opening also covers text left by the first call.
    AppBlobOpener opener(kKey);
    struct Case {
        Bytes blob;
        std::string as_text;
        std::string as_bytes;
    };
    const std::vector<Case> cases = {
        {encrypt_app_blob(kKey, "Ödeme").value(), "text Ödeme", "text Ödeme"},
        {encrypt_app_blob(kKey, "ok\xFF").value(),
         "error Invalid data: invalid utf-8 sequence starting at byte 2", "text ok\xFF"},
        {encrypt_app_blob(kKey, "\xC3").value(),
         "error Invalid data: invalid utf-8 sequence starting at byte 0", "text \xC3"},
        {encrypt_app_blob(kOtherKey, "x").value(), "error Cipher error: authentication failed",
         "error Cipher error: authentication failed"},
        {Bytes(5, 0), "error Invalid data: blob too short", "error Invalid data: blob too short"},
    };
    std::string buffer = "kalıntı";
    for (const auto& c : cases) {
        auto r = opener.open_into(c.blob, buffer);
        EXPECT_EQ(r ? "text " + buffer : "error " + r.error().display(), c.as_text);
        r = opener.open_bytes_into(c.blob, buffer);
        EXPECT_EQ(r ? "text " + buffer : "error " + r.error().display(), c.as_bytes);
        if (!r) {
            EXPECT_EQ(buffer, "");
        }
    }
}

// Four texts sealed twice each make eight blobs; a set of eight distinct nonces means no nonce
// repeated within one sealer.
TEST(SealedBlobs, OneSealerForManyBlobs) {
    AppBlobSealer sealer(kKey);
    std::set<Bytes> nonces;
    for (std::string text :
         {std::string(), std::string("gizli not"), std::string("Ödeme açıklaması\nikinci satır"),
          std::string(100'000, 'x')}) {
        for (int round = 0; round < 2; ++round) {
            auto blob = sealer.seal(text);
            ASSERT_TRUE(blob);
            EXPECT_EQ(blob->size(), 32 + text.size());
            nonces.insert(Bytes(blob->begin(), blob->begin() + 12));
            EXPECT_EQ(decrypt_app_blob(kKey, *blob).value(), text);
            // Opening with the other key must fail, so each blob is bound to kKey.
            EXPECT_FALSE(decrypt_app_blob(kOtherKey, *blob));
        }
    }
    EXPECT_EQ(nonces.size(), 8u);

    // A key of the wrong length fails each sealing with the error encrypt_app_blob gives.
    AppBlobSealer short_key(Bytes(16, 1));
    // Two rounds show that the failure repeats rather than happening only on the first seal.
    for (int round = 0; round < 2; ++round) {
        auto r = short_key.seal("x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), encrypt_app_blob(Bytes(16, 1), "x").error());
        EXPECT_EQ(r.error().display(), "Cipher error: key 32 byte değil");
    }
}

// Long texts: a character at or around 16 and 32 KiB, a bad sequence just before, at or after
// those places (with text after it or at the very end) get the answer of the whole text; a
// tampered blob whose text is not UTF-8 either gets the tag's answer.
TEST(SealedBlobs, LongTexts) {
    // A fixed all-zero nonce makes each sealing deterministic; only the opened result is compared.
    constexpr std::size_t k16KiB = 16 * 1024;
    std::array<std::uint8_t, 16> nonce{};
    auto open = [&](std::string_view text) {
        auto r = decrypt_app_blob(kKey, seal_app_blob_with(kKey, nonce, text).value());
        return r ? "text " + *r : "error " + r.error().display();
    };
    auto bad_at = [](std::size_t at) {
        return fmt::format("error Invalid data: invalid utf-8 sequence starting at byte {}", at);
    };
    // back moves the tested character's start from the edge itself to five bytes before it, so
    // multibyte characters straddle the boundary: at edge 16384 with back 2, the three-byte €
    // covers bytes 16382..16384.
    for (std::size_t edge : {k16KiB, 2 * k16KiB}) {
        for (std::size_t back = 0; back <= 5; ++back) {
            const std::string before(edge - back, 'a');
            // The text goes on with more multibyte characters and another full 16 KiB, past the
            // next 16 KiB mark after the character.
            const std::string after = std::string(100, 'b') + "çğış" + std::string(k16KiB, 'c');
            for (std::string good : {"ş", "€", "𝄞", "\xf4\x8f\xbf\xbf"}) {
                const std::string text = before + good + after;
                EXPECT_EQ(open(text), "text " + text) << edge << " " << back;
                // The cut character followed by a stray continuation.
                EXPECT_EQ(open(before + good + "\x80" + after), bad_at(before.size() + good.size()))
                    << edge << " " << back;
            }
            // Each bad sequence is reported at its first byte, before.size(), whether text follows
            // it or it ends the string.
            for (std::string bad : {"\xff", "\x80", "\xc3", "\xe2\x82", "\xf0\x9f\x98",
                                    "\xed\xa0\x80", "\xe0\x9f\xbf", "\xf4\x90\x80\x80"}) {
                EXPECT_EQ(open(before + bad + after), bad_at(before.size()))
                    << edge << " " << back << " " << testing::PrintToString(bad);
                // Cut off right after the bad bytes.
                EXPECT_EQ(open(before + bad), bad_at(before.size()))
                    << edge << " " << back << " " << testing::PrintToString(bad);
            }
        }
    }
    // Flipping the top bit of a ciphertext byte makes the decrypted text invalid UTF-8 there; the
    // tag answers.
    const std::string text = std::string(3 * k16KiB, 'a');
    // Ciphertext starts at offset 32 in the app layout, so t[32 + at] matches text byte at; under
    // GCM's counter mode, flipping it flips the same bit of the decrypted byte.
    Bytes blob = seal_app_blob_with(kKey, nonce, text).value();
    // Covers the first byte, both sides of the 16 KiB mark and the last byte.
    for (std::size_t at : {std::size_t{0}, k16KiB - 1, k16KiB, 3 * k16KiB - 1}) {
        Bytes t = blob;
        t[32 + at] ^= 0x80;
        auto r = decrypt_app_blob(kKey, t);
        ASSERT_FALSE(r) << at;
        EXPECT_EQ(r.error().display(), "Cipher error: authentication failed") << at;
    }
}

// Each CryptoError kind has its own prefix; the last five kinds either append fixed guidance after
// the detail or take no detail at all.
TEST(SealedBlobs, ErrorDisplayTexts) {
    struct Case {
        CryptoError e;
        std::string text;
    };
    const std::vector<Case> cases = {
        {CryptoError::io("x"), "IO error: x"},
        {CryptoError::cipher("x"), "Cipher error: x"},
        {CryptoError::invalid_data("x"), "Invalid data: x"},
        {CryptoError::keychain_unavailable("x"),
         "Keychain erişilemiyor: x. KEY ÜRETİLMEDİ — sistemin keychain servisini kontrol edin "
         "(gnome-keyring/Keychain/Credential Manager)."},
        {CryptoError::keychain_corrupt("x"),
         "Keychain'deki master key bozuk: x. KEY ÜRETİLMEDİ — keychain entry'i manuel onarın veya "
         "silin."},
        {CryptoError::canary_mismatch(),
         "Master key data ile uyumsuz (canary decryption fail). Veriye dokunulmadı — kullanıcı "
         "kararı gerekli."},
        {CryptoError::restore_refused(),
         "Cihazda zaten geçerli bir anahtar var — yedekten geri yükleme reddedildi (mevcut "
         "anahtarın "
         "üstüne yazılmaz)."},
        {CryptoError::key_missing(),
         "Bu kullanıcı için anahtar bulunamadı ve otomatik üretilmedi — yedekten geri yükleme veya "
         "açık "
         "provision gerekli."},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_crypto_error(c.e), c.text);
}

}  // namespace
}  // namespace nuvak::crypto
