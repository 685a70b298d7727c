#include "shell/page_message.hpp"

#include <optional>

#include "util/json.hpp"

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
