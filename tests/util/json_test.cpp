/*
 * Checks the strict JSON readers and the helpers built on them. parse_strict and
 * parse_strict_ordered must accept and refuse the same texts in the same words. They refuse
 * duplicate keys at any depth, trailing text, NUL, a byte order mark, bad UTF-8 or surrogates,
 * overflowing numbers and nesting past the depth limit, and the ordered reader also keeps member
 * order. The typed readers and ObjectReader turn type and range mismatches into fixed texts,
 * keeping the first failure, and dump_safe writes text that parses again even from invalid UTF-8.
 */
#include "util/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace nuvak::util {
namespace {

TEST(ParseStrict, AcceptsAndRefuses) {
    struct Case {
        std::string text;
        // A "*" means any refusal whose text begins with "parse error"; any other non-empty value
        // is the exact text.
        std::string error;  // empty: accepted
    };
    // Duplicate keys are refused at the top level, in a nested object, or inside an array element,
    // while the same key in separate objects, as "a" in the first case, is fine.
    std::vector<Case> cases = {
        {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", ""},
        {R"("şİ😀")", ""},
        {R"("\ud83d\ude00")", ""},
        {" [1, 2.5, -3, true, null] ", ""},
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"x":{"k":1,"k":1}})", "duplicate field `k`"},
        {R"([{"a":1},{"b":{"c":1,"c":2}}])", "duplicate field `c`"},
        {R"({"a":1} x)", "*"},
        {"", "*"},
        {"{\"a\":\"\xFF\"}", "*"},
        {R"("\ud83d")", "*"},
        {R"({"a":1 /* note */})", "*"},
        {"[1,]", "*"},
    };
    for (const auto& c : cases) {
        auto v = parse_strict(c.text);
        // The reader that keeps member order accepts and refuses the same texts, in the same words.
        auto o = parse_strict_ordered(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(v) << c.text << ": " << v.error();
            ASSERT_TRUE(o) << c.text << ": " << o.error();
            // Converted to the unordered type, the ordered result equals the plain one, so both
            // readers build the same values.
            EXPECT_EQ(json(*o), *v) << c.text;
        } else {
            ASSERT_FALSE(v) << c.text;
            ASSERT_FALSE(o) << c.text;
            // The two readers must agree word for word before the text itself is checked.
            EXPECT_EQ(o.error(), v.error()) << c.text;
            if (c.error == "*") {
                EXPECT_TRUE(v.error().starts_with("parse error")) << v.error();
            } else {
                EXPECT_EQ(v.error(), c.error) << c.text;
            }
        }
    }
    // The reader's own prefix ("[json.exception…] ") is not part of the text.
    EXPECT_EQ(parse_strict("[1,]").error().find("json.exception"), std::string::npos);
}

