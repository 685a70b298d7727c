// The application's own updater: asks the update endpoint for an offer, downloads the package
// into a private staging folder beside the installed tree, checks its minisign signature
// (Ed25519) over exactly the downloaded bytes, unpacks it with libarchive's safe-path flags and
// swaps the new tree with the installed one in one rename.
//
// The endpoint answers 204 when there is nothing newer, or 200 with
//   {"version": "0.8.4", "notes": text|null, "pub_date": RFC 3339 (optional),
//    "url": package address, "signature": base64 of the whole minisign signature file}.
// The package is a .tar.gz holding one top folder laid out like the installed tree, with the
// program at bin/nuvak. The signature's trusted comment names the package's version in a field
// "version:0.8.4" among white-space separated fields (as in "timestamp:1765792800
// file:nuvak-0.8.4.tar.gz version:0.8.4"): the signature binds the bytes, the signed comment binds
// them to a version, so an older package cannot be offered as a newer one.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/http.hpp"

namespace nuvak::platform {

// What went wrong, with a display text for the user, a detailed form for the log and the
// underlying causes, innermost last.
class UpdateError {
  public:
    enum class Kind {
        Config,       // endpoint template or public key unusable
        Insecure,     // an address other than https
        Network,      // the request could not be made or the transfer broke off
        Status,       // the endpoint answered a status other than 200 and 204
        BadResponse,  // the offer is not readable
        TooLarge,     // the package exceeds the size limit
        Signature,    // the signature does not verify with the configured key
        Install,      // unpacking, checking or swapping the tree failed
    };

    UpdateError(Kind kind, std::string display, std::vector<std::string> causes = {})
        : kind_(kind), display_(std::move(display)), causes_(std::move(causes)) {}

    Kind kind() const { return kind_; }
    const std::string& display() const { return display_; }
    const std::vector<std::string>& causes() const { return causes_; }
    // "Signature { message: \"…\", causes: [\"…\"] }"
    std::string detail() const;

  private:
    Kind kind_;
    std::string display_;
    std::vector<std::string> causes_;
};

struct UpdateOffer {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

// Numeric major.minor.patch with an optional pre-release ("-rc.1", sorting below its release)
// and build metadata (ignored). Malformed versions are none.
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
    static std::optional<SemVer> parse(std::string_view text);
};
// <0, 0, >0 as `a` is older than, equal to or newer than `b`.
int compare_versions(const SemVer& a, const SemVer& b);

// A minisign public key: the base64 of its two-line file, whose second line is the base64 of
// "Ed" ‖ key id (8) ‖ Ed25519 key (32).
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
    static std::expected<MinisignPublicKey, std::string> from_base64_file(std::string_view text);
};

// A minisign signature file: untrusted comment, base64 of algorithm (2) ‖ key id (8) ‖
// signature (64), "trusted comment: …", base64 of the global signature (64).
struct MinisignSignature {
    std::array<std::uint8_t, 2> algorithm{};  // "ED" prehashed with BLAKE2b-512, "Ed" legacy
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
    static std::expected<MinisignSignature, std::string> parse(std::string_view file_text);
};

// The version named by a trusted comment's one "version:" field; none when there is no such
// field, more than one, or an empty one.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Checks a signature over a file. `blake2b512` is the hash of the file's bytes (taken while they
// were written); `whole_file` gives the bytes themselves, needed only for the legacy form.
// Refuses another key id, an algorithm other than "ED"/"Ed", and a bad global signature.
std::expected<void, std::string> verify_minisign(
    const MinisignPublicKey& key, const MinisignSignature& sig,
    std::span<const std::uint8_t, 64> blake2b512,
    const std::function<std::expected<std::span<const std::uint8_t>, std::string>()>& whole_file);

struct UpdaterSettings {
    std::string endpoint_template;  // {{target}}, {{arch}}, {{current_version}} are filled in
    std::string public_key;         // base64 of the minisign public-key file
    std::vector<http::Header> headers;
    std::filesystem::path install_root;  // holds bin/nuvak
    std::string current_version;
    bool allow_loopback_http = false;  // test and local builds only
    std::uint64_t max_package_bytes = 2ull * 1024 * 1024 * 1024;
};

// Called for every chunk: bytes received so far, and the announced size when there is one.
using ProgressFn =
    std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// A downloaded package in its staging folder; dropping it removes the folder.
class DownloadedPackage {
  public:
    DownloadedPackage() = default;  // holds nothing
    DownloadedPackage(std::filesystem::path staging, int fd, std::array<std::uint8_t, 64> hash,
                      std::uint64_t size);
    DownloadedPackage(DownloadedPackage&& other) noexcept;
    DownloadedPackage& operator=(DownloadedPackage&&) = delete;
    ~DownloadedPackage();

    const std::filesystem::path& staging() const { return staging_; }
    int fd() const { return fd_; }
    const std::array<std::uint8_t, 64>& blake2b512() const { return hash_; }
    std::uint64_t size() const { return size_; }

  private:
    friend class Updater;
    std::filesystem::path staging_;
    int fd_ = -1;
    std::array<std::uint8_t, 64> hash_{};
    std::uint64_t size_ = 0;
};

class Updater {
  public:
    // Refuses an unreadable public key or an endpoint that is not https (loopback http only
    // when allowed).
    static std::expected<Updater, UpdateError> build(UpdaterSettings settings);

    // The endpoint with its placeholders filled in.
    const std::string& endpoint() const { return endpoint_; }
    const UpdaterSettings& settings() const { return settings_; }

    // None when the endpoint offers nothing newer than the running version.
    std::expected<std::optional<UpdateOffer>, UpdateError> check() const;

    // Streams the package into a fresh staging folder beside the install root.
    std::expected<DownloadedPackage, UpdateError> download(const UpdateOffer& offer,
                                                           const ProgressFn& progress) const;

    // Verifies the signature and that it names the offered version, unpacks, checks bin/nuvak and
    // swaps the trees; answers the new program's path. On failure the installed tree is untouched
    // and staging is removed.
    std::expected<std::filesystem::path, UpdateError> install(DownloadedPackage package,
                                                              const UpdateOffer& offer) const;

  private:
    Updater(UpdaterSettings settings, std::string endpoint, MinisignPublicKey key)
        : settings_(std::move(settings)), endpoint_(std::move(endpoint)), key_(key) {}
    UpdaterSettings settings_;
    std::string endpoint_;
    MinisignPublicKey key_;
};

// The endpoint template with its three placeholders replaced.
std::string fill_endpoint(std::string_view endpoint_template, std::string_view target,
                          std::string_view arch, std::string_view current_version);

// The tree an installed program runs from: <root>/bin/nuvak gives <root>. None for a program that
// does not run from such a tree (a build folder).
std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& executable);

// Removes the staging folders (".<root name>.update-XXXXXX" beside the root) that an interrupted
// update left behind; after a crash right after the swap one of them holds the whole old tree.
// Answers the folders removed. Links and other entries of that name are left alone.
std::vector<std::filesystem::path> sweep_update_staging(const std::filesystem::path& install_root);

// Replaces the process with `executable`, keeping the arguments it was started with. When exec
// fails, starts it as a new process instead and ends this one.
[[noreturn]] void exec_new_program(const std::filesystem::path& executable);

}  // namespace nuvak::platform
