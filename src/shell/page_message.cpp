#include "shell/page_message.hpp"

#include <map>
#include <optional>

namespace nuvak::shell {

namespace {

constexpr std::string_view kNoCommand = "no command name";
constexpr std::string_view kArgsNotObject = "the arguments are not an object";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view t, std::size_t i) {
    while (i < t.size() && is_space(t[i])) ++i;
    return i;
}

// The end of the string whose opening quote is at `i` (one past its closing quote), or npos.
std::size_t skip_string(std::string_view t, std::size_t i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\')
            ++i;
        else if (t[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// The end of the value that begins at `i`, by its shape alone: strings to their closing quote,
// arrays and objects to their matching bracket, anything else to the next delimiter. What the
// value holds is judged later by the strict reader, never here.
std::size_t skip_value(std::string_view t, std::size_t i) {
    if (i >= t.size()) return std::string_view::npos;
    if (t[i] == '"') return skip_string(t, i);
    if (t[i] != '{' && t[i] != '[') {
        while (i < t.size() && !is_space(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
        return i;
    }
    std::size_t depth = 0;
    while (i < t.size()) {
        char c = t[i];
        if (c == '"') {
            i = skip_string(t, i);
            if (i == std::string_view::npos) return i;
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
    }
    return std::string_view::npos;
}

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
        std::size_t key_end = skip_string(t, i);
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
