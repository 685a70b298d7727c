/*
 * Tests for how a page's message text becomes a call: read_page_message splits it into kind,
 * command name, id and arguments, and the arguments are either an ordered_json kept in the page's
 * order or a Call::Unparsable carrying the strict reader's refusal. Refusals are checked against
 * util::parse_strict on the same text, and the quick reading against read_any_page_message, text
 * by text. Unparsable bodies are then handed, in a Call built by hand, to the dispatcher and the
 * test app to check which member each refusal names. page_message_id and page_answer cover the id
 * of a refused text and the answer's envelope.
 */
#include "shell/page_message.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "support/test_app.hpp"

namespace nuvak::shell {
namespace {

TEST(PageMessage, EnvelopesAndBodies) {
    struct Case {
        std::string name;
        std::string text;
        std::string error;  // empty: read
        std::string kind, cmd;
        ordered_json id;
        bool unparsable;  // the body is the strict reader's refusal
    };
    // Only a missing or non-text command, or arguments that are not an object, refuse the whole
    // message; a duplicate key, a lone surrogate or a repeated key after brackets inside strings
    // still yields kind, command and id, with the body left unparsable.
    const std::vector<Case> cases = {
        {"whole", R"({"t":"invoke","cmd":"open_path","args":{"filePath":"/a"},"id":3})", "",
         "invoke", "open_path", 3, false},
        {"no arguments", R"({"t":"builtin","cmd":"app_version"})", "", "builtin", "app_version",
         nullptr, false},
        {"duplicate argument key",
         R"({"t":"invoke","cmd":"patient_list","args":{"a":1,"a":2},"id":"x"})", "", "invoke",
         "patient_list", "x", true},
        {"lone surrogate", R"( {"t":"invoke", "cmd":"nope", "args":{"s":"\ud800"}} )", "", "invoke",
         "nope", nullptr, true},
        {"brackets inside strings", R"({"cmd":"c","args":{"s":"}]\"{","s":1},"t":"invoke"})", "",
         "invoke", "c", nullptr, true},
        {"no command", R"({"t":"invoke","args":{}})", "no command name", "", "", nullptr, false},
        {"command not text", R"({"t":"invoke","cmd":5})", "no command name", "", "", nullptr,
         false},
        {"not an object", "[1,2]", "no command name", "", "", nullptr, false},
        {"arguments as a text", R"({"t":"invoke","cmd":"run_list","args":"x"})",
         "the arguments are not an object", "", "", nullptr, false},
        {"arguments as a list", R"({"t":"builtin","cmd":"window.list","args":[1]})",
         "the arguments are not an object", "", "", nullptr, false},
    };
    for (const auto& c : cases) {
        auto m = read_page_message(c.text);
        // A refused message has no fields, so only its error text is compared.
        if (!c.error.empty()) {
            ASSERT_FALSE(m) << c.name;
            EXPECT_EQ(m.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(m) << c.name << ": " << m.error();
        EXPECT_EQ(m->kind, c.kind) << c.name;
        EXPECT_EQ(m->cmd, c.cmd) << c.name;
        EXPECT_EQ(m->id, c.id) << c.name;
        EXPECT_EQ(std::holds_alternative<Call::Unparsable>(m->args), c.unparsable) << c.name;
        if (c.unparsable) {
            // The refusal kept is the one parse_strict gives for the whole message text, not for
            // the arguments alone.
            EXPECT_EQ(std::get<Call::Unparsable>(m->args).error, util::parse_strict(c.text).error())
                << c.name;
        }
    }
}

// The arguments reach the dispatcher as the page wrote them: a value passed on to the engine or to
// another window keeps its members' order.
TEST(PageMessage, ArgumentsKeepThePagesOrder) {
    // Members are in no sorted order (msgType before payload, url before alanlar), and there is no
    // whitespace, so a dump equals this text only if the order was kept.
    const std::string args =
        R"({"msgType":"capture.write","payload":{"captureId":"c1","capture":)"
        R"({"url":"http://h/","alanlar":[{"ad":"TC","deger":"x"}],"baslik":"Vizit"}}})";
    auto m = read_page_message(R"({"t":"invoke","cmd":"sidecar_request","args":)" + args +
                               R"(,"id":{"n":2,"k":"a"}})");
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE(std::holds_alternative<ordered_json>(m->args));
    EXPECT_EQ(std::get<ordered_json>(m->args).dump(), args);
    // The id may be any value; a sorted json would dump k before n.
    EXPECT_EQ(m->id.dump(), R"({"n":2,"k":"a"})");
}

// Texts whose envelope cannot be told apart keep the strict reader's refusal.
TEST(PageMessage, UnreadableEnvelopesAreRefusedWithTheReadersText) {
    // In each text the command cannot be told: it is repeated, repeated under an escaped name,
    // followed by more text, a lone surrogate, or the object is never closed.
    for (std::string text : {
             std::string("{oops"),
             std::string(R"({"t":"invoke","cmd":"a","cmd":"b"})"),
             std::string(R"({"t":"invoke","cmd":"a","c\u006dd":"b","args":{}})"),
             std::string(R"({"t":"invoke","cmd":"a"} {})"),
             std::string(R"({"t":"invoke","cmd":"\ud800"})"),
             std::string(R"({"t":"invoke","cmd":"a","args":{"x":1})"),
         }) {
        auto m = read_page_message(text);
        ASSERT_FALSE(m) << text;
        EXPECT_EQ(m.error(), util::parse_strict(text).error()) << text;
    }
}

// What the dispatcher makes of a message the strict reader refuses: an unknown name is not
// found, a command refuses it naming the reader's refusal, one without arguments too.
TEST(PageMessage, UnparsableMessagesTakeTheDispatchersPath) {
    testing::TestApp app;
    struct Case {
        std::string text;
        bool found;
        bool ok;
    };
    for (const auto& c : std::vector<Case>{
             {R"({"t":"invoke","cmd":"no_such","args":{"a":1,"a":2}})", false, false},
             {R"({"t":"invoke","cmd":"patient_list","args":{"a":"\ud800"}})", true, false},
             {R"({"t":"invoke","cmd":"open_path","args":{"filePath":"/a","filePath":"/b"}})", true,
              false},
         }) {
        auto m = read_page_message(c.text);
        ASSERT_TRUE(m) << c.text;
        // The unparsable body travels in the Call as the shell would pass it, so the command meets
        // the reader's refusal instead of arguments.
        Call call;
        call.name = m->cmd;
        call.body = std::get<Call::Unparsable>(m->args);
        // An unknown name is checked on the dispatcher directly: invoke_handler gives nothing, and
        // the not-found text is built from the name alone.
        if (!c.found) {
            Dispatcher d(app, command_registry());
            EXPECT_FALSE(d.invoke_handler(std::move(call))) << c.text;
            EXPECT_EQ(Dispatcher::not_found_text(m->cmd), "Command no_such not found");
            continue;
        }
        auto a = app.invoke(command_registry(), std::move(call));
        EXPECT_EQ(a.ok, c.ok) << c.text << " " << a.value;
        if (!c.ok) {
            // The named argument is the repeated filePath for open_path and the repeated or broken
            // a for the others.
            EXPECT_TRUE(a.value.get<std::string>().starts_with(fmt::format(
                "invalid args `{}` for command `{}`: ", m->cmd == "open_path" ? "filePath" : "a",
                m->cmd)))
                << a.value;
        }
    }
}

// A refusal names the member it is for: the argument at fault, or the member of the call around
// the arguments, never the first argument the command reads when that one is whole.
TEST(PageMessage, ARefusalNamesTheMemberAtFault) {
    testing::TestApp app;
    // 300 nested brackets, deep enough that every case below built on it is refused.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    struct Case {
        std::string name, text, refusal_start;
    };
    // A member outside the arguments is named as a call member, one inside as an argument; in the
    // repeated case x is named although filePath, the argument open_path reads, is whole.
    for (const auto& c : std::vector<Case>{
             {"deep id",
              R"({"t":"invoke","cmd":"open_path","args":{"filePath":"/a"},"id":)" + deep + "}",
              "invalid call member `id` for command `open_path`: "},
             {"deep extra member",
              R"({"t":"invoke","cmd":"open_path","args":{"filePath":"/a"},"x":)" + deep + "}",
              "invalid call member `x` for command `open_path`: "},
             {"repeated kind",
              R"({"t":"invoke","t":"builtin","cmd":"open_path","args":{"filePath":"/a"}})",
              "invalid call member `t` for command `open_path`: "},
             {"deep extra argument",
              R"({"t":"invoke","cmd":"open_path","args":{"filePath":"/a","extra":)" + deep + "}}",
              "invalid args `extra` for command `open_path`: "},
             {"deep argument",
              R"({"t":"invoke","cmd":"open_path","args":{"filePath":)" + deep + "}}",
              "invalid args `filePath` for command `open_path`: "},
             {"repeated argument",
              R"({"t":"invoke","cmd":"open_path","args":{"x":1,"filePath":"/a","x":2}})",
              "invalid args `x` for command `open_path`: "},
         }) {
        auto m = read_page_message(c.text);
        ASSERT_TRUE(m) << c.name << ": " << m.error();
        ASSERT_TRUE(std::holds_alternative<Call::Unparsable>(m->args)) << c.name;
        Call call;
        call.name = m->cmd;
        call.body = std::get<Call::Unparsable>(m->args);
        auto a = app.invoke(command_registry(), std::move(call));
        EXPECT_FALSE(a.ok) << c.name;
        EXPECT_TRUE(a.value.get<std::string>().starts_with(c.refusal_start))
            << c.name << ": " << a.value;
    }
    // Through the dispatcher's own text reading the arguments' member is found the same way.
    auto a = app.invoke(
        command_registry(),
        Call::from_text("open_path", R"({"filePath":"/a","more":)" + deep + "}", "main", {}));
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(
        a.value.get<std::string>().starts_with("invalid args `more` for command `open_path`: "))
        << a.value;
}

