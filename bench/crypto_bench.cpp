// Sealing and opening EngineBlob/AppBlob beside bare OpenSSL AES-256-GCM sealing and opening on
// the same buffers (the gap is our framing, nonce drawing, allocation and, for app blobs, the
// UTF-8 check of the opened text), and the key-encryption-key derivation with the parameters a new
// backup uses. App blobs are measured on ASCII and on Turkish text (about one byte in six outside
// ASCII), whose check cannot take the ASCII shortcut.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "services/keys/crypto.hpp"
#include "services/keys/key_backup.hpp"

namespace {

using namespace nuvak::crypto;

const Bytes kKey(32, 0x42);

Bytes payload(std::size_t n) {
    return Bytes(n, 0x5a);
}

// Turkish prose of `n` bytes, cut at a character boundary and padded with spaces.
std::string turkish(std::size_t n) {
    static constexpr std::string_view kWords[] = {
        "Çağrı ", "hekim ",     "şikâyet ",  "öğrenci ", "İstanbul ",         "ılık ",
        "hasta ", "göğüs ",     "ağrısı ",   "düşük ",   "konsültasyon ",     "için ",
        "Acil ",  "servisten ", "istendi, ", "yatışı ",  "değerlendirildi. ", "Ödem "};
    std::string text;
    for (std::size_t k = 0; text.size() + 20 < n; ++k)
        text += kWords[(k * 7 + k / 5) % std::size(kWords)];
    text.resize(n, ' ');
    return text;
}

// The second argument: 0 for ASCII text, 1 for Turkish.
std::string app_text(const benchmark::State& st) {
    const auto n = static_cast<std::size_t>(st.range(0));
    return st.range(1) ? turkish(n) : std::string(n, 'a');
}

void BM_SealEngineBlob(benchmark::State& st) {
    const Bytes data = payload(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(encrypt_engine_blob(kKey, data));
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}

void BM_OpenEngineBlob(benchmark::State& st) {
    const Bytes blob =
        encrypt_engine_blob(kKey, payload(static_cast<std::size_t>(st.range(0)))).value();
    for (auto _ : st) benchmark::DoNotOptimize(decrypt_engine_blob(kKey, blob));
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}

void BM_SealAppBlob(benchmark::State& st) {
    const std::string text = app_text(st);
    for (auto _ : st) benchmark::DoNotOptimize(encrypt_app_blob(kKey, text));
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}

void BM_OpenAppBlob(benchmark::State& st) {
    const Bytes blob = encrypt_app_blob(kKey, app_text(st)).value();
    for (auto _ : st) benchmark::DoNotOptimize(decrypt_app_blob(kKey, blob));
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}

// The baseline: one GCM encryption into a preallocated buffer with a context keyed once, nothing
// else (each call sets only the nonce).
void BM_RawGcmSeal(benchmark::State& st) {
    const Bytes data = payload(static_cast<std::size_t>(st.range(0)));
    Bytes out(data.size() + 16);
    unsigned char nonce[12] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey.data(), nullptr);
    for (auto _ : st) {
        int len = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
        EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + data.size());
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}

// The opening baseline: one GCM decryption and tag check of a prepared ciphertext into a
// preallocated buffer, with a context keyed once.
void BM_RawGcmOpen(benchmark::State& st) {
    const Bytes data = payload(static_cast<std::size_t>(st.range(0)));
    Bytes sealed(data.size() + 16);
    Bytes out(data.size());
    unsigned char nonce[12] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey.data(), nonce);
    EVP_EncryptUpdate(ctx, sealed.data(), &len, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, sealed.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + data.size());
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey.data(), nullptr);
    for (auto _ : st) {
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
        EVP_DecryptUpdate(ctx, out.data(), &len, sealed.data(), static_cast<int>(data.size()));
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + data.size());
        if (EVP_DecryptFinal_ex(ctx, out.data() + len, &len) != 1) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}

void BM_DeriveKekDefault(benchmark::State& st) {
    const KdfParams p{
        std::string(kKdfAlgo), kKdfVersion, "AAECAwQFBgcICQoLDA0ODw==", kKdfMemKiB, kKdfIterations,
        kKdfParallelism,       32};
    for (auto _ : st) benchmark::DoNotOptimize(derive_kek("parola", p));
}

BENCHMARK(BM_RawGcmSeal)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_RawGcmOpen)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_SealEngineBlob)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenEngineBlob)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(BM_SealAppBlob)->ArgsProduct({{1 << 10, 1 << 20}, {0, 1}});
BENCHMARK(BM_OpenAppBlob)->ArgsProduct({{1 << 10, 1 << 20}, {0, 1}});
BENCHMARK(BM_DeriveKekDefault)->Unit(benchmark::kMillisecond);

}  // namespace
