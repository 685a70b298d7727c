// Marketplace packages: the artifact the cloud hands over (every file as base64 text, a content
// hash and a publisher token), its verification against the publisher keys compiled into the
// program, and the file work of installing and removing such a package.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/version.hpp"
#include "util/json.hpp"

namespace nuvak::marketplace {

struct PackageArtifact {
    static constexpr std::string_view kRecordName = "PackageArtifact";
    std::map<std::string, std::string> files;  // relative path -> content as base64 text
    std::string content_hash;
    std::string signature;  // compact token
    std::string signer_key_id;
    static std::expected<PackageArtifact, std::string> from_json(const json& v);
};

struct TrustedPublisherKey {
    std::string_view key_id;
    std::string_view public_key;  // 32 bytes, unpadded base64url
    std::string_view valid_from;
    std::optional<std::string_view> valid_until;
};

// The compiled table. Test builds (NUVAK_TEST_PUBLISHER_KEYS) compile a table of test keys in its
// place; nothing at run time can add or change a row.
std::span<const TrustedPublisherKey> trusted_publisher_keys();
// Whether this build carries the test table.
bool uses_test_publisher_keys();

inline constexpr std::string_view kSignatureText =
    "Paket imzası doğrulanamadı (kurcalanmış veya güvenilmeyen yayıncı).";

// Hash, key, validity window and token in one answer; never says why it refused.
bool verify_package_artifact(const PackageArtifact& artifact, std::int64_t now_ms);
bool verify_package_artifact(const PackageArtifact& artifact);

// "v1.2.3-beta+b" -> {1, 2, 3}; pieces that are not plain decimal numbers count as 0.
std::array<std::uint64_t, 3> parse_platform_version(std::string_view text);

// Verifies, checks the minimum version and writes the package into automations/<automation_id>.
// Every path and content is checked and decoded before anything is written; the files go into a
// private folder beside the target, which takes the target's place only when complete. So
// neither a bad artifact nor a failed write (a full disk, a refused permission) costs the
// installed package.
std::expected<void, std::string> install_package(std::string_view automation_id,
                                                 const PackageArtifact& artifact,
                                                 std::int64_t now_ms,
                                                 std::string_view app_version = kAppVersion);

// Removes what a kill or a power loss left of an install in automations/: a replaced package's
// old folder moved aside (".eski-…") and a new one's unfinished folder (".kurulum-…"). Run at
// start, before any install.
void sweep_interrupted_installs();

// Removes automations/<automation_id> when it exists (and lies where it should).
std::expected<void, std::string> uninstall_package(std::string_view automation_id);

}  // namespace nuvak::marketplace