// The exact texts callers show and log, for the inputs at the edges of the reader.
TEST(ParseStrict, RefusalTextsStayExact) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"x":{"k":1,"k":1}})", "duplicate field `k`"},
        {R"({"k":1,"k":[1]})", "duplicate field `k`"},
        {R"({"":1,"":2})", "duplicate field ``"},
        {"\xEF\xBB\xBF{}", "byte order mark at the start of the text"},
        {"\"\xC3\"",
         "parse error at line 1, column 3: syntax error while parsing value - invalid string: "
         "ill-formed UTF-8 byte; last read: '\"\xC3\"'"},
        {R"("\ud83d")",
         "parse error at line 1, column 8: syntax error while parsing value - invalid string: "
         "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud83d\"'"},
        {R"("\ude00x")",
         "parse error at line 1, column 7: syntax error while parsing value - invalid string: "
         "surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: '\"\\ude00'"},
        {R"({"a":1} x)",
         "parse error at line 1, column 9: syntax error while parsing value - invalid literal; "
         "last read: '1} x'; expected end of input"},
        {R"({"a":1}{})",
         "parse error at line 1, column 8: syntax error while parsing value - unexpected '{'; "
         "expected end of input"},
        {"1 2",
         "parse error at line 1, column 3: syntax error while parsing value - unexpected number "
         "literal; expected end of input"},
        {"",
         "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
         "input; expected '[', '{', or a literal"},
        {"1e999", "number overflow parsing '1e999'"},
        {"-1e400", "number overflow parsing '-1e400'"},
        {"{\"a\":1,}",
         "parse error at line 1, column 8: syntax error while parsing object key - unexpected "
         "'}'; expected string literal"},
        // A NUL ends the text for the underlying parser; here it is trailing text like any other.
        {"{\"a\":1}\0{\"evil\":2}"s,
         "parse error at line 1, column 8: syntax error while parsing value - unexpected NUL "
         "byte; expected end of input"},
        {"123\0"s,
         "parse error at line 1, column 4: syntax error while parsing value - unexpected NUL "
         "byte; expected end of input"},
        {"[1,\n2] \n \0"s,
         "parse error at line 3, column 2: syntax error while parsing value - unexpected NUL "
         "byte; expected end of input"},
        {"\"a\0b\""s,
         "parse error at line 1, column 3: syntax error while parsing value - invalid string: "
         "control character U+0000 (NUL) must be escaped to \\u0000; last read: '\"a<U+0000>'"},
    };
    for (const auto& c : cases) {
        auto v = parse_strict(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error(), c.error) << c.text;
        auto o = parse_strict_ordered(c.text);
        ASSERT_FALSE(o) << c.text;
        EXPECT_EQ(o.error(), c.error) << c.text;
    }
    // A large unsigned number beyond u64 is read as a float, as before.
    EXPECT_TRUE(parse_strict("18446744073709551616")->is_number_float());
}

