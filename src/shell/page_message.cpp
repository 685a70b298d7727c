#include "shell/page_message.hpp"

#include <cstdint>
#include <optional>

#include "util/json.hpp"
#include "util/json_nested.hpp"

namespace nuvak::shell {

namespace {

constexpr std::string_view kNoCommand = "no command name";
constexpr std::string_view kArgsNotObject = "the arguments are not an object";

// The one value of an envelope member, read strictly; none when absent, repeated or unreadable.
std::optional<ordered_json> member(const util::MemberTexts& members, std::string_view key) {
    const util::MemberTexts::value_type* found = nullptr;
    for (const auto& m : members) {
        if (m.first != key) continue;
        if (found) return std::nullopt;
        found = &m;
    }
    if (!found) return std::nullopt;
    auto value = util::parse_strict_ordered(found->second);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// What a message the strict reader refuses is refused for: a member of the call around its
// arguments (its id, a member the shell does not read) or the argument at fault.
Call::Unparsable refusal(std::string error, const util::MemberTexts& members) {
    Call::Unparsable bad{std::move(error)};
    std::string outside = util::refused_member(members);
    if (!outside.empty() && outside != "args") {
        bad.member = std::move(outside);
        bad.outside_args = true;
        return bad;
    }
    for (const auto& [key, value] : members)
        if (key == "args") bad.member = util::refused_member(value);
    return bad;
}

// A text between quotes with nothing to unescape or check: printable ASCII without a quote or a
// backslash. Moves `at` past the closing quote.
std::optional<std::string_view> plain_text(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') return text.substr(start, at++ - start);
        if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
    }
    return std::nullopt;
}

bool take(std::string_view text, std::size_t& at, std::string_view expected) {
    if (text.substr(at, expected.size()) != expected) return false;
    at += expected.size();
    return true;
}

// The bridge script's own message, {"id":N,"t":"...","cmd":"...","args":{...}} as its JSON writer
// lays it out (an unsigned id, plain texts, no spaces), read without the general reader: only the
// arguments go through the strict reader, and `{}` not even that. Anything else, a refused
// argument text included, is left to the general reading, whose answer this one equals wherever
// it gives one.
std::optional<PageMessage> read_bridge_message(std::string_view text) {
    std::size_t at = 0;
    if (!take(text, at, R"({"id":)")) return std::nullopt;
    // At most 18 digits, so the value is exact; no leading zero, as JSON has it.
    const std::size_t digits = at;
    std::uint64_t id = 0;
    while (at < text.size() && at - digits < 18 && text[at] >= '0' && text[at] <= '9')
        id = id * 10 + std::uint64_t(text[at++] - '0');
    if (at == digits || (text[digits] == '0' && at - digits > 1)) return std::nullopt;
    if (!take(text, at, R"(,"t":")")) return std::nullopt;
    auto kind = plain_text(text, at);
    if (!kind || !take(text, at, R"(,"cmd":")")) return std::nullopt;
    auto cmd = plain_text(text, at);
    if (!cmd || !take(text, at, R"(,"args":)")) return std::nullopt;
    // The arguments are the rest but the closing brace: an object, read as the general reader
    // reads it one level down.
    if (text.size() < at + 3 || text[at] != '{' || text.back() != '}') return std::nullopt;
    const std::string_view args = text.substr(at, text.size() - 1 - at);
    PageMessage m;
    m.kind = *kind;
    m.cmd = *cmd;
    m.id = id;
    if (args != "{}") {
        auto value = util::parse_strict_ordered_nested(args, 1);
        if (!value || !value->is_object()) return std::nullopt;
        m.args = std::move(*value);
    }
    return m;
}

}  // namespace

std::expected<PageMessage, std::string> read_page_message(std::string_view text) {
    if (auto m = read_bridge_message(text)) return std::move(*m);
    return read_any_page_message(text);
}

std::expected<PageMessage, std::string> read_any_page_message(std::string_view text) {
    PageMessage m;
    auto message = util::parse_strict_ordered(text);
    if (message) {
        if (!message->is_object()) return std::unexpected(std::string(kNoCommand));
        auto cmd = message->find("cmd");
        if (cmd == message->end() || !cmd->is_string())
            return std::unexpected(std::string(kNoCommand));
        m.cmd = std::move(cmd->get_ref<std::string&>());
        if (auto it = message->find("t"); it != message->end() && it->is_string())
            m.kind = std::move(it->get_ref<std::string&>());
        if (auto it = message->find("id"); it != message->end()) m.id = std::move(*it);
        if (auto it = message->find("args"); it != message->end()) {
            if (!it->is_object()) return std::unexpected(std::string(kArgsNotObject));
            m.args = std::move(*it);
        }
        return m;
    }
    auto members = util::object_members(text);
    if (!members) return std::unexpected(message.error());
    auto cmd = member(*members, "cmd");
    if (!cmd || !cmd->is_string()) return std::unexpected(message.error());
    m.cmd = cmd->get<std::string>();
    if (auto kind = member(*members, "t"); kind && kind->is_string())
        m.kind = kind->get<std::string>();
    if (auto id = member(*members, "id")) m.id = std::move(*id);
    m.args = refusal(message.error(), *members);
    return m;
}

ordered_json page_message_id(std::string_view text) {
    auto members = util::object_members(text);
    if (!members) return nullptr;
    auto id = member(*members, "id");
    return id ? std::move(*id) : ordered_json(nullptr);
}

std::string page_answer(bool ok, std::string_view value_text) {
    // The members in the order a sorted object writes them.
    constexpr std::string_view kOkOpen = R"({"ok":true,"value":)";
    constexpr std::string_view kErrorOpen = R"({"error":)";
    constexpr std::string_view kErrorClose = R"(,"ok":false})";
    std::string out;
    if (ok) {
        out.reserve(kOkOpen.size() + value_text.size() + 1);
        out.append(kOkOpen).append(value_text) += '}';
    } else {
        out.reserve(kErrorOpen.size() + value_text.size() + kErrorClose.size());
        out.append(kErrorOpen).append(value_text).append(kErrorClose);
    }
    return out;
}

}  // namespace nuvak::shell
