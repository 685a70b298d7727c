#include "services/engine/engine_protocol.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "util/json_nested.hpp"
#include "util/json_shape.hpp"

namespace nuvak {

namespace {

// The bytes that stand for themselves inside a JSON string, read or written: printable ASCII
// other than the quote and the backslash.
constexpr std::array<bool, 256> kPlainBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c <= 0x7E; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

bool plain_byte(char c) {
    return kPlainBytes[static_cast<unsigned char>(c)];
}

bool plain_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), plain_byte);
}

// Moves `at` past `token` when the line has it there.
bool take(std::string_view line, std::size_t& at, std::string_view token) {
    if (line.size() - at < token.size() || line.compare(at, token.size(), token) != 0) return false;
    at += token.size();
    return true;
}

// A quoted text of plain bytes at `at`: its content, with `at` moved past the closing quote.
std::optional<std::string_view> take_plain_text(std::string_view line, std::size_t& at) {
    if (at >= line.size() || line[at] != '"') return std::nullopt;
    std::size_t end = at + 1;
    while (end < line.size() && plain_byte(line[end])) ++end;
    if (end >= line.size() || line[end] != '"') return std::nullopt;
    auto text = line.substr(at + 1, end - at - 1);
    at = end + 1;
    return text;
}

// The shape the engine writes, {"id":"<id>","type":"<type>","payload":<value>} with the id and
// the payload optional, read without a document for the line. None for any other line, and for
// one whose payload the strict reader refuses: reading the whole line then gives its outcome
// (a payload followed by more members is one of those).
std::optional<SidecarMessage> read_compact(std::string_view line) {
    std::size_t at = 0;
    if (!take(line, at, "{")) return std::nullopt;
    std::optional<std::string_view> id;
    if (take(line, at, "\"id\":")) {
        id = take_plain_text(line, at);
        if (!id || !take(line, at, ",")) return std::nullopt;
    }
    if (!take(line, at, "\"type\":")) return std::nullopt;
    auto type = take_plain_text(line, at);
    if (!type) return std::nullopt;
    SidecarMessage m;
    if (take(line, at, ",\"payload\":")) {
        // The value runs up to the line's closing brace, inside the line's one object.
        if (line.size() <= at || line.back() != '}') return std::nullopt;
        auto payload = util::parse_strict_ordered_nested(line.substr(at, line.size() - 1 - at),
                                                         /*enclosing=*/1);
        if (!payload) return std::nullopt;
        m.payload = std::move(*payload);
        at = line.size() - 1;
    }
    if (at + 1 != line.size() || line[at] != '}') return std::nullopt;
    m.type.assign(*type);
    if (id) m.id.emplace(*id);
    return m;
}

// A JSON string as the serialiser writes it; plain texts need no serialiser.
void append_quoted(std::string& out, std::string_view text) {
    if (!plain_text(text)) {
        out += json(std::string(text)).dump();
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

}  // namespace

std::expected<SidecarMessage, std::string> SidecarMessage::parse(std::string_view line) {
    if (auto m = read_compact(line)) return std::move(*m);
    return read_document(line);
}

std::expected<SidecarMessage, std::string> SidecarMessage::read_document(std::string_view line) {
    auto doc = util::parse_strict_ordered(line);
    if (!doc) return std::unexpected(doc.error());
    // Only `type` and `id` are read as a record; the payload keeps the engine's member order and
    // is never copied for it.
    json head = json::object();
    if (!doc->is_object())
        head = doc->is_structured() ? json(doc->type()) : json(*doc);
    else
        for (const char* key : {"type", "id"})
            if (auto it = doc->find(key); it != doc->end()) head[key] = *it;
    util::ObjectReader r(head, "struct SidecarMessage");
    auto type = r.required<std::string>("type");
    auto id = r.optional<std::string>("id");
    if (!r.ok()) return std::unexpected(r.error());
    SidecarMessage m;
    m.type = std::move(type);
    m.id = std::move(id);
    if (auto it = doc->find("payload"); it != doc->end()) m.payload = std::move(*it);
    return m;
}

std::string reason_without_input(std::string_view error) {
    std::string out(error.substr(0, error.find("; last read:")));
    for (char quote : {'`', '"'}) {
        auto first = out.find(quote);
        auto last = out.rfind(quote);
        if (first != std::string::npos && last > first) out.replace(first, last - first + 1, "…");
    }
    return out;
}

std::optional<std::string> reply_id_at_start(std::string_view line) {
    // Only the shape the engine writes, byte by byte: {"id":"<id>" with JSON white space
    // allowed between the tokens. Nothing past the id is looked at.
    std::size_t at = 0;
    auto skip_space = [&] {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    };
    auto take = [&](std::string_view token) {
        skip_space();
        if (line.substr(at, token.size()) != token) return false;
        at += token.size();
        return true;
    };
    if (!take("{") || !take("\"id\"") || !take(":") || !take("\"")) return std::nullopt;
    const std::size_t from = at;
    while (at < line.size() && at - from <= kReplyIdMaxBytes) {
        const char c = line[at];
        if (c == '"') {
            if (at == from) return std::nullopt;
            return std::string(line.substr(from, at - from));
        }
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
        if (!plain) return std::nullopt;
        ++at;
    }
    return std::nullopt;
}

namespace {

using json_shape::skip_space;
using json_shape::skip_text;
using json_shape::skip_value;

// A plain id (see reply_id_at_start) quoted as the whole of `value`.
std::optional<std::string> plain_id(std::string_view value) {
    if (value.size() < 3 || value.front() != '"' || value.back() != '"') return std::nullopt;
    auto id = value.substr(1, value.size() - 2);
    if (id.size() > kReplyIdMaxBytes) return std::nullopt;
    for (char c : id) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
        if (!plain) return std::nullopt;
    }
    return std::string(id);
}

}  // namespace

