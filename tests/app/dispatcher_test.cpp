/*
 * Tests the dispatcher against a small registry of three commands: a sync one that echoes a text
 * argument, an async coroutine that reads a required u32 and an optional u64, and a sync one that
 * throws. Each call goes through TestApp::call, which reports ok and a JSON value, and every
 * rejection is checked as its exact message text.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace nuvak {
namespace {

// The three commands cover the typed-argument paths the cases need: a required text, a required
// u32 next to an optional u64, and a handler that throws instead of returning.
CommandRegistry sample_registry() {
    CommandRegistry r;
    r.add_sync("echo_text", {{"filePath", "text"}},
               [](CommandContext&, Args& a) { return CommandResult(a.get<std::string>("filePath")); });
    r.add_async("echo_async", {{"birimId", "u32"}, {"intervalSecs", "u64?"}},
                [](CommandContext, Args a) -> Task<CommandResult> {
                    json out = {{"birimId", a.get<std::uint32_t>("birimId")}};
                    // A null intervalSecs reads as an empty optional, so the key is left out of
                    // the result, which is why the second echo_async case expects only birimId.
                    if (auto i = a.get<std::optional<std::uint64_t>>("intervalSecs")) out["interval"] = *i;
                    co_return out;
                });
    r.add_sync("throws", {}, [](CommandContext&, Args&) -> CommandResult {
        throw std::runtime_error("boom");
    });
    return r;
}

TEST(Dispatcher, ArgumentsAndRejections) {
    auto reg = sample_registry();
    testing::TestApp app;
    struct Case {
        std::string name;
        json body;
        bool ok;
        json value;
    };
    // The u32 cases separate two kinds of rejection: 1529.0 is an invalid type even though its
    // value is whole, while -1 and 4294967296 (2^32, one past the u32 maximum) are invalid values.
    // A thrown exception comes back as a failed result prefixed with "internal error:" rather than
    // escaping the call.
    std::vector<Case> cases = {
        {"echo_text", {{"filePath", "/a"}}, true, "/a"},
        {"echo_text", json::object(), false,
         "invalid args `filePath` for command `echo_text`: command echo_text missing required key filePath"},
        {"echo_text", {{"filePath", nullptr}}, false,
         "invalid args `filePath` for command `echo_text`: invalid type: null, expected a string"},
        {"echo_text", {{"filePath", 5}}, false,
         "invalid args `filePath` for command `echo_text`: invalid type: integer `5`, expected a string"},
        {"echo_async", {{"birimId", 1529}}, true, {{"birimId", 1529}}},
        {"echo_async", {{"birimId", 1529}, {"intervalSecs", nullptr}}, true, {{"birimId", 1529}}},
        {"echo_async", {{"birimId", 1529.0}}, false,
         "invalid args `birimId` for command `echo_async`: invalid type: floating point `1529.0`, expected u32"},
        {"echo_async", {{"birimId", -1}}, false,
         "invalid args `birimId` for command `echo_async`: invalid value: integer `-1`, expected u32"},
        {"echo_async", {{"birimId", 4294967296}}, false,
         "invalid args `birimId` for command `echo_async`: invalid value: integer `4294967296`, expected u32"},
        {"throws", json::object(), false, "internal error: boom"},
    };
    for (const auto& c : cases) {
        auto a = app.call(reg, c.name, c.body);
        EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.body.dump();
        EXPECT_EQ(a.value, c.value) << c.name << " " << c.body.dump();
    }
}

TEST(Dispatcher, UnknownNamesAreNotTaken) {
    auto reg = sample_registry();
    testing::TestApp app;
    // Name lookup is exact: a changed case, a trailing space, a prefix or the empty name all miss.
    // The message echoes the name as given, so the empty name yields two spaces between the words.
    for (std::string name : {"Echo_text", "echo_text ", "echo_tex", ""}) {
        auto a = app.call(reg, name);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, "Command " + name + " not found");
    }
}

}  // namespace
}  // namespace nuvak
