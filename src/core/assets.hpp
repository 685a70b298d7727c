// The web interface's files compiled into the executable, Brotli-compressed, with the shell's own
// script and the window icon. The table itself is generated at build time (see the asset step in
// CMakeLists.txt) and linked into each executable that shows windows or serves pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvak::assets {

struct Entry {
    std::string_view key;  // path inside the web build output, with a leading "/"
    std::size_t offset;    // into the compressed blob
    std::size_t size;      // compressed size
    std::size_t raw_size;  // decompressed size
};

// What the generator emits. Entries are sorted by key (byte order).
struct Embedded {
    std::span<const Entry> entries;
    const std::uint8_t* blob = nullptr;
    std::string_view shim_script;            // the bridge script every window gets
    std::string_view script_hash;            // 'sha256-<base64>' of shim_script
    std::span<const std::uint8_t> icon_png;  // the 256 px window icon
};

// Defined by the generated source of the executable.
const Embedded& embedded();

class AssetTable {
  public:
    explicit AssetTable(const Embedded& embedded) : e_(&embedded) {}

    // The decompressed bytes of `key`, or none when the key is absent (or cannot be decoded).
    std::optional<std::string> get(std::string_view key) const;

    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Every key with its decompressed bytes, in key order.
    std::vector<std::pair<std::string, std::string>> iter() const;

    std::vector<std::string_view> keys() const;

    // The script hashes a page runs under: the shell's own script; pages carry no inline scripts.
    std::vector<std::string_view> script_hashes(std::string_view page) const;

    std::string_view shim_script() const { return e_->shim_script; }
    std::span<const std::uint8_t> icon_png() const { return e_->icon_png; }

    std::size_t size() const { return e_->entries.size(); }

  private:
    const Entry* find(std::string_view key) const;
    const Embedded* e_;
};

// Brotli decompression of a buffer whose decompressed size is known.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data,
                                             std::size_t raw_size);

// The content type served for a key, by its extension.
std::string_view mime_type(std::string_view key);

// The Cache-Control value served for a key. A file of the build's assets folder whose name carries
// its content hash (name-<8 characters of [A-Za-z0-9_-]>.ext) never changes under that name and
// is kept for a year; pages and every other file are fetched afresh each time.
std::string_view cache_control(std::string_view key);

// Percent-decodes a URL path; none when an escape is malformed or decodes to NUL.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace nuvak::assets
