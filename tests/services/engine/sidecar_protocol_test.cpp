// Line formats of the engine protocol, without an engine.
#include <gtest/gtest.h>

#include <regex>

#include "core/app_handle.hpp"
#include "services/engine/sidecar.hpp"

namespace nuvak {
namespace {

// Each row pairs a raw line with the type, id and payload that parse must yield. An absent id and
// an explicit null id both read as nullopt, and a missing payload reads as null. Unknown keys such
// as "extra" are dropped, and whitespace around the object is accepted.
TEST(SidecarMessageParse, ReadsRepliesAndEvents) {
    struct Case {
        std::string line;
        std::string type;
        std::optional<std::string> id;
        json payload;
    };
    const std::vector<Case> cases = {
        {R"({"type":"engine.ready"})", "engine.ready", std::nullopt, nullptr},
        {R"({"type":"x","id":null,"payload":{"a":1}})", "x", std::nullopt, {{"a", 1}}},
        {R"({"id":"abc","type":"result","payload":"pong"})", "result", "abc", "pong"},
        {R"({"id":"abc","type":"result","payload":null,"extra":[1,2]})", "result", "abc", nullptr},
        {"  {\"type\":\"t\"}  ", "t", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        auto m = SidecarMessage::parse(c.line);
        // ASSERT ends the row on failure, so the dereferences below never touch an error value.
        // The message carries the parser's own error text.
        ASSERT_TRUE(m) << c.line << ": " << m.error();
        EXPECT_EQ(m->type, c.type) << c.line;
        EXPECT_EQ(m->id, c.id) << c.line;
        // The payload is converted to json so the comparison is by value, whatever the key order.
        EXPECT_EQ(json(m->payload), c.payload) << c.line;
    }
}

// The expected dump keeps "z" before "a" inside configSchema, which a key-sorting json would
// reverse. This pins that the payload keeps the order in which the engine sent its keys.
TEST(SidecarMessageParse, KeepsThePayloadInTheEnginesOrder) {
    auto m = SidecarMessage::parse(
        R"({"type":"automation.list","payload":[{"id":"a","configSchema":{"z":{"label":"Z","type":"t"},"a":{}}}]})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->payload.dump(),
              R"([{"id":"a","configSchema":{"z":{"label":"Z","type":"t"},"a":{}}}])");
}

// Each row gives a line that parse must reject and a fragment its error must contain. An empty
// fragment only demands failure, since find("") matches at position 0. The rows cover invalid
// JSON, a duplicate type key, a missing or non-string type or id, a non-object top level, invalid
// UTF-8, two objects on one line, 100000 levels of nesting and an embedded NUL.
TEST(SidecarMessageParse, RefusesUnreadableLines) {
    struct Case {
        std::string line;
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {"not json", ""},
        {R"({"type":"a","type":"b"})", "duplicate field `type`"},
        {R"({"payload":1})", "missing field `type`"},
        {R"({"type":5})", "invalid type: integer `5`, expected a string"},
        {R"({"type":"result","id":7})", "invalid type: integer `7`, expected a string"},
        {R"(["type","x"])", "invalid type"},
        {"{\"type\":\"t\xff\"}", ""},
        {R"({"type":"t"} {"type":"u"})", ""},
        // hostile lines: no value this deep ever exists, nothing after a NUL is ignored
        {R"({"type":"t","payload":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         "nesting deeper than 256 levels"},
        {std::string("{\"type\":\"t\"}\0{\"type\":\"u\"}", 25), "unexpected NUL byte"},
    };
    for (const auto& c : cases) {
        auto m = SidecarMessage::parse(c.line);
        ASSERT_FALSE(m) << c.line;
        EXPECT_NE(m.error().find(c.error_part), std::string::npos) << c.line << " -> " << m.error();
    }
}

// Lines in the engine's own compact shape are read without a document for the whole line; they,
// and every line that only nearly has that shape, must read exactly as the whole document reads.
TEST(SidecarMessageParse, TheEnginesShapeReadsAsTheWholeLineDoes) {
    // 255 brackets inside the message object make 256 levels, which is the limit. 256 brackets
    // make 257 levels and must be refused, as the checks after the loop confirm.
    const std::string deep255 = std::string(255, '[') + std::string(255, ']');
    const std::string deep256 = std::string(256, '[') + std::string(256, ']');
    // The first group has the engine's compact form: id, then type, then an optional payload, with
    // no spaces. The near misses differ by a space, key order, a duplicate, trailing bytes, an
    // escape, non-ASCII text, a control byte, a BOM, an embedded NUL or truncation. For every
    // line, parse and read_document must agree on success, error text, type, id and payload.
    const std::vector<std::string> lines = {
        // the engine's shape
        R"({"id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","type":"result","payload":{"hasta":"Şükrü Öztürk","yaş":41,"tahliller":[{"ad":"HbA1c","değer":6.1}]}})",
        R"({"id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","type":"ping"})",
        R"({"id":"a","type":"error","payload":{"code":"E1","message":"İşlem başarısız"}})",
        R"({"type":"engine.ready"})",
        R"({"type":"automation.progress","payload":{"step":2,"of":5}})",
        R"({"id":"","type":""})",
        R"({"id":"a","type":"result","payload":null})",
        R"({"id":"a","type":"result","payload":"x\u0000y"})",
        R"({"id":"a b/c:d","type":"x.y-z_1","payload":[]})",
        R"({"id":"a","type":"result","payload": 1 })",
        R"({"type":"t","payload":)" + deep255 + "}",
        // near misses that the whole line decides
        R"({"type":"t","payload":)" + deep256 + "}",
        R"({"id":"a","type":"result","payload":1,"x":2})",
        R"({"id":"a","type":"result","payload":1,"payload":2})",
        R"({"id":"a","type":"result","payload":{"k":1,"k":2}})",
        R"({"id":"a","type":"result","payload":[1,2})",
        R"({"id":"a","type":"result","payload":})",
        R"({"id":"a","type":"result","payload":1)",
        R"({"id":"a","type":"result","payload":1}})",
        R"({"id":"a","type":"result"}})",
        R"({"id":"a","type":"result"} )",
        "{\"id\":\"a\",\"type\":\"result\"}\r",
        R"({"id":"a","type":"result"}x)",
        R"({"id":"a","type":"result")",
        R"({"id":"a","type":"result)",
        R"({"id":"a\"b","type":"r"})",
        R"({"id":"a\u0041","type":"r"})",
        R"({"id":"ş","type":"r"})",
        "{\"id\":\"a\",\"type\":\"t\xff\"}",
        "{\"id\":\"a\x7f\",\"type\":\"t\"}",
        "{\"id\":\"a\tb\",\"type\":\"t\"}",
        R"({"id":5,"type":"r"})",
        R"({"id":null,"type":"r"})",
        R"({"id":"a","type":"r","id":"b"})",
        R"({"id":"a","id":"b","type":"r"})",
        R"({"id":"a","type":5})",
        R"({"id":"a"})",
        R"({"type":"r","id":"a"})",
        R"({ "id":"a","type":"r"})",
        R"({"id" : "a","type":"r"})",
        R"({"id":"a", "type":"r"})",
        R"({"id":"a","type":"r", "payload":1})",
        std::string("{\"type\":\"t\",\"payload\":1\0}", 25),
        std::string("{\"type\":\"t\"}\0", 13),
        "\xEF\xBB\xBF{\"type\":\"t\"}",
        "{\"type\":\"t\",\"payload\":\"\xEF\xBB\xBF\"}",
        "{\"type\":\"t\",\"payload\":\xEF\xBB\xBF"
        "1}",
        "{",
        "}",
        "",
    };
    for (const auto& line : lines) {
        auto quick = SidecarMessage::parse(line);
        auto whole = SidecarMessage::read_document(line);
        // Success must match before anything else is compared. On a mismatch the message prints
        // the error of whichever reader refused: whole's error when quick succeeded, quick's
        // otherwise.
        ASSERT_EQ(quick.has_value(), whole.has_value())
            << line.substr(0, 80) << " -> " << (quick ? whole.error() : quick.error());
        if (!whole) {
            // When the whole document is refused, both error texts must be identical, so a caller
            // sees the same message whichever reader decided the line.
            EXPECT_EQ(quick.error(), whole.error()) << line.substr(0, 80);
            continue;
        }
        EXPECT_EQ(quick->type, whole->type) << line.substr(0, 80);
        EXPECT_EQ(quick->id, whole->id) << line.substr(0, 80);
        // Payloads are compared by dump, so key order and number formatting must match as well as
        // the value.
        EXPECT_EQ(quick->payload.dump(), whole->payload.dump()) << line.substr(0, 80);
    }
    // The depth limit counts the line's own object around the payload.
    EXPECT_TRUE(SidecarMessage::parse(R"({"type":"t","payload":)" + deep255 + "}"));
    auto too_deep = SidecarMessage::parse(R"({"type":"t","payload":)" + deep256 + "}");
    ASSERT_FALSE(too_deep);
    EXPECT_NE(too_deep.error().find("nesting deeper than 256 levels"), std::string::npos);
}

// A payload yields its code and message only when it is an object holding both as strings. Any
// other shape gives the UNKNOWN / Unknown error pair as a whole, never keeping the part that was
// readable. That covers a lone code, a lone message, a numeric code, a plain string and null.
TEST(ErrorPayload, FallsBackAsAPair) {
    struct Case {
        json payload;
        std::string code, message;
    };
    const std::vector<Case> cases = {
        {{{"code", "E1"}, {"message", "bozuk"}}, "E1", "bozuk"},
        {"a plain string", "UNKNOWN", "Unknown error"},
        {{{"code", "E1"}}, "UNKNOWN", "Unknown error"},
        {{{"message", "m"}}, "UNKNOWN", "Unknown error"},
        {{{"code", 5}, {"message", "m"}}, "UNKNOWN", "Unknown error"},
        {nullptr, "UNKNOWN", "Unknown error"},
    };
    for (const auto& c : cases) {
        auto e = ErrorPayload::from_json(c.payload);
        EXPECT_EQ(e.code, c.code) << c.payload.dump();
        EXPECT_EQ(e.message, c.message) << c.payload.dump();
    }
}

// Each error kind has a fixed display text. The timeout text carries the request type and the
// elapsed milliseconds: ping and 5003 give "type=ping elapsed=5003ms". sidecar_error_to_string
// returns the same text as a JSON string value.
TEST(SidecarError, DisplayTexts) {
    const std::vector<std::pair<SidecarError, std::string>> cases = {
        {SidecarError::not_running(), "Sidecar not running"},
        {SidecarError::spawn_failed("No such file or directory (os error 2)"),
         "Spawn failed: No such file or directory (os error 2)"},
        {SidecarError::send_failed("Broken pipe (os error 32)"),
         "Send failed: Broken pipe (os error 32)"},
        {SidecarError::remote("UNKNOWN", "Unknown error"),
         "Sidecar returned error: [UNKNOWN] Unknown error"},
        {SidecarError::channel_closed(), "Response channel closed"},
        {SidecarError::timeout("ping", 5003),
         "Sidecar request timed out: type=ping elapsed=5003ms"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(format_sidecar_error(error), text);
        EXPECT_EQ(sidecar_error_to_string(error), json(text));
    }
}

// The line always ends in a newline, and the payload key is left out when none is given. An
// explicit null payload is written as "payload":null. A json payload comes out with its keys
// sorted, a before z, while an ordered_json payload keeps its insertion order.
TEST(RequestLine, CompactWithPayloadOnlyWhenGiven) {
    EXPECT_EQ(*build_request_line("i-1", "ping", std::nullopt),
              "{\"id\":\"i-1\",\"type\":\"ping\"}\n");
    EXPECT_EQ(*build_request_line("i-1", "a.b", json{{"z", 1}, {"a", "ş"}}),
              "{\"id\":\"i-1\",\"type\":\"a.b\",\"payload\":{\"a\":\"ş\",\"z\":1}}\n");
    // A payload built in its record's order goes out in that order.
    EXPECT_EQ(*build_request_line("i-1", "a.b", ordered_json{{"z", 1}, {"a", "ş"}}),
              "{\"id\":\"i-1\",\"type\":\"a.b\",\"payload\":{\"z\":1,\"a\":\"ş\"}}\n");
    EXPECT_EQ(*build_request_line("i-1", "a.b", json(nullptr)),
              "{\"id\":\"i-1\",\"type\":\"a.b\",\"payload\":null}\n");
    // A payload string holding the lone byte 0xff is not valid UTF-8, so serialisation fails.
    // build_request_line reports that as an error value, and the test goes on to inspect it.
    auto bad = build_request_line("i-1", "a.b", json("\xff"));
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
}

// The line is what the serialiser writes for the same object, whatever the id and type hold.
TEST(RequestLine, TextsAreWrittenAsTheSerialiserWritesThem) {
    // Ids and types include empty strings, quotes, backslashes, control characters, DEL and
    // non-ASCII text. The line must match ordered_json::dump byte for byte, escaping included.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", "automation.run"},
        {"", ""},
        {"a b/c:d~", "x.y-z_1"},
        {"a\"b", "c\\d"},
        {"a\nb\tc\x01", "\x1f"},
        {"a\x7f", "hasta.ş"},
        {"İşlem", "görüntü"},
    };
    for (const auto& [id, type] : cases) {
        auto line = build_request_line(id, type, std::nullopt);
        ASSERT_TRUE(line) << id << " " << type;
        EXPECT_EQ(*line, ordered_json({{"id", id}, {"type", type}}).dump() + "\n") << id;
        auto with_payload = build_request_line(id, type, ordered_json{{"ad", "Şule"}});
        ASSERT_TRUE(with_payload) << id << " " << type;
        EXPECT_EQ(
            *with_payload,
            ordered_json({{"id", id}, {"type", type}, {"payload", {{"ad", "Şule"}}}}).dump() + "\n")
            << id;
    }
    // Text that is not UTF-8 is refused with the serialiser's message, in any of the three (the
    // bad byte is the second one in each).
    const std::string serialiser_error = [] {
        try {
            (void)json("t\xff").dump();
        } catch (const json::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    }();
    // An empty serialiser_error would mean dump did not throw, which would make the comparison
    // below meaningless, so that is ruled out first.
    ASSERT_FALSE(serialiser_error.empty());
    // The bad byte goes into the id, the type and the payload in turn. Each call must fail with
    // exactly the serialiser's exception text.
    for (auto bad : {build_request_line("i\xff", "t", std::nullopt),
                     build_request_line("i", "t\xff", std::nullopt),
                     build_request_line("i", "t", json("t\xff"))}) {
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), serialiser_error);
    }
}