std::optional<std::string> reply_id_in_line(std::string_view line) {
    std::size_t at = skip_space(line, 0);
    if (at >= line.size() || line[at] != '{') return std::nullopt;
    at = skip_space(line, at + 1);
    std::optional<std::string> id;
    std::size_t ids = 0;
    if (at < line.size() && line[at] == '}') return std::nullopt;
    for (;;) {
        if (at >= line.size() || line[at] != '"') return std::nullopt;
        const std::size_t key_end = skip_text(line, at);
        if (key_end == std::string_view::npos) return std::nullopt;
        const auto key = line.substr(at + 1, key_end - at - 2);
        at = skip_space(line, key_end);
        if (at >= line.size() || line[at] != ':') return std::nullopt;
        at = skip_space(line, at + 1);
        const std::size_t value_end = skip_value(line, at);
        if (value_end == std::string_view::npos || value_end == at) return std::nullopt;
        if (key == "id") {
            ++ids;
            id = plain_id(line.substr(at, value_end - at));
        }
        at = skip_space(line, value_end);
        if (at < line.size() && line[at] == ',') {
            at = skip_space(line, at + 1);
            continue;
        }
        if (at < line.size() && line[at] == '}' && skip_space(line, at + 1) == line.size()) break;
        return std::nullopt;
    }
    if (ids != 1) return std::nullopt;
    return id;
}

ErrorPayload ErrorPayload::from_json(const ordered_json& payload) {
    if (payload.is_object()) {
        auto c = payload.find("code");
        auto m = payload.find("message");
        if (c != payload.end() && m != payload.end() && c->is_string() && m->is_string())
            return {c->get<std::string>(), m->get<std::string>()};
    }
    return {"UNKNOWN", "Unknown error"};
}

std::string format_sidecar_error(const SidecarError& e) {
    using K = SidecarError::Kind;
    switch (e.kind) {
        case K::NotRunning:
            return "Sidecar not running";
        case K::SpawnFailed:
            return fmt::format("Spawn failed: {}", e.text);
        case K::SendFailed:
            return fmt::format("Send failed: {}", e.text);
        case K::Remote:
            return fmt::format("Sidecar returned error: [{}] {}", e.code, e.message);
        case K::ChannelClosed:
            return "Response channel closed";
        case K::Timeout:
            return fmt::format("Sidecar request timed out: type={} elapsed={}ms", e.text,
                               e.elapsed_ms);
    }
    return "Sidecar not running";
}

json sidecar_error_to_string(const SidecarError& error) {
    return json(format_sidecar_error(error));
}

std::string new_request_id() {
    // Random bytes are drawn 64 ids at a time: one call into the generator per id cost more
    // than the rest of a round trip's native side. Ids are not secrets.
    constexpr std::size_t kIdBytes = 16;
    thread_local std::array<unsigned char, kIdBytes * 64> pool{};
    thread_local std::size_t used = pool.size();
    if (used == pool.size()) {
        if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1)
            throw std::runtime_error("RAND_bytes");
        used = 0;
    }
    unsigned char* b = pool.data() + used;
    used += kIdBytes;
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < kIdBytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // the hyphens
        id[at++] = kHex[b[i] >> 4];
        id[at++] = kHex[b[i] & 0x0F];
    }
    return id;
}

std::expected<std::string, std::string> build_request_line(
    std::string_view id, std::string_view type, const std::optional<ordered_json>& payload) {
    try {
        std::string line;
        line.reserve(24 + id.size() + type.size());
        line += "{\"id\":";
        append_quoted(line, id);
        line += ",\"type\":";
        append_quoted(line, type);
        if (payload) {
            line += ",\"payload\":";
            line += payload->dump();
        }
        line += "}\n";
        return line;
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::string sidecar_event_name(std::string_view type) {
    std::string name = "sidecar:";
    for (char c : type) name += c == '.' ? '_' : c;
    return name;
}

}  // namespace nuvak
