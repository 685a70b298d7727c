#include "shell/page_message.hpp"

#include <map>
#include <optional>

#include "util/json_shape.hpp"

namespace nuvak::shell {

namespace {

constexpr std::string_view kNoCommand = "no command name";
constexpr std::string_view kArgsNotObject = "the arguments are not an object";

using json_shape::skip_space;
using json_shape::skip_value;

// The top-level members of an object text, key (read as the strict reader reads it, so that an
// escaped "cmd" is "cmd") to value text. None when the text is not shaped like one object.
std::optional<std::multimap<std::string, std::string_view>> envelope(std::string_view t) {
    std::multimap<std::string, std::string_view> members;
    std::size_t i = skip_space(t, 0);
    if (i >= t.size() || t[i] != '{') return std::nullopt;
    i = skip_space(t, i + 1);
    if (i < t.size() && t[i] == '}')
        return skip_space(t, i + 1) == t.size() ? std::optional(members) : std::nullopt;
    for (;;) {
        if (i >= t.size() || t[i] != '"') return std::nullopt;
        std::size_t key_end = json_shape::skip_text(t, i);
        if (key_end == std::string_view::npos) return std::nullopt;
        auto key = util::parse_strict(t.substr(i, key_end - i));
        if (!key || !key->is_string()) return std::nullopt;
        i = skip_space(t, key_end);
        if (i >= t.size() || t[i] != ':') return std::nullopt;
        i = skip_space(t, i + 1);
        std::size_t value_end = skip_value(t, i);
        if (value_end == std::string_view::npos || value_end == i) return std::nullopt;
        members.emplace(key->get<std::string>(), t.substr(i, value_end - i));
        i = skip_space(t, value_end);
        if (i < t.size() && t[i] == ',') {
            i = skip_space(t, i + 1);
            continue;
        }
        if (i < t.size() && t[i] == '}' && skip_space(t, i + 1) == t.size()) return members;
        return std::nullopt;
    }
}

// The one value of an envelope member, read strictly; none when absent, repeated or unreadable.
std::optional<ordered_json> member(const std::multimap<std::string, std::string_view>& members,
                                   const std::string& key) {
    if (members.count(key) != 1) return std::nullopt;
    auto value = util::parse_strict_ordered(members.find(key)->second);
    if (!value) return std::nullopt;
    return std::move(*value);
}

}  // namespace

std::expected<PageMessage, std::string> read_page_message(std::string_view text) {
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
    auto members = envelope(text);
    if (!members) return std::unexpected(message.error());
    auto cmd = member(*members, "cmd");
    if (!cmd || !cmd->is_string()) return std::unexpected(message.error());
    m.cmd = cmd->get<std::string>();
    if (auto kind = member(*members, "t"); kind && kind->is_string())
        m.kind = kind->get<std::string>();
    if (auto id = member(*members, "id")) m.id = std::move(*id);
    m.args = Call::Unparsable{message.error()};
    return m;
}

ordered_json page_message_id(std::string_view text) {
    auto members = envelope(text);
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