// A refused message still shows its id where its envelope does: the socket's answer reaches the
// call that waits for it.
TEST(PageMessage, TheIdOfARefusedMessage) {
    // The id is found when the envelope holds one: a repeated id gives null, and so does a text
    // cut off after the id, which cannot be read at all.
    const std::vector<std::pair<std::string, ordered_json>> cases = {
        {R"({"id":7,"t":"invoke","cmd":"a","cmd":"b"})", 7},
        {R"({"id":"k","t":"invoke","cmd":"a","args":"x"})", "k"},
        {R"({"id":8,"t":"invoke","c\u006dd":"a","cmd":"b"})", 8},
        {R"({"id":1,"id":2,"t":"invoke","cmd":"a","cmd":"b"})", nullptr},
        {R"({"id":3,"t":"invoke","cmd":)", nullptr},
    };
    for (const auto& [text, id] : cases) {
        EXPECT_FALSE(read_page_message(text)) << text;
        EXPECT_EQ(page_message_id(text), id) << text;
    }
}

// The bridge script's own layout is read on a shorter way: every text in that layout, or nearly,
// reads exactly as the general reading reads it, refusals and their texts included.
TEST(PageMessage, TheBridgesLayoutReadsAsAnyOther) {
    const std::string deep = std::string(260, '[') + std::string(260, ']');
    const std::string open = R"({"id":12,"t":"invoke","cmd":"open_path","args":)";
    // The texts cover ids past the 64-bit ranges, with a leading zero, negative, fractional or
    // missing; escaped, quoted and tab-holding names; a byte that is not UTF-8; a NUL kept by the
    // length-9 constructor; depths on both sides of 255; arguments that are not objects; trailing
    // members, spaces or text; members in another order; and no arguments.
    const std::vector<std::string> texts = {
        R"({"id":1,"t":"invoke","cmd":"bench_noop","args":{}})",
        R"({"id":0,"t":"builtin","cmd":"window.list","args":{}})",
        R"({"id":999999999999999999,"t":"invoke","cmd":"a","args":{}})",
        R"({"id":9999999999999999999,"t":"invoke","cmd":"a","args":{}})",
        R"({"id":18446744073709551616,"t":"invoke","cmd":"a","args":{}})",
        R"({"id":01,"t":"invoke","cmd":"a","args":{}})",
        R"({"id":-3,"t":"invoke","cmd":"a","args":{}})",
        R"({"id":1.5,"t":"invoke","cmd":"a","args":{}})",
        R"({"id":,"t":"invoke","cmd":"a","args":{}})",
        R"({"id":2,"t":"","cmd":"","args":{}})",
        R"({"id":2,"t":"invoke","cmd":"ç","args":{}})",
        R"({"id":2,"t":"invoke","cmd":"a\u0062","args":{}})",
        R"({"id":2,"t":"in\"voke","cmd":"a","args":{}})",
        "{\"id\":2,\"t\":\"invoke\",\"cmd\":\"a\tb\",\"args\":{}}",
        open + R"({"filePath":"/a","n":[1,{"b":null}]}})",
        open + R"({"z":1,"a":2}})",
        open + R"({"filePath":"/a","filePath":"/b"}})",
        open + R"({"s":"\ud800"}})",
        open + R"({"s":"}"}})",
        open + "{\"s\":\"\xff\"}}",
        open + std::string("{\"s\":1}\0}", 9),
        open + R"({"deep":)" + deep + "}}",
        open + R"({"deep":)" + std::string(254, '[') + std::string(254, ']') + "}}",
        open + R"({"deep":)" + std::string(255, '[') + std::string(255, ']') + "}}",
        open + R"("x"})",
        open + R"([1]})",
        open + R"({}})",
        open + R"({},"id":3})",
        open + R"({},"x":1})",
        open + R"({} })",
        open + R"({}} )",
        open + R"({})",
        open + "{",
        R"({"id":3,"t":"invoke","cmd":"a","args":{},"args":{}})",
        R"({"id":3,"t":"invoke","cmd":"a"})",
        R"({"id":3,"cmd":"a","t":"invoke","args":{}})",
        R"( {"id":3,"t":"invoke","cmd":"a","args":{}})",
    };
    for (const auto& text : texts) {
        auto quick = read_page_message(text);
        auto general = read_any_page_message(text);
        // Both readings must accept or refuse alike, and a refusal must carry the same text.
        ASSERT_EQ(quick.has_value(), general.has_value()) << text;
        if (!quick) {
            EXPECT_EQ(quick.error(), general.error()) << text;
            continue;
        }
        EXPECT_EQ(quick->kind, general->kind) << text;
        EXPECT_EQ(quick->cmd, general->cmd) << text;
        EXPECT_EQ(quick->id, general->id) << text;
        // Equality alone would let an unsigned and a signed or float id of the same value pass, so
        // the stored type is compared too.
        EXPECT_EQ(quick->id.type(), general->id.type()) << text;
        ASSERT_EQ(quick->args.index(), general->args.index()) << text;
        if (const auto* args = std::get_if<ordered_json>(&quick->args)) {
            // Dumps compare the exact text, member order included.
            EXPECT_EQ(args->dump(), std::get<ordered_json>(general->args).dump()) << text;
        } else {
            const auto& q = std::get<Call::Unparsable>(quick->args);
            const auto& g = std::get<Call::Unparsable>(general->args);
            EXPECT_EQ(q.error, g.error) << text;
            // The member at fault and whether it lies outside the arguments must match, so a
            // refusal names the same member however the text was read.
            EXPECT_EQ(q.member, g.member) << text;
            EXPECT_EQ(q.outside_args, g.outside_args) << text;
        }
    }
}

// The answer text is the one a sorted object {ok, value|error} writes, built around the value's
// text without reading it again.
TEST(PageMessage, AnswerText) {
    // The values hold nothing, a text with non-ASCII letters and quotes, and an object with
    // unsorted keys; json sorts keys, so the envelope dumps as {"ok":true,"value":…} or
    // {"error":…,"ok":false}, and the object as {"a":[1,2],"b":1}.
    for (const json& value : {json(nullptr), json("Çağrı \"x\""), json{{"b", 1}, {"a", {1, 2}}}}) {
        for (bool ok : {true, false}) {
            const json envelope = {{"ok", ok}, {ok ? "value" : "error", value}};
            // page_answer is given the value already written as text, and its result must match
            // the sorted envelope byte for byte.
            EXPECT_EQ(page_answer(ok, value.dump()), envelope.dump()) << value << ok;
        }
    }
}

}  // namespace
}  // namespace nuvak::shell
