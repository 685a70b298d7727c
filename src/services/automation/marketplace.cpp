/*
 * Verifies, installs and removes marketplace packages whose artifacts map relative paths to base64
 * contents. Verification hashes that map with SHA-256 and looks up the signer's key by id among
 * trusted_publisher_keys, checking its validity window. It then checks an Ed25519 token whose h
 * claim must equal the hash. Installation also checks the manifest's minimum platform version,
 * refuses bad or clashing paths and decodes every file. It writes the files into a staging folder
 * and swaps that folder into place. sweep_interrupted_installs removes the staging and set-aside
 * folders an interrupted install leaves behind.
 */
#include "services/automation/marketplace.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/log.hpp"
#include "services/automation/packages.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/posix.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace nuvak::marketplace {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "nuvak_lib::services::automation";
constexpr std::string_view kIssuer = "nuvak-publisher";
constexpr std::string_view kAudience = "nuvak-package";

std::string os_text(const std::error_code& ec) {
    return util::os_error_text(ec);
}

// The hash input is each path followed directly by its stored (base64) content, in map order, with
// no separators between them. Any OpenSSL failure, or a digest that is not 32 bytes, yields "",
// which verify_package_artifact treats as a mismatch.
std::string content_digest(const std::map<std::string, std::string>& files) {
    // std::map orders std::string keys as unsigned bytes, which is the order the hash is over.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
    for (const auto& [path, content] : files) {
        EVP_DigestUpdate(ctx.get(), path.data(), path.size());
        EVP_DigestUpdate(ctx.get(), content.data(), content.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1 || size != 32) return {};
    std::string hex;
    for (unsigned i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Converts to milliseconds since the Unix epoch; unparsable text gives nullopt, which
// verify_package_artifact treats as no bound.
std::optional<std::int64_t> parse_ms(std::string_view text) {
    auto t = util::parse_rfc3339(text);
    if (!t) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count();
}

bool ed25519_verify(std::span<const std::uint8_t> key, std::string_view message,
                    std::span<const std::uint8_t> sig) {
    // Wrong key or signature lengths are refused before OpenSSL sees them.
    if (key.size() != 32 || sig.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(md.get(), sig.data(), sig.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// Unpadded base64url decoding followed by strict JSON parsing; arrays and scalars are refused as
// well as bad encoding.
std::optional<json> decode_json_part(std::string_view part) {
    auto bytes = util::base64url_decode_nopad(part);
    if (!bytes) return std::nullopt;
    auto v = util::parse_strict(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!v || !v->is_object()) return std::nullopt;
    return std::move(*v);
}

// The content hash the token vouches for, when the token is sound and signed by `key`.
std::optional<std::string> token_hash(std::string_view token, std::span<const std::uint8_t> key) {
    auto dot1 = token.find('.');
    if (dot1 == token.npos) return std::nullopt;
    auto dot2 = token.find('.', dot1 + 1);
    // Exactly two dots are required (header.claims.signature); a third dot rejects the token.
    if (dot2 == token.npos || token.find('.', dot2 + 1) != token.npos) return std::nullopt;
    auto header = decode_json_part(token.substr(0, dot1));
    if (!header) return std::nullopt;
    auto alg = header->find("alg");
    if (alg == header->end() || *alg != "EdDSA") return std::nullopt;
    auto sig = util::base64url_decode_nopad(token.substr(dot2 + 1));
    // The signature covers the encoded text before the second dot and is checked before the claims
    // are decoded.
    if (!sig || !ed25519_verify(key, token.substr(0, dot2), *sig)) return std::nullopt;

    auto claims = decode_json_part(token.substr(dot1 + 1, dot2 - dot1 - 1));
    if (!claims) return std::nullopt;
    auto h = claims->find("h");
    if (h == claims->end() || !h->is_string()) return std::nullopt;
    // iss and aud pass when absent and must match when present. aud may be a string or an array
    // that contains the audience; a non-string element, or any other type, rejects the token.
    if (auto iss = claims->find("iss"); iss != claims->end() && *iss != kIssuer)
        return std::nullopt;
    if (auto aud = claims->find("aud"); aud != claims->end()) {
        bool ok = false;
        if (aud->is_string()) {
            ok = *aud == kAudience;
        } else if (aud->is_array()) {
            for (const auto& a : *aud) {
                if (!a.is_string()) return std::nullopt;
                ok = ok || a == kAudience;
            }
        }
        if (!ok) return std::nullopt;
    }
    return h->get<std::string>();
}

// After the whole-string checks, each segment is tested. For example, "a//b" fails on its empty
// middle segment and "sub/" on its empty last one.
bool unsafe_file_path(std::string_view path) {
    if (path.empty() || path.find('\0') != path.npos || path.find("..") != path.npos ||
        path.starts_with('/') || path.find('\\') != path.npos)
        return true;
    // Plain names only: "sub/" (a folder where a file was promised), "a//b" and "./a" name no
    // file of their own.
    for (std::size_t from = 0;;) {
        auto slash = path.find('/', from);
        auto part = path.substr(from, slash == path.npos ? path.npos : slash - from);
        if (part.empty() || part == ".") return true;
        if (slash == path.npos) return false;
        from = slash + 1;
    }
}

// The first path that is unsafe on its own, or that names a file which another path uses as a
// folder ("a" beside "a/b").
std::optional<std::string> first_unsafe_path(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) {
        if (unsafe_file_path(path)) return path;
        // Paths below `path` sort right after `path + "/"`.
        const std::string folder = path + "/";
        // For "a", the lower bound of "a/" is the first key that could lie below it, so with both
        // "a" and "a/b" present, "a" is returned.
        if (auto it = files.lower_bound(folder); it != files.end() && it->first.starts_with(folder))
            return path;
    }
    return std::nullopt;
}

// Returns 16 lowercase hex characters; a failing RAND_bytes throws std::runtime_error instead of
// returning a name.
std::string random_suffix() {
    std::array<unsigned char, 8> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
        throw std::runtime_error("RAND_bytes");
    std::string out;
    for (auto c : b) out += fmt::format("{:02x}", c);
    return out;
}

// Removes a folder the install did not hand over.
struct FolderGuard {
    // While non-empty, the destructor removes this folder recursively on every early return and
    // ignores errors; the caller clears it once the folder is handed over.
    fs::path dir;
    ~FolderGuard() {
        if (dir.empty()) return;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Puts `staged` in the place of `target`. An existing target (a folder, or a link, which is
// moved and never followed) is first moved aside beside it and removed only once the new folder
// is in place; when that fails it is moved back.
std::expected<void, std::string> replace_folder(const fs::path& staged, const fs::path& target) {
    std::error_code ec;
    fs::path aside;
    // symlink_status makes a link, even a dangling one, count as existing without following it.
    if (fs::exists(fs::symlink_status(target, ec))) {
        aside = target.parent_path() / (".eski-" + random_suffix());
        // The rename stays within the same parent, so the old package stays whole until the new
        // one is in place.
        fs::rename(target, aside, ec);
        if (ec) return std::unexpected(packages::describe_remove_error(ec));
    }
    fs::rename(staged, target, ec);
    if (ec) {
        std::error_code back;
        // Moving the old folder back is best effort; its failure is ignored and the original
        // rename error is returned.
        if (!aside.empty()) fs::rename(aside, target, back);
        return std::unexpected(os_text(ec));
    }
    if (!aside.empty()) {
        // A failed delete is only logged and the install still succeeds;
        // sweep_interrupted_installs later matches this prefix.
        fs::remove_all(aside, ec);
        if (ec) log::warn(kLog, "[market] eski paket klasörü silinemedi: {}", os_text(ec));
    }
    return {};
}

}  // namespace

// The four required members are read before files is type-checked. The std::map then holds the
// paths sorted, which is the order content_digest hashes them in.
std::expected<PackageArtifact, std::string> PackageArtifact::from_json(const json& v) {
    util::ObjectReader r(v, "struct PackageArtifact");
    PackageArtifact a;
    auto files = r.required<json>("files");
    a.content_hash = r.required<std::string>("contentHash");
    a.signature = r.required<std::string>("signature");
    a.signer_key_id = r.required<std::string>("signerKeyId");
    if (!r.ok()) return std::unexpected(r.error());
    if (!files.is_object()) return std::unexpected(util::invalid_type(files, "a map"));
    for (const auto& [path, content] : files.items()) {
        if (!content.is_string()) return std::unexpected(util::invalid_type(content, "a string"));
        a.files.emplace(path, content.get<std::string>());
    }
    return a;
}

// The steps run in order: the recomputed hash must equal contentHash; the signer id must match a
// listed key (the first match is used); now_ms must lie within that key's bounds, where an
// unparsable bound is ignored; and the token must carry the same hash. For example, a key whose
// valid_from lies in the future fails even with a correct signature.
bool verify_package_artifact(const PackageArtifact& artifact, std::int64_t now_ms) {
    auto digest = content_digest(artifact.files);
    if (digest.empty() || digest != artifact.content_hash) return false;
    const TrustedPublisherKey* row = nullptr;
    for (const auto& k : trusted_publisher_keys())
        if (k.key_id == artifact.signer_key_id) {
            row = &k;
            break;
        }
    if (!row) return false;
    if (auto from = parse_ms(row->valid_from); from && now_ms < *from) return false;
    if (row->valid_until)
        if (auto until = parse_ms(*row->valid_until); until && *until < now_ms) return false;
    auto key = util::base64url_decode_nopad(row->public_key);
    if (!key) return false;
    auto h = token_hash(artifact.signature, *key);
    return h && *h == artifact.content_hash;
}

bool verify_package_artifact(const PackageArtifact& artifact) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    return verify_package_artifact(artifact, now);
}

// Trims the text, strips leading 'v's and any -/+ suffix, then reads up to three dot-separated
// numbers. A missing, non-digit or overflowing piece becomes 0: "v1.2.3-beta" gives {1,2,3}, "1.x"
// gives {1,0,0}, and a fourth piece is ignored.
std::array<std::uint64_t, 3> parse_platform_version(std::string_view text) {
    text = util::trim(text);
    while (text.starts_with('v')) text.remove_prefix(1);
    text = text.substr(0, text.find_first_of("-+"));
    std::array<std::uint64_t, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        auto piece = text.substr(0, dot);
        std::uint64_t value = 0;
        bool ok = !piece.empty();
        for (char c : piece) {
            if (c < '0' || c > '9' ||
                value > (std::numeric_limits<std::uint64_t>::max() - (c - '0')) / 10) {
                ok = false;
                break;
            }
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        out[i] = ok ? value : 0;
        if (dot == text.npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

std::expected<void, std::string> install_package(std::string_view automation_id,
                                                 const PackageArtifact& artifact,
                                                 std::int64_t now_ms,
                                                 std::string_view app_version) {
    // Each refusal, in order, happens before the disk is touched: no base folder, a bad id, failed
    // verification, a too-new package, a bad path, and bad base64.
    auto base = packages::automations_dir();
    if (!base) return std::unexpected(std::string(packages::kNoHomeMarketplace));
    if (auto ok = packages::check_package_id(automation_id); !ok)
        return std::unexpected(ok.error());
    if (!verify_package_artifact(artifact, now_ms))
        return std::unexpected(std::string(kSignatureText));

    // The gate applies only when manifest.json decodes to an object with a string
    // minPlatformVersion. The arrays compare lexicographically, so 1.10.0 is above 1.9.5.
    if (auto m = artifact.files.find("manifest.json"); m != artifact.files.end()) {
        auto bytes = util::base64_decode_strict(m->second);
        auto manifest = bytes ? util::parse_strict(std::string_view(
                                    reinterpret_cast<const char*>(bytes->data()), bytes->size()))
                              : std::expected<json, std::string>(std::unexpected(std::string()));
        if (manifest && manifest->is_object()) {
            auto min = manifest->find("minPlatformVersion");
            if (min != manifest->end() && min->is_string()) {
                auto need = parse_platform_version(min->get<std::string>());
                auto have = parse_platform_version(app_version);
                if (have < need)
                    return std::unexpected(fmt::format(
                        "Bu iş akışı Nuvak {} veya üstünü ister; kurulu sürüm {}. Nuvak'i "
                        "güncelleyip tekrar yükleyin.",
                        min->get<std::string>(), app_version));
            }
        }
    }

    // Every path and every content first: a refusal leaves the installed package as it was.
    if (auto bad = first_unsafe_path(artifact.files))
        return std::unexpected(fmt::format("Güvensiz dosya yolu: {}", *bad));
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> decoded;
    for (const auto& [path, content] : artifact.files) {
        auto bytes = util::base64_decode_strict(content);
        if (!bytes)
            return std::unexpected(fmt::format("{} base64 çözülemedi: {}", path, bytes.error()));
        decoded.emplace_back(path, std::move(*bytes));
    }

    // The package is written whole into a private folder beside the target and only then takes
    // the target's place: a failure on the way (a full disk, a refused write) costs nothing of
    // the installed package.
    const fs::path target = *base / std::string(automation_id);
    std::error_code ec;
    fs::create_directories(*base, ec);
    if (ec) return std::unexpected(os_text(ec));
    const fs::path staging = *base / (".kurulum-" + random_suffix());
    // mkdir fails on an existing name instead of reusing it, and mode 0700 limits the folder to
    // its owner.
    if (::mkdir(staging.c_str(), 0700) != 0) return std::unexpected(util::os_error_text(errno));
    FolderGuard guard{staging};
    for (const auto& [path, bytes] : decoded) {
        fs::path file = staging / path;
        if (file.parent_path() != staging) {
            fs::create_directories(file.parent_path(), ec);
            if (ec) return std::unexpected(os_text(ec));
        }
        auto write = [&]() -> std::expected<void, std::error_code> {
            // O_EXCL and O_NOFOLLOW refuse an existing file or a link at the path.
            auto fd = util::posix::open(file.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (!fd) return std::unexpected(fd.error());
            auto w = util::posix::write_all(
                *fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            // The descriptor is closed even after a failed write, and a write error takes
            // precedence over a close error.
            auto c = util::posix::close(*fd);
            if (!w) return w;
            return c;
        };
        if (auto w = write(); !w)
            return std::unexpected(fmt::format("{} yazılamadı: {}", path, os_text(w.error())));
    }
    if (auto swapped = replace_folder(staging, target); !swapped) return swapped;
    // Clearing the guard stops the destructor from deleting the folder that is now installed;
    // after a failed swap, the guard removes the staging folder.
    guard.dir.clear();
    return {};
}

// Removes each entry in the automations folder whose name starts with the staging or set-aside
// prefix; a listing error stops the loop quietly, and failed removals are only logged.
void sweep_interrupted_installs() {
    auto base = packages::automations_dir();
    if (!base) return;
    std::error_code ec;
    for (fs::directory_iterator it(*base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(".eski-") && !name.starts_with(".kurulum-")) continue;
        // A link moved aside is removed itself, never followed.
        std::error_code rm;
        fs::remove_all(it->path(), rm);
        if (rm)
            log::warn(kLog, "[market] yarım kalmış kurulum klasörü silinemedi: {}", os_text(rm));
    }
}

// A missing package counts as success. Both paths are made canonical, so a link under the base
// that resolves elsewhere is refused by is_within instead of being removed.
std::expected<void, std::string> uninstall_package(std::string_view automation_id) {
    auto base = packages::automations_dir();
    if (!base) return std::unexpected(std::string(packages::kNoHomeMarketplace));
    if (auto ok = packages::check_package_id(automation_id); !ok)
        return std::unexpected(ok.error());
    const fs::path target = *base / std::string(automation_id);
    if (!packages::path_exists(target)) return {};
    std::error_code ec;
    auto canonical_base = fs::canonical(*base, ec);
    if (ec) return std::unexpected(os_text(ec));
    auto canonical_target = fs::canonical(target, ec);
    if (ec) return std::unexpected(os_text(ec));
    if (!packages::is_within(canonical_target, canonical_base))
        return std::unexpected(std::string(packages::kOutsideBaseText));
    fs::remove_all(canonical_target, ec);
    if (ec) return std::unexpected(fmt::format("Silinemedi: {}", os_text(ec)));
    return {};
}

}  // namespace nuvak::marketplace
