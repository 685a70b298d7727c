/*
 * Keeps a 32-byte install secret in a file in the application folder and turns it into
 * per-purpose, UUID-shaped identifiers with HMAC-SHA256. install_secret caches what
 * init_install_secret returns, so the file is read or made at most once per process.
 * init_install_secret reads the file; when the read fails or the length is wrong, it draws fresh
 * random bytes, writes them atomically, writes the first-check marker and removes the legacy id
 * file. updater_headers_at_startup ties this together: it derives the "updater" identifier and
 * adds it to a case-insensitive header map after checking the name and value against HTTP rules.
 */
#include "services/settings/install_id.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/log.hpp"
#include "platform/paths.hpp"
#include "util/fs.hpp"
#include "util/posix.hpp"

namespace nuvak::install_id {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "nuvak_lib::services::install_id";
constexpr std::string_view kUpdaterLog = "nuvak_lib::commands::updater";
constexpr std::string_view kDamagedWarn = "[install-id] kurulum sırrı bozuk, yenisi üretiliyor";
constexpr std::string_view kWriteFailedWarn = "[install-id] kurulum sırrı yazılamadı: {}";
constexpr std::string_view kMarkerFailedWarn = "[install-id] ilk kontrol işareti yazılamadı: {}";
constexpr std::string_view kHeaderFailedWarn = "[updater] kurulum kimliği başlığı eklenemedi: {}";

Secret fresh_secret() {
    Secret s{};
    if (RAND_bytes(s.data(), static_cast<int>(s.size())) != 1) {
        // Without a random source there is no safe identity to make; going on would be worse.
        std::fputs("nuvak: the secure random source failed\n", stderr);
        std::abort();
    }
    return s;
}

// An ordinary empty file (created or truncated); only its presence matters.
std::expected<void, std::error_code> write_empty_file(const fs::path& path) {
    // O_TRUNC empties an existing marker again. The mode 0666 is still narrowed by the process
    // umask.
    auto fd = util::posix::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd) return std::unexpected(fd.error());
    return util::posix::close(*fd);
}

// RFC 9110 token characters.
bool is_tchar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds ASCII upper case onto lower case: 'A' (0x41) becomes 'a' (0x61).
    // Non-letters such as '[' (0x5B → 0x7B) land outside a–z and are not matched here.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return is_tchar(static_cast<unsigned char>(c));
    });
}

// Visible characters, spaces, tabs and obs-text; never CR, LF, NUL or other controls.
bool valid_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        // Tab, 0x20–0x7E and the obs-text bytes 0x80–0xFF pass. A value holding CR or LF is
        // rejected, so it can never end the header line early.
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

}  // namespace

Secret init_install_secret(const fs::path& app_dir) {
    const fs::path path = app_dir / kSecretFile;
    if (auto bytes = util::read_file(path)) {
        // Only exactly 32 bytes are accepted; a shorter or longer file is logged as damaged and
        // replaced. A failed read (for example, no file yet) goes on to the fresh secret with no
        // warning.
        if (bytes->size() == Secret{}.size()) {
            Secret s{};
            std::copy(bytes->begin(), bytes->end(), s.begin());
            return s;
        }
        log::warn(kLog, fmt::runtime(kDamagedWarn));
    }
    // The new secret is returned even when the write below fails, so this process keeps one
    // identity. The next start will then make another.
    Secret s = fresh_secret();
    std::string_view raw(reinterpret_cast<const char*>(s.data()), s.size());
    if (auto written = util::write_file_atomic(path, raw); !written)
        log::warn(kLog, fmt::runtime(kWriteFailedWarn), util::os_error_text(written.error()));
    // The marker is written only on the path that makes a new secret.
    if (auto marked = write_empty_file(app_dir / kFirstCheckMarker); !marked)
        log::warn(kLog, fmt::runtime(kMarkerFailedWarn), util::os_error_text(marked.error()));
    std::error_code ignored;
    // A missing legacy file is not an error; any removal error is dropped.
    fs::remove(app_dir / kLegacyIdFile, ignored);
    return s;
}

Secret init_install_secret() {
    return init_install_secret(platform::app_data_dir());
}

Secret install_secret() {
    // A function-local static is initialised once and thread-safely by the language. Every caller
    // gets a copy of the same array.
    static const Secret secret = init_install_secret();
    return secret;
}

std::string derive_install_uuid(std::span<const std::uint8_t, 32> secret,
                                std::string_view purpose) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // SHA-256 gives 32 bytes in mac; only the first 16 become the identifier.
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size(), mac, &len);
    // Forces the version nibble to 4 and the variant bits to 10. For example, byte 6 = 0xA7
    // becomes 0x47, and byte 8 = 0xF3 becomes 0xB3.
    mac[6] = static_cast<unsigned char>((mac[6] & 0x0F) | 0x40);
    mac[8] = static_cast<unsigned char>((mac[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 hex digits plus 4
        // dashes, which is the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out += fmt::format("{:02x}", mac[i]);
    }
    return out;
}

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    // Folds only ASCII letters, so "X-NUVAK-INSTALL-ID" and "x-nuvak-install-id" are one map key.
    // Other bytes compare by their char value.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
        };
        return lower(x) < lower(y);
    });
}

std::expected<RequestHeaders, std::string> insert_install_id_header(RequestHeaders headers,
                                                                    std::string_view id) {
    if (!valid_header_name(kInstallIdHeader)) return std::unexpected("invalid HTTP header name");
    if (!valid_header_value(id)) return std::unexpected("invalid HTTP header value");
    // When a key equal under the case-insensitive order already exists, only its value is
    // replaced. The earlier spelling of the name is kept.
    headers.insert_or_assign(std::string(kInstallIdHeader), std::string(id));
    return headers;
}

RequestHeaders updater_headers_at_startup() {
    Secret secret = install_secret();
    auto headers = insert_install_id_header({}, derive_install_uuid(secret, kUpdaterPurpose));
    if (!headers) {
        log::warn(kUpdaterLog, fmt::runtime(kHeaderFailedWarn), headers.error());
        // On failure the updater gets an empty map, so it sends no identifier header.
        return {};
    }
    return std::move(*headers);
}

}  // namespace nuvak::install_id
