// The engine's line protocol as text: the lines it writes (replies and events), the request lines
// written to it, the errors a request ends with and their display texts. Nothing here touches a
// process or a thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace nuvak {

// One line read from the engine.
struct SidecarMessage {
    std::string type;
    std::optional<std::string> id;  // absent or null on events
    ordered_json payload;           // null when absent; the engine's member order kept

    // Strict: repeated keys, a missing or non-text `type`, an `id` other than text or null, and
    // anything that is not one JSON object are refused with the reader's message. The shape the
    // engine writes (compact, `id` if any, then `type`, then `payload` if any, texts of printable
    // ASCII without escapes) is read without building a document for the line: only the payload
    // is; every other line is read as a whole document (read_document), with the same outcome.
    static std::expected<SidecarMessage, std::string> parse(std::string_view line);
    // The reading of any line as one JSON document.
    static std::expected<SidecarMessage, std::string> read_document(std::string_view line);
};

// A reader's message without the input it quotes (the text nlohmann calls "last read", and a
// quoted key or value), for the log: an engine line may carry patient data.
std::string reason_without_input(std::string_view error);

// The id that opens a reply line, `{"id":"<id>"`, read from the line's first bytes only; none when
// the line does not start that way or the id is not a plain one (letters, digits, "-", "_", at
// most kReplyIdMaxBytes). Used for lines too long or too malformed to read: nothing else of them
// is parsed.
inline constexpr std::size_t kReplyIdMaxBytes = 64;
std::optional<std::string> reply_id_at_start(std::string_view line);

// The id of a line shaped as one JSON object whose one top-level `id` member is a plain id,
// wherever that member stands; read by the line's shape alone (texts skipped to their closing
// quote, containers to their matching bracket, however deep), no value but the id is read. None
// for any other line: unterminated, not one object, no `id` or two of them, or an id that is not
// plain. For a line the reader refused.
std::optional<std::string> reply_id_in_line(std::string_view line);

// What a request whose reply line was too long to read fails with.
inline constexpr std::string_view kReplyTooLargeCode = "REPLY_TOO_LARGE";
inline constexpr std::string_view kReplyTooLargeMessage =
    "Motor yanıtı {} MiB sınırını aştı, okunmadı";

// What a request whose reply line the reader refused fails with; {} is the reader's reason
// without the input it quotes.
inline constexpr std::string_view kReplyUnreadableCode = "REPLY_UNREADABLE";
inline constexpr std::string_view kReplyUnreadableMessage = "Motor yanıtı okunamadı: {}";

// The payload of an error reply; anything else than two texts reads as UNKNOWN / Unknown error.
struct ErrorPayload {
    std::string code;
    std::string message;
    static ErrorPayload from_json(const ordered_json& payload);
};

struct SidecarError {
    enum class Kind { NotRunning, SpawnFailed, SendFailed, Remote, ChannelClosed, Timeout };
    Kind kind = Kind::NotRunning;
    std::string text;              // SpawnFailed / SendFailed detail; Timeout: message type
    std::string code;              // Remote
    std::string message;           // Remote
    std::uint64_t elapsed_ms = 0;  // Timeout

    static SidecarError not_running() { return {Kind::NotRunning}; }
    static SidecarError spawn_failed(std::string t) { return {Kind::SpawnFailed, std::move(t)}; }
    static SidecarError send_failed(std::string t) { return {Kind::SendFailed, std::move(t)}; }
    static SidecarError remote(std::string c, std::string m) {
        return {Kind::Remote, {}, std::move(c), std::move(m)};
    }
    static SidecarError channel_closed() { return {Kind::ChannelClosed}; }
    static SidecarError timeout(std::string type, std::uint64_t ms) {
        return {Kind::Timeout, std::move(type), {}, {}, ms};
    }
    bool operator==(const SidecarError&) const = default;
};

// The display text ("Sidecar not running", "Sidecar returned error: [CODE] message", ...).
std::string format_sidecar_error(const SidecarError& error);
// The same text as a JSON string: the error value of commands that pass engine failures on.
json sidecar_error_to_string(const SidecarError& error);

// A fresh version-4 UUID, lower-case and hyphenated.
std::string new_request_id();

// The request line: compact JSON with keys id, type and (only when given) payload, plus "\n".
// Fails with the serialiser's message (text that is not UTF-8).
std::expected<std::string, std::string> build_request_line(
    std::string_view id, std::string_view type, const std::optional<ordered_json>& payload);

// "sidecar:" + type with every "." turned into "_".
std::string sidecar_event_name(std::string_view type);

}  // namespace nuvak
