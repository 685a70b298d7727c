// Reading a message a page sends to the native side: {"t": kind, "cmd": name, "args": {...},
// "id": ...}. A message whose text the strict reader refuses (a duplicate key, a lone surrogate)
// is still routed by its envelope: the call reaches the dispatcher with an unparsable body, so an
// unknown name still answers "not found" and a command refuses the call as a whole, one without
// arguments too.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/dispatcher.hpp"
#include "util/json.hpp"

namespace nuvak::shell {

struct PageMessage {
    std::string kind;  // "t"; empty when absent
    std::string cmd;
    ordered_json id;  // null when absent or unreadable
    // The arguments ({} when absent) in the page's order, or the strict reader's text for the
    // whole message.
    std::variant<ordered_json, Call::Unparsable> args = ordered_json::object();
};

// The error is the detail of a bad-request answer: the strict reader's text when not even
// the envelope can be read, "no command name" when there is no text "cmd", and "the arguments
// are not an object" for arguments of another kind.
// The bridge script's own layout of a message is read on a shorter way with the same outcome.
std::expected<PageMessage, std::string> read_page_message(std::string_view text);

// The same reading without the shorter way, for a message in any layout.
std::expected<PageMessage, std::string> read_any_page_message(std::string_view text);

// The id of a message, also of one read_page_message refused: its one "id" member where the
// envelope shows it, else null. A refusal still reaches the call that a page made over the socket.
ordered_json page_message_id(std::string_view text);

// The page's answer to a call: {"ok":true,"value":V} or {"error":V,"ok":false}, with V the
// value's JSON text as given.
std::string page_answer(bool ok, std::string_view value_text);

}  // namespace nuvak::shell
