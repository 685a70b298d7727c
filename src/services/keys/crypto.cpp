/*
 * Seals and opens the two AES-256-GCM blob layouts and provides wipe-on-release helpers for key
 * material. Every sealing path draws its nonce from a per-thread pool that the system random
 * source fills, then writes nonce, tag and ciphertext into one buffer through gcm_seal_keyed.
 * Every opening path sets the nonce and tag on a keyed context and zeroes its output when
 * authentication fails. AppBlobSealer and AppBlobOpener keep one keyed context across many calls,
 * while the free functions build one per call; both use the same keyed helpers, so their results
 * match.
 */
#include "services/keys/crypto.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "util/utf8.hpp"

namespace nuvak::crypto {

// The self-check matters: without it, wiping first would also clear the source and leave an empty
// copy. Wiping before the copy zeroes the old key bytes before the buffer is reused or released.
SecretBytes& SecretBytes::operator=(const SecretBytes& o) {
    if (this != &o) {
        wipe();
        data_ = o.data_;
    }
    return *this;
}

// The source is cleared explicitly because a moved-from vector is only guaranteed to be valid, not
// empty.
SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
        wipe();
        data_ = std::move(o.data_);
        o.data_.clear();
    }
    return *this;
}

// OPENSSL_cleanse is used rather than a plain fill so the zeroing is not dropped as a dead store;
// clear() then makes size() report zero.
void SecretBytes::wipe() noexcept {
    if (!data_.empty()) OPENSSL_cleanse(data_.data(), data_.size());
    data_.clear();
}

