// The platform-neutral parts of the updater: versions, the minisign formats and their check, and
// asking the endpoint for an offer.
#include "services/updates/updater.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "platform/constants.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"

namespace nuvak::platform {

namespace {

// Both prefixes start lines in a minisign file. The trusted one includes its trailing space, so
// the text kept as trusted_comment starts right after it, and the global signature is checked over
// exactly that text.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// These deleters let unique_ptr free the OpenSSL key and context on every early return in
// ed25519_verify.
struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// True only for a non-empty run of ASCII digits; signs, spaces and any other characters are
// refused.
bool is_number(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Leading zeros are refused ("0" passes, "07" does not). from_chars reports an error for a value
// above the uint64 range, so an overlong number gives none instead of wrapping.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!is_number(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty pieces are kept: "1..2" gives "1", "", "2", and an empty input gives one empty piece,
// which the callers then refuse as a bad number or identifier.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (std::size_t from = 0;;) {
        auto at = s.find(sep, from);
        // With no separator left, substr from `from` with npos takes the rest of the text.
        out.push_back(s.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos) return out;
        from = at + 1;
    }
}

// The lines of a small text file; a last empty line after the final "\n" is not one.
std::vector<std::string_view> text_lines(std::string_view text) {
    // Example: "a\r\nb\n" splits into "a\r", "b" and ""; the trailing empty piece is dropped and
    // the carriage return trimmed, leaving "a" and "b".
    auto lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (auto& l : lines)
        if (l.ends_with('\r')) l.remove_suffix(1);
    return lines;
}

// The error names the field that failed ("the public key", "the signature line"), so the two
// base64 layers can be told apart in the message.
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view b64,
                                                             std::string_view what) {
    auto bytes = util::base64_decode_strict(b64);
    if (!bytes) return std::unexpected(fmt::format("{} is not base64: {}", what, bytes.error()));
    return bytes;
}

bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> sig,
                    std::span<const std::uint8_t> message) {
    // Ed25519 signs the message itself, so the digest-verify calls take no hash. Any OpenSSL
    // failure, including a key it cannot load, reads as an invalid signature rather than as an
    // error.
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

// Serialising a JSON string gives quoting and escaping for the log form built by detail.
std::string json_quoted(std::string_view s) {
    return util::dump_safe(json(std::string(s)));
}

std::string_view kind_name(UpdateError::Kind kind) {
    switch (kind) {
        case UpdateError::Kind::Config:
            return "Config";
        case UpdateError::Kind::Insecure:
            return "Insecure";
        case UpdateError::Kind::Network:
            return "Network";
        case UpdateError::Kind::Status:
            return "Status";
        case UpdateError::Kind::BadResponse:
            return "BadResponse";
        case UpdateError::Kind::TooLarge:
            return "TooLarge";
        case UpdateError::Kind::Signature:
            return "Signature";
        case UpdateError::Kind::Install:
            return "Install";
    }
    // Reached only for a value outside the enumerators, since every named kind returns above.
    return "Unknown";
}

UpdateError bad_response(std::string cause) {
    return UpdateError(UpdateError::Kind::BadResponse, "güncelleme yanıtı okunamadı",
                       {std::move(cause)});
}

}  // namespace

// Example: kind Signature, display "x" and causes "a" and "b" give Signature { message: "x",
// causes: ["a", "b"] }; the doubled braces are fmt's escape for literal ones.
std::string UpdateError::detail() const {
    std::string causes;
    for (const auto& c : causes_) causes += (causes.empty() ? "" : ", ") + json_quoted(c);
    return fmt::format("{} {{ message: {}, causes: [{}] }}", kind_name(kind_),
                       json_quoted(display_), causes);
}

