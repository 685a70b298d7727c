/*
 * Keeps one random 32-byte secret per installation and derives per-purpose identifiers from it.
 * install_secret loads the secret on first call, making and saving a new one when the file is
 * absent or not 32 bytes long. derive_install_uuid runs HMAC-SHA256 over the purpose under that
 * secret, so each purpose yields a different but stable identifier.
 */
#include "services/install_id.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fmt/format.h>

namespace nuvak::install_id {

std::string derive_install_uuid(std::span<const std::uint8_t, 32> secret, std::string_view purpose) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size(), mac, &len);
    // Sets the version nibble to 4 and the two variant bits to binary 10; only the first 16 of the
    // 32 MAC bytes are used.
    mac[6] = static_cast<unsigned char>((mac[6] & 0x0F) | 0x40);
    mac[8] = static_cast<unsigned char>((mac[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out += fmt::format("{:02x}", mac[i]);
    }
    return out;
}

}  // namespace nuvak::install_id

// ---- install secret ------------------------------------------------------------------------

#include <openssl/rand.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/paths.hpp"
#include "util/fs.hpp"

namespace nuvak::install_id {

// Read once per process from `install-secret` in the application folder; made when missing or
// not exactly 32 bytes.
Secret install_secret() {
    static Secret secret = [] {
        Secret s{};
        const auto path = platform::app_data_dir() / "install-secret";
        std::ifstream in(path, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A missing file reads as zero bytes and, like any other wrong length, falls through to a
        // fresh secret.
        if (data.size() == s.size()) {
            std::copy(data.begin(), data.end(), s.begin());
            return s;
        }
        RAND_bytes(s.data(), static_cast<int>(s.size()));
        (void)util::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
        return s;
    }();
    return secret;
}

}  // namespace nuvak::install_id