void wipe_string(std::string& s) noexcept {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// Only the first five kinds print their detail text; the last three have fixed messages. The
// trailing empty return is reached only for a kind value outside the enumeration.
std::string CryptoError::display() const {
    switch (kind) {
        case Kind::Io:
            return fmt::format("IO error: {}", detail);
        case Kind::Cipher:
            return fmt::format("Cipher error: {}", detail);
        case Kind::InvalidData:
            return fmt::format("Invalid data: {}", detail);
        case Kind::KeychainUnavailable:
            return fmt::format(
                "Keychain erişilemiyor: {}. KEY ÜRETİLMEDİ — sistemin keychain servisini kontrol "
                "edin (gnome-keyring/Keychain/Credential Manager).",
                detail);
        case Kind::KeychainCorrupt:
            return fmt::format(
                "Keychain'deki master key bozuk: {}. KEY ÜRETİLMEDİ — keychain entry'i manuel "
                "onarın veya silin.",
                detail);
        case Kind::CanaryMismatch:
            return "Master key data ile uyumsuz (canary decryption fail). Veriye dokunulmadı — "
                   "kullanıcı kararı gerekli.";
        case Kind::RestoreRefused:
            return "Cihazda zaten geçerli bir anahtar var — yedekten geri yükleme reddedildi "
                   "(mevcut anahtarın üstüne yazılmaz).";
        case Kind::KeyMissing:
            return "Bu kullanıcı için anahtar bulunamadı ve otomatik üretilmedi — yedekten geri "
                   "yükleme veya açık provision gerekli.";
    }
    return {};
}

std::string fmt_crypto_error(const CryptoError& e) {
    return e.display();
}

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// AES-256-GCM looked up once: naming the cipher at every call makes the library search its
// providers again each time.
const EVP_CIPHER* aes_256_gcm() {
    static const EVP_CIPHER* cipher = [] {
        const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        return fetched ? fetched : EVP_aes_256_gcm();
    }();
    return cipher;
}

// Nonces come from the system's random generator in batches: drawing 12 bytes costs about as
// much as sealing a kilobyte. Each byte is handed out once. A forked child starts a new batch,
// so parent and child never use the same nonce.
std::atomic<std::uint64_t> g_fork_generation{0};

// used starts at the full size, so the first draw on each thread finds the pool empty and fills
// it; generation records the fork generation in which the batch was drawn.
struct NoncePool {
    std::array<std::uint8_t, 4096> bytes{};
    std::size_t used = bytes.size();
    std::uint64_t generation = 0;
};

std::expected<void, CryptoError> nonce_bytes(std::span<std::uint8_t> out) {
    // The fork handler is registered once per process, on the first draw. It runs in the child and
    // bumps the shared counter that every pool compares against.
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr,
                         [] { g_fork_generation.fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    (void)registered;
    thread_local NoncePool pool;
    const auto generation = g_fork_generation.load(std::memory_order_relaxed);
    // Requests bigger than the whole pool go straight to the random source and leave the pool
    // untouched.
    if (out.size() > pool.bytes.size()) return random_bytes(out);
    // Refills when the rest of the batch is too short or the batch predates a fork. Example: at
    // used 4090, a 16-byte request sees only 6 bytes left, so those 6 are dropped and a new 4096
    // are drawn.
    if (pool.bytes.size() - pool.used < out.size() || pool.generation != generation) {
        // On a failed refill, used and generation stay as they were, so the next call retries the
        // refill rather than handing out these bytes.
        if (auto r = random_bytes(pool.bytes); !r) return r;
        pool.used = 0;
        pool.generation = generation;
    }
    std::copy_n(pool.bytes.begin() + static_cast<std::ptrdiff_t>(pool.used), out.size(),
                out.begin());
    // Bytes handed out are zeroed in the pool, so no copy of a used nonce remains in it.
    std::fill_n(pool.bytes.begin() + static_cast<std::ptrdiff_t>(pool.used), out.size(),
                std::uint8_t{0});
    pool.used += out.size();
    return {};
}

CryptoError cipher_failed() {
    return CryptoError::cipher(std::string(text::kCipherFailed));
}

std::expected<void, CryptoError> check_key(std::span<const std::uint8_t> key) {
    // Only an exact 32-byte key passes; the cipher itself reads 32 bytes whatever the span's size.
    if (key.size() != kKeyLen)
        return std::unexpected(CryptoError::cipher(std::string(text::kKeyNot32)));
    return {};
}

// AES-256-GCM with a 12-byte nonce, no associated data; ciphertext has the plaintext's length.
// The context already holds the key: setting only the nonce keeps the key schedule.
std::expected<void, CryptoError> gcm_seal_keyed(EVP_CIPHER_CTX* ctx,
                                                std::span<const std::uint8_t> nonce,
                                                std::span<const std::uint8_t> plaintext,
                                                std::uint8_t* ct, std::uint8_t* tag) {
    int len = 0;
    // The context keeps its default 12-byte IV length, so nonce must hold at least kNonceLen
    // bytes.
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1)
        return std::unexpected(cipher_failed());
    // Update is skipped for empty plaintext, where ct may point just past the end of the output
    // buffer with nothing to write.
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx, ct, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
        return std::unexpected(cipher_failed());
    // GCM's final step writes no bytes; a scratch buffer keeps empty plaintexts off null pointers.
    unsigned char fin[16];
    if (EVP_EncryptFinal_ex(ctx, fin, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag) != 1)
        return std::unexpected(cipher_failed());
    return {};
}

// An encryption context holding `key`.
std::expected<CipherCtx, CryptoError> gcm_seal_context(std::span<const std::uint8_t> key) {
    if (auto k = check_key(key); !k) return std::unexpected(k.error());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), aes_256_gcm(), nullptr, key.data(), nullptr) != 1)
        return std::unexpected(cipher_failed());
    return ctx;
}

std::expected<void, CryptoError> gcm_seal(std::span<const std::uint8_t> key,
                                          std::span<const std::uint8_t> nonce,
                                          std::span<const std::uint8_t> plaintext, std::uint8_t* ct,
                                          std::uint8_t* tag) {
    auto ctx = gcm_seal_context(key);
    if (!ctx) return std::unexpected(ctx.error());
    return gcm_seal_keyed(ctx->get(), nonce, plaintext, ct, tag);
}