std::optional<SemVer> SemVer::parse(std::string_view text) {
    // Build metadata is cut off first, after the first '+', and is only checked to be non-empty.
    // The pre-release is then taken after the first '-' of what remains, so an identifier like
    // "rc-1" keeps its inner dash. Example: "1.2.3-rc.1+b.5" gives 1, 2, 3 with pre-release "rc",
    // "1".
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        if (build.empty()) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        if (pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    SemVer v;
    auto major = parse_number(core[0]), minor = parse_number(core[1]),
         patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (!pre.empty()) {
        for (auto id : split(pre, '.')) {
            bool ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '-';
            });
            // Alphanumeric identifiers may start with zeros, purely numeric ones may not: "rc.01"
            // is refused, "rc.0a" is kept.
            if (!ok || (is_number(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
    }
    return v;
}

int compare_versions(const SemVer& a, const SemVer& b) {
    auto three = [](const SemVer& v) { return std::tuple(v.major, v.minor, v.patch); };
    // Major, minor and patch compare as a tuple, numerically, before the pre-release is looked at.
    if (three(a) != three(b)) return three(a) < three(b) ? -1 : 1;
    // A pre-release sorts below its release.
    if (a.pre.empty() || b.pre.empty())
        return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        bool xn = is_number(x), yn = is_number(y);
        // Leading zeros were refused at parse, so a shorter numeric identifier is the smaller
        // number and equal lengths compare as text. For example, "rc.2" sorts below "rc.10"
        // because "2" is shorter.
        if (xn && yn) {
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers sort below alphanumeric ones
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // When all shared identifiers are equal, the longer list is newer, so "1.0.0-alpha" sorts
    // below "1.0.0-alpha.1".
    if (a.pre.size() == b.pre.size()) return 0;
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

std::expected<MinisignPublicKey, std::string> MinisignPublicKey::from_base64_file(
    std::string_view text) {
    // The setting is base64 of the whole key file, whose second line is itself base64, hence the
    // two decodes.
    auto file = decode(text, "the public key");
    if (!file) return std::unexpected(file.error());
    std::string_view content(reinterpret_cast<const char*>(file->data()), file->size());
    auto lines = text_lines(content);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
        return std::unexpected("the public key is not a two-line minisign public key file");
    auto raw = decode(lines[1], "the public key line");
    if (!raw) return std::unexpected(raw.error());
    // 42 bytes are the two algorithm letters, the 8-byte key id and the 32-byte Ed25519 key,
    // copied out below at offsets 2 and 10.
    if (raw->size() != 42)
        return std::unexpected(fmt::format("the public key has {} bytes, not 42", raw->size()));
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected("the public key is not an Ed25519 minisign key");
    MinisignPublicKey k;
    std::copy_n(raw->begin() + 2, 8, k.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, k.key.begin());
    return k;
}

std::expected<MinisignSignature, std::string> MinisignSignature::parse(std::string_view file_text) {
    auto lines = text_lines(file_text);
    // text_lines drops one trailing empty line, so a file ending in a newline still counts as four
    // lines.
    if (lines.size() != 4) return std::unexpected("the signature file does not have four lines");
    if (!lines[0].starts_with(kUntrustedPrefix))
        return std::unexpected("the signature file does not start with an untrusted comment");
    if (!lines[2].starts_with(kTrustedPrefix))
        return std::unexpected("the signature file has no trusted comment");
    auto sig = decode(lines[1], "the signature line");
    if (!sig) return std::unexpected(sig.error());
    // 74 bytes are algorithm (2), key id (8) and signature (64), split below at offsets 0, 2 and
    // 10.
    if (sig->size() != 74)
        return std::unexpected(fmt::format("the signature has {} bytes, not 74", sig->size()));
    auto global = decode(lines[3], "the global signature line");
    if (!global) return std::unexpected(global.error());
    if (global->size() != 64)
        return std::unexpected(
            fmt::format("the global signature has {} bytes, not 64", global->size()));
    MinisignSignature s;
    std::copy_n(sig->begin(), 2, s.algorithm.begin());
    std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
    std::copy_n(sig->begin() + 10, 64, s.signature.begin());
    s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::copy_n(global->begin(), 64, s.global_signature.begin());
    return s;
}

// Fields are split on spaces and tabs only. Example: "timestamp:1 file:p.tar.gz version:0.8.4"
// gives "0.8.4", while a second "version:" field or a bare "version:" gives none. The returned
// view points into the argument.
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view kField = "version:";
    std::optional<std::string_view> found;
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        auto start = trusted_comment.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        auto end = trusted_comment.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = trusted_comment.size();
        auto field = trusted_comment.substr(start, end - start);
        if (field.starts_with(kField)) {
            if (found) return std::nullopt;  // two versions name none
            found = field.substr(kField.size());
        }
        at = end;
    }
    if (found && found->empty()) return std::nullopt;
    return found;
}

std::expected<void, std::string> verify_minisign(
    const MinisignPublicKey& key, const MinisignSignature& sig,
    std::span<const std::uint8_t, 64> blake2b512,
    const std::function<std::expected<std::span<const std::uint8_t>, std::string>()>& whole_file) {
    // The key id is checked first, so a package signed with another key gets its own message
    // instead of a failed verification.
    if (sig.key_id != key.key_id)
        return std::unexpected("the package was signed with another key (key id mismatch)");
    bool valid = false;
    if (sig.algorithm[0] == 'E' && sig.algorithm[1] == 'D') {
        // "ED" signs the BLAKE2b-512 hash taken during the download, so the file is not reread for
        // it. "Ed" signs the raw bytes; only then is whole_file called, and its error is passed
        // on.
        valid = ed25519_verify(key.key, sig.signature, blake2b512);
    } else if (sig.algorithm[0] == 'E' && sig.algorithm[1] == 'd') {
        auto bytes = whole_file();
        if (!bytes) return std::unexpected(bytes.error());
        valid = ed25519_verify(key.key, sig.signature, *bytes);
    } else {
        return std::unexpected("unsupported signature algorithm");
    }
    if (!valid) return std::unexpected("the signature does not match the package");
    // The trusted comment is signed together with the signature.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (!ed25519_verify(key.key, sig.global_signature, global))
        return std::unexpected("the trusted comment's signature does not verify");
    return {};
}

std::string fill_endpoint(std::string_view endpoint_template, std::string_view target,
                          std::string_view arch, std::string_view current_version) {
    std::string out(endpoint_template);
    auto replace_all = [&out](std::string_view from, std::string_view to) {
        // The search resumes after the inserted text, so a replacement that itself contains a
        // placeholder is not expanded again and the loop cannot run forever.
        for (std::size_t at = 0; (at = out.find(from, at)) != std::string::npos; at += to.size())
            out.replace(at, from.size(), to);
    };
    replace_all("{{target}}", target);
    replace_all("{{arch}}", arch);
    replace_all("{{current_version}}", current_version);
    return out;
}

std::expected<std::optional<UpdateOffer>, UpdateError> Updater::check() const {
    http::Request request;
    request.url = endpoint_;
    request.headers = settings_.headers;
    request.connect_timeout = std::chrono::seconds(30);
    request.total_timeout = std::chrono::seconds(60);
    // The offer is small JSON; the transfer is capped at 1 MiB of body.
    request.max_body_bytes = 1024 * 1024;
    auto response = http::perform(request);
    if (!response)
        return std::unexpected(UpdateError(
            UpdateError::Kind::Network, "güncelleme sunucusuna ulaşılamadı", {response.error()}));
    // Only 200 goes on to parsing; 204 means nothing is offered.
    if (response->status == 204) return std::nullopt;
    if (response->status != 200)
        return std::unexpected(
            UpdateError(UpdateError::Kind::Status,
                        fmt::format("güncelleme sunucusu beklenmeyen bir yanıt verdi (durum {})",
                                    response->status)));

    auto doc = util::parse_strict(response->body);
    if (!doc) return std::unexpected(bad_response(doc.error()));
    // The reader keeps its error state, so all five fields are read first and a single r.ok()
    // check decides afterwards.
    util::ObjectReader r(*doc, "an update offer");
    UpdateOffer offer;
    offer.version = r.required<std::string>("version");
    offer.notes = r.optional<std::string>("notes");
    offer.pub_date = r.optional<std::string>("pub_date");
    offer.url = r.required<std::string>("url");
    offer.signature = r.required<std::string>("signature");
    if (!r.ok()) return std::unexpected(bad_response(r.error()));

    auto offered = SemVer::parse(offer.version);
    if (!offered)
        return std::unexpected(bad_response(fmt::format("invalid version `{}`", offer.version)));
    auto current = SemVer::parse(settings_.current_version);
    // A running version that does not parse is a settings fault, so it is reported as Config
    // rather than as a bad response.
    if (!current)
        return std::unexpected(
            UpdateError(UpdateError::Kind::Config, "güncelleme ayarları geçersiz",
                        {fmt::format("invalid running version `{}`", settings_.current_version)}));
    // An offer equal to or older than the running version counts as no offer, so it never reaches
    // download or install.
    if (compare_versions(*offered, *current) <= 0) return std::nullopt;
    return offer;
}

std::expected<Updater, UpdateError> Updater::build(UpdaterSettings settings) {
    auto key = MinisignPublicKey::from_base64_file(settings.public_key);
    if (!key)
        return std::unexpected(
            UpdateError(UpdateError::Kind::Config, "güncelleme ayarları geçersiz", {key.error()}));
    // The endpoint is filled once here, with the platform's OS and architecture names, and checked
    // before an Updater exists, so check only ever uses a checked address.
    std::string endpoint = fill_endpoint(settings.endpoint_template, kPlatformOs, kPlatformArch,
                                         settings.current_version);
    if (auto ok = http::check_url(endpoint, settings.allow_loopback_http); !ok)
        return std::unexpected(UpdateError(UpdateError::Kind::Insecure,
                                           "güvenli olmayan güncelleme adresi reddedildi",
                                           {ok.error()}));
    return Updater(std::move(settings), std::move(endpoint), *key);
}

}  // namespace nuvak::platform