TEST(ParseStrict, RefusesNestingBeyondTheLimit) {
    // Builds depth opening characters followed by as many closing ones, so a depth of 2 gives
    // "[[]]".
    auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    EXPECT_TRUE(parse_strict(nested(kMaxJsonDepth, '[', ']')));
    std::string objects;
    // These are kMaxJsonDepth objects, each opened with {"a": and closed after the innermost value
    // 1, so the nesting sits exactly at the limit.
    for (std::size_t i = 0; i < kMaxJsonDepth; ++i) objects += R"({"a":)";
    objects += "1" + std::string(kMaxJsonDepth, '}');
    EXPECT_TRUE(parse_strict(objects));

    // The refusal names 256 levels: kMaxJsonDepth levels pass and one more is refused.
    const std::string too_deep = "nesting deeper than 256 levels";
    EXPECT_EQ(parse_strict(nested(kMaxJsonDepth + 1, '[', ']')).error(), too_deep);
    // Wrapping the accepted objects in one more object puts them one level past the limit.
    EXPECT_EQ(parse_strict(R"({"a":)" + objects + "}").error(), too_deep);
    // The hostile line: 100,000 levels, refused without building anything that deep.
    EXPECT_EQ(parse_strict(nested(100'000, '[', ']')).error(), too_deep);
    // Even never-closed brackets get the depth text rather than an end-of-input error, so the
    // depth is refused before the reader reaches the end.
    EXPECT_EQ(parse_strict(std::string(100'000, '[')).error(), too_deep);

    // The same limit for the reader that keeps member order.
    auto ordered_objects = parse_strict_ordered(objects);
    ASSERT_TRUE(ordered_objects);
    // The ordered reader builds the same deep value as the plain one.
    EXPECT_EQ(json(*ordered_objects), *parse_strict(objects));
    EXPECT_TRUE(parse_strict_ordered(nested(kMaxJsonDepth, '[', ']')));
    EXPECT_EQ(parse_strict_ordered(nested(kMaxJsonDepth + 1, '[', ']')).error(), too_deep);
    EXPECT_EQ(parse_strict_ordered(R"({"a":)" + objects + "}").error(), too_deep);
    EXPECT_EQ(parse_strict_ordered(std::string(100'000, '[')).error(), too_deep);
}

TEST(ParseStrictOrdered, KeepsMembersInTheOrderOfTheText) {
    // Lists keys in the object's own iteration order, which the test expects to match the text.
    auto keys = [](const ordered_json& object) {
        std::vector<std::string> out;
        for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
        return out;
    };
    auto v =
        parse_strict_ordered(R"({"z":1,"a":{"y":[{"q":1,"b":2}],"c":null},"m":"ş","b":[3,2,1]})");
    ASSERT_TRUE(v);
    EXPECT_EQ(keys(*v), (std::vector<std::string>{"z", "a", "m", "b"}));
    EXPECT_EQ(keys((*v)["a"]), (std::vector<std::string>{"y", "c"}));
    EXPECT_EQ(keys((*v)["a"]["y"][0]), (std::vector<std::string>{"q", "b"}));
    // Written back, the text comes out as it went in.
    EXPECT_EQ(dump_safe(*v), R"({"z":1,"a":{"y":[{"q":1,"b":2}],"c":null},"m":"ş","b":[3,2,1]})");
    // A non-negative integer without a fraction is held as unsigned.
    EXPECT_TRUE((*v)["z"].is_number_unsigned());
}

TEST(ParseStrictOrdered, FindsRepeatedKeysInObjectsOfEverySize) {
    // Small objects are checked by a scan, large ones through a set: a repeat is found at the
    // start, in the middle and at the end of each, and in a sibling object that reuses the room
    // of one already finished.
    auto object = [](std::size_t n, std::optional<std::size_t> repeat_of) {
        std::string text = "{";
        for (std::size_t i = 0; i < n; ++i) text += fmt::format("\"k{}\":{},", n - i, i);
        if (repeat_of) text += fmt::format("\"k{}\":0,", *repeat_of);
        text.back() = '}';
        return text;
    };
    // The sizes run from one member to 50,000, with three neighbours in the teens, so both the
    // scan and the set paths are exercised.
    for (std::size_t n : {1u, 2u, 15u, 16u, 17u, 50'000u}) {
        auto plain = parse_strict_ordered(object(n, std::nullopt));
        ASSERT_TRUE(plain) << n << ": " << plain.error();
        EXPECT_EQ(plain->size(), n);
        // The first member is k<n>, so the text order is kept; sorted order would put k1 first for
        // n of 2 or more.
        EXPECT_EQ(plain->begin().key(), fmt::format("k{}", n));
        // k<n> is written first and k1 last, so repeating n, the middle and 1 duplicates the
        // first, a middle and the last member. For n = 1 all three are k1.
        for (std::size_t repeated : {std::size_t{1}, (n + 1) / 2, n}) {
            auto twice = parse_strict_ordered(object(n, repeated));
            ASSERT_FALSE(twice) << n << " " << repeated;
            EXPECT_EQ(twice.error(), fmt::format("duplicate field `k{}`", repeated));
        }
        // Two identical objects side by side must not be taken for repeats of each other.
        auto siblings = parse_strict_ordered("[" + object(n, std::nullopt) + "," +
                                             object(n, std::nullopt) + "]");
        ASSERT_TRUE(siblings) << n;
        EXPECT_EQ((*siblings)[1].size(), n);
    }
}

TEST(ParseStrict, KeepsIntegersApartFromFloats) {
    // 5.0 and 1e3 have whole values but stay floats because of how they are written; -5 is signed,
    // and the u64 maximum still fits as unsigned.
    auto v = parse_strict(R"([5, 5.0, -5, 18446744073709551615, 1e3])");
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)[0].is_number_unsigned());
    EXPECT_TRUE((*v)[1].is_number_float());
    EXPECT_TRUE((*v)[2].is_number_integer());
    EXPECT_EQ((*v)[3].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE((*v)[4].is_number_float());
}

TEST(JsonReaders, TypesAndRanges) {
    struct Case {
        json in;
        std::string u32, u64, i64, str, boolean;  // "ok" or the error text
    };
    const std::string ok = "ok";
    // Out-of-range integers give "invalid value" and any other kind gives "invalid type". Floats
    // are refused by the integer readers even when whole, as 5.0 is; 4294967295 is the largest u32
    // and 4294967296 one past it.
    std::vector<Case> cases = {
        {5, ok, ok, ok, "invalid type: integer `5`, expected a string",
         "invalid type: integer `5`, expected a boolean"},
        {-1, "invalid value: integer `-1`, expected u32",
         "invalid value: integer `-1`, expected u64", ok,
         "invalid type: integer `-1`, expected a string",
         "invalid type: integer `-1`, expected a boolean"},
        {4294967295u, ok, ok, ok, "invalid type: integer `4294967295`, expected a string",
         "invalid type: integer `4294967295`, expected a boolean"},
        {4294967296u, "invalid value: integer `4294967296`, expected u32", ok, ok,
         "invalid type: integer `4294967296`, expected a string",
         "invalid type: integer `4294967296`, expected a boolean"},
        {std::numeric_limits<std::uint64_t>::max(),
         "invalid value: integer `18446744073709551615`, expected u32", ok,
         "invalid value: integer `18446744073709551615`, expected i64",
         "invalid type: integer `18446744073709551615`, expected a string",
         "invalid type: integer `18446744073709551615`, expected a boolean"},
        {std::numeric_limits<std::int64_t>::min(),
         "invalid value: integer `-9223372036854775808`, expected u32",
         "invalid value: integer `-9223372036854775808`, expected u64", ok,
         "invalid type: integer `-9223372036854775808`, expected a string",
         "invalid type: integer `-9223372036854775808`, expected a boolean"},
        {5.0, "invalid type: floating point `5.0`, expected u32",
         "invalid type: floating point `5.0`, expected u64",
         "invalid type: floating point `5.0`, expected i64",
         "invalid type: floating point `5.0`, expected a string",
         "invalid type: floating point `5.0`, expected a boolean"},
        {2.5, "invalid type: floating point `2.5`, expected u32",
         "invalid type: floating point `2.5`, expected u64",
         "invalid type: floating point `2.5`, expected i64",
         "invalid type: floating point `2.5`, expected a string",
         "invalid type: floating point `2.5`, expected a boolean"},
        {"5", "invalid type: string \"5\", expected u32",
         "invalid type: string \"5\", expected u64", "invalid type: string \"5\", expected i64", ok,
         "invalid type: string \"5\", expected a boolean"},
        {true, "invalid type: boolean `true`, expected u32",
         "invalid type: boolean `true`, expected u64", "invalid type: boolean `true`, expected i64",
         "invalid type: boolean `true`, expected a string", ok},
        {nullptr, "invalid type: null, expected u32", "invalid type: null, expected u64",
         "invalid type: null, expected i64", "invalid type: null, expected a string",
         "invalid type: null, expected a boolean"},
        {json::array(), "invalid type: sequence, expected u32",
         "invalid type: sequence, expected u64", "invalid type: sequence, expected i64",
         "invalid type: sequence, expected a string", "invalid type: sequence, expected a boolean"},
        {json::object(), "invalid type: map, expected u32", "invalid type: map, expected u64",
         "invalid type: map, expected i64", "invalid type: map, expected a string",
         "invalid type: map, expected a boolean"},
    };
    // Maps a result to "ok" or its error text so one comparison covers both outcomes.
    auto text = [](const auto& r) { return r ? std::string("ok") : r.error(); };
    for (const auto& c : cases) {
        EXPECT_EQ(text(read_u32(c.in)), c.u32) << c.in.dump();
        EXPECT_EQ(text(read_u64(c.in)), c.u64) << c.in.dump();
        EXPECT_EQ(text(read_i64(c.in)), c.i64) << c.in.dump();
        EXPECT_EQ(text(read_string(c.in)), c.str) << c.in.dump();
        EXPECT_EQ(text(read_bool(c.in)), c.boolean) << c.in.dump();
    }
    EXPECT_EQ(*read_u32(json(4294967295u)), 4294967295u);
    EXPECT_EQ(*read_i64(json(-7)), -7);
    // read_f64 accepts an integer and returns its value as a double.
    EXPECT_EQ(*read_f64(json(3)), 3.0);
    EXPECT_EQ(read_f64(json("x")).error(), "invalid type: string \"x\", expected f64");
}

TEST(JsonReaders, StringList) {
    EXPECT_EQ(*read_string_list(json::array({"a", "b"})), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(read_string_list(json::array())->empty());
    // A wrong element is reported in the element reader's own words; a non-array gets "expected a
    // sequence", and an empty array gives an empty list.
    EXPECT_EQ(read_string_list(json::array({"a", 1})).error(),
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(read_string_list(json("a")).error(),
              "invalid type: string \"a\", expected a sequence");
}

// Shows the ObjectReader pattern: fields are read in turn, unknown names are refused after the
// reads, and ok() is checked once at the end. The error it then reports is the first failure met,
// and a non-object is refused using the name given to the reader.
struct Sample {
    std::string id;
    std::uint32_t count = 0;
    std::optional<std::string> note;

    static std::expected<Sample, std::string> from_json(const json& v) {
        ObjectReader r(v, "struct Sample");
        Sample s;
        s.id = r.required<std::string>("id");
        s.count = r.required<std::uint32_t>("count");
        // The cases accept both a missing note and a null one.
        s.note = r.optional<std::string>("note");
        // Called last, after every known field has been read; it is what refuses the "extra" case.
        r.deny_unknown_fields();
        if (!r.ok()) return std::unexpected(r.error());
        return s;
    }
};

TEST(ObjectReader, Records) {
    struct Case {
        json in;
        std::string error;
    };
    // The empty object lacks both fields but reports only id, and the id-5, count-"x" case reports
    // only the id type error, because later failures do not replace the first.
    std::vector<Case> cases = {
        {{{"id", "a"}, {"count", 1}}, ""},
        {{{"id", "a"}, {"count", 1}, {"note", nullptr}}, ""},
        {{{"id", "a"}, {"count", 1}, {"note", "n"}}, ""},
        {{{"count", 1}}, "missing field `id`"},
        {{{"id", "a"}}, "missing field `count`"},
        {json::object(), "missing field `id`"},  // the first failure is kept
        {{{"id", 5}, {"count", "x"}}, "invalid type: integer `5`, expected a string"},
        {{{"id", "a"}, {"count", -1}}, "invalid value: integer `-1`, expected u32"},
        {{{"id", "a"}, {"count", 1}, {"note", 3}}, "invalid type: integer `3`, expected a string"},
        {{{"id", "a"}, {"count", 1}, {"extra", 3}}, "unknown field `extra`"},
        {json::array({"a", 1}), "invalid type: sequence, expected struct Sample"},
        {"s", "invalid type: string \"s\", expected struct Sample"},
    };
    for (const auto& c : cases) {
        auto s = Sample::from_json(c.in);
        if (c.error.empty()) {
            EXPECT_TRUE(s) << c.in.dump() << ": " << s.error();
        } else {
            ASSERT_FALSE(s) << c.in.dump();
            EXPECT_EQ(s.error(), c.error) << c.in.dump();
        }
    }
    // A successful read fills every field with the given values.
    auto s = Sample::from_json({{"id", "a"}, {"count", 7}, {"note", "n"}});
    EXPECT_EQ(s->id, "a");
    EXPECT_EQ(s->count, 7u);
    EXPECT_EQ(s->note, "n");
}

TEST(DumpSafe, InvalidUtf8BecomesReplacementCharacter) {
    struct Case {
        json in;
        std::string out;
    };
    // Bytes that are not valid UTF-8, a stray \xFF or a lone \xC3 lead byte, come out as U+FFFD
    // (bytes EF BF BD) instead of raising an exception.
    std::vector<Case> cases = {
        {"ok ş", "\"ok ş\""},
        {std::string("a\xFF"
                     "b"),
         "\"a\xEF\xBF\xBD"
         "b\""},
        {json{{"k", std::string("\xC3")}}, "{\"k\":\"\xEF\xBF\xBD\"}"},
        {json::array({1, 2.5, nullptr}), "[1,2.5,null]"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_NO_THROW(out = dump_safe(c.in));
        EXPECT_EQ(out, c.out);
        // The written text must pass the strict reader again, invalid input included.
        EXPECT_TRUE(parse_strict(out));
    }
}

}  // namespace
}  // namespace nuvak::util