// An AppBlob of `text` sealed with a context that already holds the key.
std::expected<Bytes, CryptoError> seal_app_blob_keyed(
    EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t, 16> nonce_and_filler,
    std::string_view text) {
    // Layout by offset: bytes 0 to 11 hold the nonce, 12 to 15 the filler, 16 to 31 the tag, and
    // 32 onward the ciphertext. Example: text "abc" gives a 35-byte blob with its ciphertext at 32
    // to 34.
    Bytes out(kAppBlobMin + text.size());
    std::copy(nonce_and_filler.begin(), nonce_and_filler.end(), out.begin());
    std::span<const std::uint8_t> pt(reinterpret_cast<const std::uint8_t*>(text.data()),
                                     text.size());
    // Only the first 12 of the 16 drawn bytes serve as the nonce; the tag is written into the gap
    // after the filler.
    auto r = gcm_seal_keyed(ctx, nonce_and_filler.first(kNonceLen), pt, out.data() + kAppBlobMin,
                            out.data() + 16);
    if (!r) return std::unexpected(r.error());
    return out;
}

// Opens into `out` (ct.size() bytes) with a context that already holds the key; on failure `out`
// is zeroed. Setting only the nonce keeps the key schedule, and restarts the context even after a
// failed opening.
std::expected<void, CryptoError> gcm_open_keyed(EVP_CIPHER_CTX* ctx,
                                                std::span<const std::uint8_t> nonce,
                                                std::span<const std::uint8_t> ct,
                                                std::span<const std::uint8_t> tag,
                                                std::uint8_t* out) {
    int len = 0;
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1)
        return std::unexpected(cipher_failed());
    if (!ct.empty() &&
        EVP_DecryptUpdate(ctx, out, &len, ct.data(), static_cast<int>(ct.size())) != 1)
        return std::unexpected(cipher_failed());
    unsigned char fin[16];
    std::uint8_t tag_copy[kTagLen];
    // The tag goes through a local copy because the control call takes a non-const pointer;
    // callers pass exactly kTagLen bytes, which the fixed buffer relies on.
    std::copy(tag.begin(), tag.end(), tag_copy);
    // The expected tag must be set before the final step. That step is where GCM compares the tag,
    // failing on any mismatch, including a wrong key or altered ciphertext.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag_copy) != 1 ||
        EVP_DecryptFinal_ex(ctx, fin, &len) != 1) {
        // Plaintext already written by the update step is cleansed, so an unauthenticated opening
        // leaves no readable bytes in out.
        if (!ct.empty()) OPENSSL_cleanse(out, ct.size());
        return std::unexpected(cipher_failed());
    }
    return {};
}

// A decryption context holding `key`.
std::expected<CipherCtx, CryptoError> gcm_open_context(std::span<const std::uint8_t> key) {
    if (auto k = check_key(key); !k) return std::unexpected(k.error());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), aes_256_gcm(), nullptr, key.data(), nullptr) != 1)
        return std::unexpected(cipher_failed());
    return ctx;
}

// Opens into `out` (ct.size() bytes); on failure `out` is zeroed.
std::expected<void, CryptoError> gcm_open(std::span<const std::uint8_t> key,
                                          std::span<const std::uint8_t> nonce,
                                          std::span<const std::uint8_t> ct,
                                          std::span<const std::uint8_t> tag, std::uint8_t* out) {
    auto ctx = gcm_open_context(key);
    if (!ctx) return std::unexpected(ctx.error());
    return gcm_open_keyed(ctx->get(), nonce, ct, tag, out);
}

}  // namespace

std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out) {
    // An empty request succeeds without touching the random source; RAND_bytes signals failure
    // with any value other than 1.
    if (out.empty()) return {};
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        return std::unexpected(CryptoError::cipher("random source failed"));
    return {};
}

std::expected<Bytes, CryptoError> seal_app_blob_with(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t, 16> nonce_and_filler,
    std::string_view text) {
    auto ctx = gcm_seal_context(key);
    if (!ctx) return std::unexpected(ctx.error());
    return seal_app_blob_keyed(ctx->get(), nonce_and_filler, text);
}

