/*
 * Reads the asset table generated at build time. find runs a binary search over entries sorted by
 * key, and get and iter decompress that entry's Brotli slice of the blob on every call, caching
 * nothing. The free functions around it serve the page side: content type by extension, a
 * Cache-Control value from the file name, and percent-decoding of request paths before lookup.
 */
#include "core/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace nuvak::assets {

const Entry* AssetTable::find(std::string_view key) const {
    auto entries = e_->entries;
    // The binary search relies on the generator's byte order, which string_view's comparison also
    // uses.
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& e, std::string_view k) { return e.key < k; });
    // lower_bound finds the first key not less than the one asked for, so an exact match must
    // still be checked.
    if (it == entries.end() || it->key != key) return nullptr;
    return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const Entry* e = find(key);
    if (!e) return std::nullopt;
    // The entry's compressed bytes start at its offset in the blob; a failed decode answers none,
    // like an absent key.
    return brotli_decompress({e_->blob + e->offset, e->size}, e->raw_size);
}

std::vector<std::pair<std::string, std::string>> AssetTable::iter() const {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(e_->entries.size());
    for (const auto& e : e_->entries) {
        auto bytes = brotli_decompress({e_->blob + e.offset, e.size}, e.raw_size);
        // Entries that fail to decode are left out, so iter can return fewer pairs than size().
        if (bytes) out.emplace_back(std::string(e.key), std::move(*bytes));
    }
    return out;
}

std::vector<std::string_view> AssetTable::keys() const {
    std::vector<std::string_view> out;
    for (const auto& e : e_->entries) out.push_back(e.key);
    return out;
}

// Every page gets the same single hash, that of the shell's own script.
std::vector<std::string_view> AssetTable::script_hashes(std::string_view) const {
    return {e_->script_hash};
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data,
                                             std::size_t raw_size) {
    // The output is sized to the stored raw size; "decoded" goes in as that capacity and comes
    // back as the bytes written, and a shorter result is refused.
    std::string out(raw_size, '\0');
    std::size_t decoded = raw_size;
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    if (BrotliDecoderDecompress(data.size(), data.data(), &decoded, dst) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != raw_size)
        return std::nullopt;
    return out;
}

std::string_view mime_type(std::string_view key) {
    // Module scripts refuse to run under a wrong type, and the window stays blank.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    // The extension comes from the last path segment only, so "/a.b/c" has none and is
    // octet-stream.
    auto slash = key.rfind('/');
    auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        auto ext = name.substr(dot);
        for (const auto& [e, type] : kTypes)
            if (std::equal(e.begin(), e.end(), ext.begin(), ext.end(),
                           [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + 32 : b); }))
                return type;
    }
    return "application/octet-stream";
}

std::string_view cache_control(std::string_view key) {
    constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
    constexpr std::string_view kNoStore = "no-store";
    constexpr std::string_view kFolder = "/assets/";
    constexpr std::size_t kHashSize = 8;
    // Trace of "/assets/index-AbC123_x.js": name "index-AbC123_x.js", dot at 14, hash "AbC123_x",
    // "-" at 5, so it is immutable.
    if (!key.starts_with(kFolder) || key.ends_with(".html")) return kNoStore;
    auto name = key.substr(kFolder.size());
    // Files in subfolders of the assets folder are always fetched afresh.
    if (name.find('/') != std::string_view::npos) return kNoStore;
    auto dot = name.rfind('.');
    // A dot at 10 or later leaves room for at least one character, a "-" and eight hash
    // characters.
    if (dot == std::string_view::npos || dot < kHashSize + 2) return kNoStore;
    auto hash = name.substr(dot - kHashSize, kHashSize);
    if (name[dot - kHashSize - 1] != '-') return kNoStore;
    for (char c : hash)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return kNoStore;
    return kImmutable;
}

std::optional<std::string> percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        // An escape needs two characters after "%", so "%4" at the end fails.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        char decoded = static_cast<char>(hi * 16 + lo);
        // An escape decoding to NUL is refused.
        if (decoded == '\0') return std::nullopt;
        out.push_back(decoded);
        // Decoded bytes are not scanned again: "%2541" gives "%41", not "A".
        i += 2;
    }
    return out;
}

}  // namespace nuvak::assets