// The pattern requires lowercase hex, version nibble 4 and a variant nibble of 8, 9, a or b. 200
// inserts leaving 200 set entries shows there was no repeat within the run.
TEST(RequestId, FreshLowercaseVersion4) {
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_request_id();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

// sidecar_event_name prefixes "sidecar:" and turns every dot into an underscore. Slashes, hyphens,
// spaces and non-ASCII letters are left unchanged. is_valid_event_name accepts the slash and
// hyphen forms, but rejects a name with a space and "!" and a name with a non-ASCII letter.
TEST(EventNames, DotsBecomeUnderscoresAndOnlyDeliverableNamesPass) {
    struct Case {
        std::string type, name;
        bool deliverable;
    };
    const std::vector<Case> cases = {
        {"engine.ready", "sidecar:engine_ready", true},
        {"a.b.c", "sidecar:a_b_c", true},
        {"automation.prompt_request", "sidecar:automation_prompt_request", true},
        {"capture/x-y", "sidecar:capture/x-y", true},
        {"bad type!", "sidecar:bad type!", false},
        {"sessiön.status", "sidecar:sessiön_status", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sidecar_event_name(c.type), c.name);
        EXPECT_EQ(is_valid_event_name(sidecar_event_name(c.type)), c.deliverable) << c.type;
    }
}

}  // namespace
}  // namespace nuvak