std::expected<Bytes, CryptoError> encrypt_app_blob(std::span<const std::uint8_t> key,
                                                   std::string_view text) {
    // Nonce and filler come from one draw; the filler is written and never read.
    std::array<std::uint8_t, 16> draw{};
    // A failed draw returns before the key is checked, so a random-source failure is reported even
    // when the key is also bad.
    if (auto r = nonce_bytes(draw); !r) return std::unexpected(r.error());
    return seal_app_blob_with(key, draw, text);
}

AppBlobSealer::AppBlobSealer(std::span<const std::uint8_t> key) {
    // A bad key does not fail construction: the reason is kept in error_ and returned by each
    // seal. Ownership of the context passes from the unique_ptr to ctx_, which the destructor
    // frees.
    auto ctx = gcm_seal_context(key);
    if (ctx)
        ctx_ = ctx->release();
    else
        error_ = std::move(ctx.error());
}

AppBlobSealer::~AppBlobSealer() {
    EVP_CIPHER_CTX_free(ctx_);  // wipes the key schedule
}

std::expected<Bytes, CryptoError> AppBlobSealer::seal(std::string_view text) {
    // Nonce first, then the key's error, in encrypt_app_blob's order.
    std::array<std::uint8_t, 16> draw{};
    if (auto r = nonce_bytes(draw); !r) return std::unexpected(r.error());
    // error_ is always set when ctx_ is null, because the constructor fills exactly one of them.
    if (!ctx_) return std::unexpected(*error_);
    return seal_app_blob_keyed(ctx_, draw, text);
}

AppBlobOpener::AppBlobOpener(std::span<const std::uint8_t> key) {
    auto ctx = gcm_open_context(key);
    if (ctx)
        ctx_ = ctx->release();
    else
        error_ = std::move(ctx.error());
}

AppBlobOpener::~AppBlobOpener() {
    EVP_CIPHER_CTX_free(ctx_);  // wipes the key schedule
}

std::expected<void, CryptoError> AppBlobOpener::open_into(std::span<const std::uint8_t> blob,
                                                          std::string& out) {
    return open_checked_into(blob, out, /*check_utf8=*/true);
}

std::expected<void, CryptoError> AppBlobOpener::open_bytes_into(std::span<const std::uint8_t> blob,
                                                                std::string& out) {
    return open_checked_into(blob, out, /*check_utf8=*/false);
}

std::expected<void, CryptoError> AppBlobOpener::open_checked_into(
    std::span<const std::uint8_t> blob, std::string& out, bool check_utf8) {
    std::optional<CryptoError> refused;
    // The length check comes first, so a short blob reports too short even when the key was
    // rejected. A blob of exactly 32 bytes passes and opens to empty text.
    if (blob.size() < kAppBlobMin)
        refused = CryptoError::invalid_data(std::string(text::kBlobTooShort));
    else if (!ctx_)
        refused = *error_;
    if (refused) {
        // Refusals also wipe out, so a buffer reused across rows never keeps the previous row's
        // text after a failure.
        wipe_string(out);
        return std::unexpected(std::move(*refused));
    }
    // Sized without filling: the cipher writes every byte (and wipes them again on failure). The
    // size is the one asked for, not the one handed to the callback: this standard library may
    // hand on a larger, rounded-up capacity there.
    const std::size_t size = blob.size() - kAppBlobMin;
    std::expected<void, CryptoError> r;
    // Example: a 35-byte blob opens into 3 bytes, with bytes 0 to 11 as nonce, 16 to 31 as tag and
    // 32 to 34 as ciphertext. The callback always returns the asked size, so out has that length
    // even after a failed opening, until the wipe below.
    out.resize_and_overwrite(size, [&](char* data, std::size_t) {
        r = gcm_open_keyed(ctx_, blob.first(kNonceLen), blob.subspan(kAppBlobMin),
                           blob.subspan(16, kTagLen), reinterpret_cast<std::uint8_t*>(data));
        return size;
    });
    // UTF-8 is checked only after authentication succeeds; a bad sequence turns a successful
    // opening into InvalidData naming the offset of the first bad byte.
    if (r && check_utf8) {
        if (auto bad = util::utf8_error_offset(out))
            r = std::unexpected(CryptoError::invalid_data(
                fmt::format("invalid utf-8 sequence starting at byte {}", *bad)));
    }
    if (!r) wipe_string(out);
    return r;
}

