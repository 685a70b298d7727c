// Sealed blobs: the two AES-256-GCM layouts of everything private kept on disk, and the one error
// type of sealing, opening and every key operation.
//
//   AppBlob    nonce(12) | filler(4) | tag(16) | ciphertext(n)     text only the native side opens
//   EngineBlob 0x01 | nonce(12) | ciphertext(n) | tag(16)           bytes shared with the engine
//
// Both use a fresh random nonce per seal and no associated data. Pure functions, any thread.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvak::crypto {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;
inline constexpr std::size_t kAppBlobMin = 32;
inline constexpr std::size_t kEngineBlobMin = 29;
inline constexpr std::uint8_t kEngineBlobVersion = 0x01;

// Key material: zeroed when it goes away (moves leave the source empty).
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t n) : data_(n, 0) {}
    explicit SecretBytes(Bytes bytes) : data_(std::move(bytes)) {}
    SecretBytes(std::span<const std::uint8_t> bytes) : data_(bytes.begin(), bytes.end()) {}
    SecretBytes(const SecretBytes& o) : data_(o.data_) {}
    SecretBytes(SecretBytes&& o) noexcept : data_(std::move(o.data_)) { o.data_.clear(); }
    SecretBytes& operator=(const SecretBytes& o);
    SecretBytes& operator=(SecretBytes&& o) noexcept;
    ~SecretBytes() { wipe(); }

    void wipe() noexcept;
    std::uint8_t* data() { return data_.data(); }
    const std::uint8_t* data() const { return data_.data(); }
    std::size_t size() const { return data_.size(); }
    bool empty() const { return data_.empty(); }
    std::span<const std::uint8_t> span() const { return data_; }
    operator std::span<const std::uint8_t>() const { return data_; }
    bool operator==(const SecretBytes& o) const = default;

  private:
    Bytes data_;
};

// Zeroes a text that held a secret (a password copy, a key in base64).
void wipe_string(std::string& s) noexcept;

struct CryptoError {
    enum class Kind {
        Io,
        Cipher,
        InvalidData,
        KeychainUnavailable,
        KeychainCorrupt,
        CanaryMismatch,
        RestoreRefused,
        KeyMissing,
    };
    Kind kind;
    std::string detail;  // only the first five kinds carry one

    static CryptoError io(std::string d) { return {Kind::Io, std::move(d)}; }
    static CryptoError cipher(std::string d) { return {Kind::Cipher, std::move(d)}; }
    static CryptoError invalid_data(std::string d) { return {Kind::InvalidData, std::move(d)}; }
    static CryptoError keychain_unavailable(std::string d) {
        return {Kind::KeychainUnavailable, std::move(d)};
    }
    static CryptoError keychain_corrupt(std::string d) {
        return {Kind::KeychainCorrupt, std::move(d)};
    }
    static CryptoError canary_mismatch() { return {Kind::CanaryMismatch, {}}; }
    static CryptoError restore_refused() { return {Kind::RestoreRefused, {}}; }
    static CryptoError key_missing() { return {Kind::KeyMissing, {}}; }

    std::string display() const;
    bool operator==(const CryptoError&) const = default;
};

// The only form in which a CryptoError leaves the native side.
std::string fmt_crypto_error(const CryptoError& e);

// Fixed texts of this module.
namespace text {
inline constexpr std::string_view kCipherFailed = "authentication failed";
inline constexpr std::string_view kBlobTooShort = "blob too short";
inline constexpr std::string_view kEngineBlobTooShort = "engine blob çok kısa";
inline constexpr std::string_view kEngineBlobHeader = "geçersiz engine blob header: 0x";
inline constexpr std::string_view kKeyNot32 = "key 32 byte değil";
}  // namespace text

std::expected<Bytes, CryptoError> encrypt_app_blob(std::span<const std::uint8_t> key,
                                                   std::string_view text);
std::expected<std::string, CryptoError> decrypt_app_blob(std::span<const std::uint8_t> key,
                                                         std::span<const std::uint8_t> blob);

// Opens AppBlobs under one key, setting the key up once rather than per blob: a walk over many
// sealed columns spends most of each opening there otherwise. Each answer is the one
// decrypt_app_blob gives. Not for use from two threads at once.
class AppBlobOpener {
  public:
    explicit AppBlobOpener(std::span<const std::uint8_t> key);
    AppBlobOpener(const AppBlobOpener&) = delete;
    AppBlobOpener& operator=(const AppBlobOpener&) = delete;
    ~AppBlobOpener();

    std::expected<std::string, CryptoError> open(std::span<const std::uint8_t> blob);
    // The same into `out`, whose room is kept from one blob to the next: a walk over many rows
    // then allocates once, not per blob. On failure `out` is wiped and left empty.
    std::expected<void, CryptoError> open_into(std::span<const std::uint8_t> blob,
                                               std::string& out);
    // The same without the UTF-8 check of the opened text, for a caller that checks it itself
    // as it passes the text on (the chain walk's canonical writer reads every byte anyway). On
    // success `out` may hold any bytes; the caller must not use it as text unchecked.
    std::expected<void, CryptoError> open_bytes_into(std::span<const std::uint8_t> blob,
                                                     std::string& out);

  private:
    std::expected<void, CryptoError> open_checked_into(std::span<const std::uint8_t> blob,
                                                       std::string& out, bool check_utf8);

    EVP_CIPHER_CTX* ctx_ = nullptr;
    std::optional<CryptoError> error_;  // why there is no context
};

// Seals AppBlobs under one key, setting the key up once rather than per blob: a batch of sealed
// columns spends a large part of each sealing there otherwise. Each blob has the layout and the
// fresh nonce that encrypt_app_blob gives it. Not for use from two threads at once.
class AppBlobSealer {
  public:
    explicit AppBlobSealer(std::span<const std::uint8_t> key);
    AppBlobSealer(const AppBlobSealer&) = delete;
    AppBlobSealer& operator=(const AppBlobSealer&) = delete;
    ~AppBlobSealer();

    std::expected<Bytes, CryptoError> seal(std::string_view text);

  private:
    EVP_CIPHER_CTX* ctx_ = nullptr;
    std::optional<CryptoError> error_;  // why there is no context
};

std::expected<Bytes, CryptoError> encrypt_engine_blob(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> plaintext);
// The opened bytes as a string (what most callers read them as): it can be sized without being
// filled first, which a byte vector cannot.
std::expected<std::string, CryptoError> decrypt_engine_blob(std::span<const std::uint8_t> key,
                                                            std::span<const std::uint8_t> blob);

// The length and version checks of an EngineBlob, without opening it.
std::expected<void, CryptoError> check_engine_blob_header(std::span<const std::uint8_t> blob);

// Sealing with a given nonce, for known-answer checks only (a nonce must never repeat under a key).
std::expected<Bytes, CryptoError> seal_app_blob_with(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t, 16> nonce_and_filler,
    std::string_view text);
std::expected<Bytes, CryptoError> seal_engine_blob_with(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t, kNonceLen> nonce,
    std::span<const std::uint8_t> plaintext);

// Bytes from the system's secure random source.
std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out);

}  // namespace nuvak::crypto
