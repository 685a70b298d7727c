#include "services/engine/engine_protocol.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace nuvak {

std::expected<SidecarMessage, std::string> SidecarMessage::parse(std::string_view line) {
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
        std::string line = "{\"id\":" + json(std::string(id)).dump() +
                           ",\"type\":" + json(std::string(type)).dump();
        if (payload) line += ",\"payload\":" + payload->dump();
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
