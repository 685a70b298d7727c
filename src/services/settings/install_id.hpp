// The install secret and the identifiers derived from it. The secret never leaves the device;
// what is sent are per-purpose identifiers that reveal nothing of it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace nuvak::install_id {

using Secret = std::array<std::uint8_t, 32>;

// Files in the application folder.
inline constexpr std::string_view kSecretFile = "install-secret";
inline constexpr std::string_view kFirstCheckMarker = "updater-first-check";
inline constexpr std::string_view kLegacyIdFile = "install-id";

inline constexpr std::string_view kUpdaterPurpose = "updater";
inline constexpr std::string_view kInstallIdHeader = "X-Nuvak-Install-Id";

// The process-wide install secret: read or made on first use, then fixed for the process (even
// when the file changes later). Concurrent first callers wait for the one initialisation.
Secret install_secret();

// Reads `install-secret` from `app_dir`; when it is missing, unreadable or not exactly 32 bytes,
// makes a new random secret, writes it (0600), writes the empty first-check marker and removes the
// old `install-id` file. Never fails; problems are logged and the secret is then kept in memory.
Secret init_install_secret(const std::filesystem::path& app_dir);
Secret init_install_secret();  // in the application folder

// HMAC-SHA256(secret, purpose), first 16 bytes shaped as a version-4 UUID text. Pure.
std::string derive_install_uuid(std::span<const std::uint8_t, 32> secret, std::string_view purpose);

// Headers the updater sends with each request (names compared case-insensitively).
struct CaseInsensitiveLess {
    bool operator()(std::string_view a, std::string_view b) const;
    using is_transparent = void;
};
using RequestHeaders = std::map<std::string, std::string, CaseInsensitiveLess>;

// Adds `X-Nuvak-Install-Id: id` (replacing an earlier one); fails when the name or the value is
// not a valid HTTP header name or value.
std::expected<RequestHeaders, std::string> insert_install_id_header(RequestHeaders headers,
                                                                    std::string_view id);

// Start-up: the updater's headers with the "updater" identifier, or none (with a Warn line) when
// the header cannot be added.
RequestHeaders updater_headers_at_startup();

}  // namespace nuvak::install_id