std::expected<std::string, CryptoError> AppBlobOpener::open(std::span<const std::uint8_t> blob) {
    std::string out;
    if (auto r = open_into(blob, out); !r) return std::unexpected(std::move(r.error()));
    return out;
}

std::expected<std::string, CryptoError> decrypt_app_blob(std::span<const std::uint8_t> key,
                                                         std::span<const std::uint8_t> blob) {
    // The length is checked before the opener is built, so a short blob is refused without any key
    // setup and with the same message the opener gives.
    if (blob.size() < kAppBlobMin)
        return std::unexpected(CryptoError::invalid_data(std::string(text::kBlobTooShort)));
    return AppBlobOpener(key).open(blob);
}

std::expected<Bytes, CryptoError> seal_engine_blob_with(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t, kNonceLen> nonce,
    std::span<const std::uint8_t> plaintext) {
    // Layout by offset: byte 0 holds the version, 1 to 12 the nonce, 13 onward the ciphertext, and
    // the last 16 the tag, so kEngineBlobMin is 1 + 12 + 16 = 29. Example: a 32-byte plaintext
    // gives a 61-byte blob.
    Bytes out(kEngineBlobMin + plaintext.size());
    out[0] = kEngineBlobVersion;
    std::copy(nonce.begin(), nonce.end(), out.begin() + 1);
    auto r = gcm_seal(key, nonce, plaintext, out.data() + 1 + kNonceLen,
                      out.data() + 1 + kNonceLen + plaintext.size());
    if (!r) return std::unexpected(r.error());
    return out;
}

std::expected<Bytes, CryptoError> encrypt_engine_blob(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> plaintext) {
    std::array<std::uint8_t, kNonceLen> nonce{};
    if (auto r = nonce_bytes(nonce); !r) return std::unexpected(r.error());
    return seal_engine_blob_with(key, nonce, plaintext);
}

std::expected<void, CryptoError> check_engine_blob_header(std::span<const std::uint8_t> blob) {
    // Length before version: a short blob never reports a bad header.
    if (blob.size() < kEngineBlobMin)
        return std::unexpected(CryptoError::invalid_data(std::string(text::kEngineBlobTooShort)));
    if (blob[0] != kEngineBlobVersion)
        return std::unexpected(
            CryptoError::invalid_data(fmt::format("{}{:02x}", text::kEngineBlobHeader, blob[0])));
    return {};
}

std::expected<std::string, CryptoError> decrypt_engine_blob(std::span<const std::uint8_t> key,
                                                            std::span<const std::uint8_t> blob) {
    if (auto h = check_engine_blob_header(blob); !h) return std::unexpected(h.error());
    // Example: a 61-byte blob has ct_len 32, with the nonce at bytes 1 to 12, the ciphertext at 13
    // to 44 and the tag in the last 16.
    const std::size_t ct_len = blob.size() - kEngineBlobMin;
    // Sized without filling, as AppBlobOpener::open does: the cipher writes every byte (and wipes
    // them again on failure), so zeroing a large file's bytes first is a pass for nothing.
    std::string out;
    std::expected<void, CryptoError> r;
    out.resize_and_overwrite(ct_len, [&](char* data, std::size_t) {
        // gcm_open builds a fresh context, so each engine blob pays for its own key setup; on a
        // tag failure the bytes it wrote are cleansed before out is discarded.
        r = gcm_open(key, blob.subspan(1, kNonceLen), blob.subspan(1 + kNonceLen, ct_len),
                     blob.last(kTagLen), reinterpret_cast<std::uint8_t*>(data));
        return ct_len;
    });
    if (!r) return std::unexpected(r.error());
    return out;
}

}  // namespace nuvak::crypto
