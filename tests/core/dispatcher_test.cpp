/*
 * Exercises the command dispatcher end to end. It covers how each argument type is read from a
 * call body and the exact text that refuses it, how sync, async and lane-bound bodies run and are
 * answered once, how registration rejects bad keys, record names, reused names and contexts a body
 * reaches beyond what it declared, and how the window table with its rights limits what each
 * window may call, emit or use. Those rights can be tied to the id the window was opened for, the
 * paths its save dialog returned and the doctor signed in at its opening. Small registries (typed
 * echoes, sample, opened) feed a Dispatcher; sync_call sees only answers given before
 * invoke_handler returns, and lane_call waits for answers from any lane.
 */
#include "core/dispatcher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "app/window_policy.hpp"
#include "core/doctor_scope.hpp"
#include "core/state.hpp"
#include "services/engine/sidecar.hpp"
#include "services/storage/storage_paths.hpp"
#include "support/engine_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

// A minimal record argument whose type text is kRecordName. from_json reads a required string id,
// ignores other members, and returns the reader's error text, such as "missing field `id`", when
// that fails.
struct Sample {
    static constexpr std::string_view kRecordName = "Sample";
    std::string id;
    static std::expected<Sample, std::string> from_json(const json& v) {
        util::ObjectReader r(v);
        auto id = r.required<std::string>("id");
        if (!r.ok()) return std::unexpected(r.error());
        return Sample{std::move(id)};
    }
};

// Turns whatever a body received back into JSON, so a test can see the typed value.
json render(const ordered_json& v) {
    return v;
}
json render(const std::string& v) {
    return v;
}
json render(bool v) {
    return v;
}
json render(std::uint32_t v) {
    return v;
}
json render(std::uint64_t v) {
    return v;
}
json render(std::int64_t v) {
    return v;
}
json render(const Sample& v) {
    return {{"id", v.id}};
}
// Elements render one by one, so a list of Sample becomes an array of id objects.
template <class T>
json render(const std::vector<T>& v) {
    json out = json::array();
    for (const auto& e : v) out.push_back(render(e));
    return out;
}
// Wrapping a present value as {"present": ...} and an empty one as "absent" shows whether null or
// a missing key became an empty optional or a present value.
template <class T>
json render(const std::optional<T>& v) {
    return v ? json{{"present", render(*v)}} : json("absent");
}

// Registers t_<type> reading key v as T; the key's C++ type must yield the table's type text.
template <class T>
void add_echo(CommandRegistry& r, const std::string& type) {
    // One key per instantiation, always named v, shared by the registered command and its body.
    static constexpr Arg<T> kV{"v"};
    // Each echo command is named t_ plus the type text and answers its argument rendered back as
    // JSON.
    r.add_sync("t_" + type, {kV},
               [](CommandContext&, Args& a) { return CommandResult(render(a[kV])); });
    // The registry records a type text derived from the C++ type, for example list<text>? for an
    // optional vector of strings; a mismatch here fails the test at registration.
    EXPECT_EQ(r.find("t_" + type)->args.at(0).type, type);
}

// One echo command per argument type, covering base types, optionals, lists and the Sample record.
CommandRegistry typed_registry() {
    CommandRegistry r;
    add_echo<std::string>(r, "text");
    add_echo<std::optional<std::string>>(r, "text?");
    add_echo<ordered_json>(r, "json");
    add_echo<std::optional<ordered_json>>(r, "json?");
    add_echo<bool>(r, "bool");
    add_echo<std::uint32_t>(r, "u32");
    add_echo<std::int64_t>(r, "i64");
    add_echo<std::optional<std::uint64_t>>(r, "u64?");
    add_echo<std::optional<std::int64_t>>(r, "i64?");
    add_echo<std::vector<std::string>>(r, "list<text>");
    add_echo<std::optional<std::vector<std::string>>>(r, "list<text>?");
    add_echo<Sample>(r, "Sample");
    add_echo<std::vector<Sample>>(r, "list<Sample>");
    add_echo<std::optional<Sample>>(r, "Sample?");
    return r;
}

// Builds the dispatcher's rejection text for key v: invalid("u32", "x") gives "invalid args `v`
// for command `t_u32`: x".
std::string invalid(std::string_view type, std::string_view detail) {
    return fmt::format("invalid args `v` for command `t_{}`: {}", type, detail);
}
// The rejection for an absent key, for example "command t_bool missing required key v" inside the
// invalid text for bool.
std::string missing(std::string_view type) {
    return invalid(type, fmt::format("command t_{} missing required key v", type));
}

TEST(Dispatcher, EveryArgumentTypeWithItsMissingNullAndWrongCases) {
    auto reg = typed_registry();
    testing::TestApp app;
    // The case value is compared with this marker string, so a case whose real value was
    // "<missing>" could not be written.
    const json none = "<missing>";  // the member is left out of the argument object
    struct Case {
        std::string type;
        json value;
        bool ok;
        json answer;
    };
    // Points to note: an optional reads a missing key and null alike as absent but still refuses a
    // wrong type; json keeps null as a present value; an integral float such as 1529.0 is an
    // invalid type for u32 while -1 and 4294967296 are invalid values; i64 takes its full range;
    // Sample ignores extra members.
    const std::vector<Case> cases = {
        {"text", "a b", true, "a b"},
        {"text", "", true, ""},
        {"text", none, false, missing("text")},
        {"text", nullptr, false, invalid("text", "invalid type: null, expected a string")},
        {"text", 5, false, invalid("text", "invalid type: integer `5`, expected a string")},
        {"text", json::array(), false,
         invalid("text", "invalid type: sequence, expected a string")},
        {"text?", "x", true, {{"present", "x"}}},
        {"text?", none, true, "absent"},
        {"text?", nullptr, true, "absent"},
        {"text?", true, false, invalid("text?", "invalid type: boolean `true`, expected a string")},
        {"json", {{"a", 1}}, true, {{"a", 1}}},
        {"json", nullptr, true, nullptr},
        {"json", none, false, missing("json")},
        {"json?", 5, true, {{"present", 5}}},
        {"json?", none, true, "absent"},
        {"json?", nullptr, true, "absent"},
        {"bool", false, true, false},
        {"bool", none, false, missing("bool")},
        {"bool", nullptr, false, invalid("bool", "invalid type: null, expected a boolean")},
        {"bool", "true", false,
         invalid("bool", "invalid type: string \"true\", expected a boolean")},
        {"bool", 1, false, invalid("bool", "invalid type: integer `1`, expected a boolean")},
        {"u32", 1529, true, 1529},
        {"u32", 0, true, 0},
        {"u32", 4294967295u, true, 4294967295u},
        {"u32", none, false, missing("u32")},
        {"u32", nullptr, false, invalid("u32", "invalid type: null, expected u32")},
        {"u32", 1529.0, false,
         invalid("u32", "invalid type: floating point `1529.0`, expected u32")},
        {"u32", -1, false, invalid("u32", "invalid value: integer `-1`, expected u32")},
        {"u32", 4294967296, false,
         invalid("u32", "invalid value: integer `4294967296`, expected u32")},
        {"u32", "7", false, invalid("u32", "invalid type: string \"7\", expected u32")},
        {"i64", -9223372036854775807LL - 1, true, -9223372036854775807LL - 1},
        {"i64", 9223372036854775807LL, true, 9223372036854775807LL},
        {"i64", 9223372036854775808ULL, false,
         invalid("i64", "invalid value: integer `9223372036854775808`, expected i64")},
        {"i64", none, false, missing("i64")},
        {"i64", nullptr, false, invalid("i64", "invalid type: null, expected i64")},
        {"i64", 2.5, false, invalid("i64", "invalid type: floating point `2.5`, expected i64")},
        {"u64?", 18446744073709551615ULL, true, {{"present", 18446744073709551615ULL}}},
        {"u64?", none, true, "absent"},
        {"u64?", nullptr, true, "absent"},
        {"u64?", -5, false, invalid("u64?", "invalid value: integer `-5`, expected u64")},
        {"u64?", "5", false, invalid("u64?", "invalid type: string \"5\", expected u64")},
        {"i64?", -5, true, {{"present", -5}}},
        {"i64?", none, true, "absent"},
        {"i64?", nullptr, true, "absent"},
        {"i64?", false, false, invalid("i64?", "invalid type: boolean `false`, expected i64")},
        {"list<text>", {"a", "b"}, true, {"a", "b"}},
        {"list<text>", json::array(), true, json::array()},
        {"list<text>", none, false, missing("list<text>")},
        {"list<text>", nullptr, false,
         invalid("list<text>", "invalid type: null, expected a sequence")},
        {"list<text>",
         {{"a", 1}},
         false,
         invalid("list<text>", "invalid type: map, expected a sequence")},
        {"list<text>",
         {"a", 1},
         false,
         invalid("list<text>", "invalid type: integer `1`, expected a string")},
        {"list<text>?", {"a"}, true, {{"present", {"a"}}}},
        {"list<text>?", none, true, "absent"},
        {"list<text>?", nullptr, true, "absent"},
        {"list<text>?", "a", false,
         invalid("list<text>?", "invalid type: string \"a\", expected a sequence")},
        {"Sample", {{"id", "r1"}, {"extra", 1}}, true, {{"id", "r1"}}},
        {"Sample", none, false, missing("Sample")},
        {"Sample", nullptr, false, invalid("Sample", "invalid type: null, expected a map")},
        {"Sample", json::object(), false, invalid("Sample", "missing field `id`")},
        {"Sample",
         {{"id", 3}},
         false,
         invalid("Sample", "invalid type: integer `3`, expected a string")},
        {"list<Sample>", {{{"id", "a"}}, {{"id", "b"}}}, true, {{{"id", "a"}}, {{"id", "b"}}}},
        {"list<Sample>", none, false, missing("list<Sample>")},
        {"list<Sample>", nullptr, false,
         invalid("list<Sample>", "invalid type: null, expected a sequence")},
        {"list<Sample>", {json::object()}, false, invalid("list<Sample>", "missing field `id`")},
        {"Sample?", {{"id", "s"}}, true, {{"present", {{"id", "s"}}}}},
        {"Sample?", none, true, "absent"},
        {"Sample?", nullptr, true, "absent"},
        {"Sample?", 1, false, invalid("Sample?", "invalid type: integer `1`, expected a map")},
    };
    for (const auto& c : cases) {
        json body = json::object();
        // Only the marker leaves v out of the body; every other value, null included, is sent as
        // written.
        if (c.value != none) body["v"] = c.value;
        // An extra member in each body shows that members no key names are ignored, never refused.
        body["ignored"] = "extra members are not read";
        auto a = app.call(reg, "t_" + c.type, body);
        EXPECT_EQ(a.ok, c.ok) << c.type << " " << body.dump();
        EXPECT_EQ(a.value, c.answer) << c.type << " " << body.dump();
    }
}

// Call::from_text reads the raw call text, so a literal's form decides its type: -0 is an integer,
// and 18446744073709551616, one past the u64 maximum, is refused.
TEST(Dispatcher, IntegerLiteralsAreReadFromTheCallText) {
    // 5.0 and 5e0 are floats in the text even though they equal an integer.
    auto reg = typed_registry();
    testing::TestApp app;
    struct Case {
        std::string text;
        bool ok;
    };
    for (const auto& c : std::vector<Case>{{R"({"v":5})", true},
                                           {R"({"v":5.0})", false},
                                           {R"({"v":5e0})", false},
                                           {R"({"v":-0})", true},
                                           {R"({"v":18446744073709551616})", false}}) {
        auto a = app.invoke(reg, Call::from_text("t_u32", c.text, "main", {}));
        EXPECT_EQ(a.ok, c.ok) << c.text << " → " << a.value;
    }
}

TEST(Dispatcher, JsonArgumentsKeepTheOrderOfTheCallText) {
    // A value the body passes on (an engine payload, a run's settings) goes on as the page wrote
    // it; records, read into their fields, are not affected by the order.
    static constexpr Arg<ordered_json> kValue{"value"};
    // take moves a value out of Args, while a[kRecord] only reads the record's field.
    static constexpr Arg<std::optional<ordered_json>> kMaybe{"maybe"};
    static constexpr Arg<Sample> kRecord{"record"};
    CommandRegistry reg;
    // The answer lists value, maybe and record in that order whatever order the call text had; a
    // null maybe reads as absent and value_or turns it back into null.
    reg.add_sync("pass_on", {kValue, kMaybe, kRecord}, [](CommandContext&, Args& a) {
        return CommandResult(ordered_json{{"value", a.take(kValue)},
                                          {"maybe", a.take(kMaybe).value_or(nullptr)},
                                          {"record", a[kRecord].id}});
    });
    testing::TestApp app;
    struct Case {
        std::string body;
        std::string answer;
    };
    // In the second case record comes first in the call but last in the answer, and the array's
    // objects keep b before a.
    const std::vector<Case> cases = {
        {R"({"value":{"zaman":1,"birimler":["b","a"],"ayrinti":{"son":2,"ilk":1}},)"
         R"("maybe":{"y":1,"x":2},"record":{"zz":0,"id":"r1"}})",
         R"({"value":{"zaman":1,"birimler":["b","a"],"ayrinti":{"son":2,"ilk":1}},)"
         R"("maybe":{"y":1,"x":2},"record":"r1"})"},
        {R"({"record":{"id":"r2"},"value":[{"b":1,"a":2}],"maybe":null})",
         R"({"value":[{"b":1,"a":2}],"maybe":null,"record":"r2"})"},
    };
    for (const auto& c : cases) {
        auto a = app.invoke(reg, Call::from_text("pass_on", c.body, "main", {}));
        ASSERT_TRUE(a.ok) << c.body << " → " << a.value;
        // a.ordered keeps member order, so the dumped text is compared exactly.
        EXPECT_EQ(a.ordered.dump(), c.answer);
    }
}

// Keys shared by the sample and opened registries; a body may read only the keys its command
// registered.
inline constexpr Arg<std::string> kFilePath{"filePath"};
inline constexpr Arg<std::string> kAutomationId{"automationId"};
inline constexpr Arg<std::string> kAccountId{"accountId"};
inline constexpr Arg<std::optional<std::string>> kStorageUserId{"storageUserId"};
inline constexpr Arg<std::string> kUserId{"userId"};

// When given, body_runs counts runs of the open_path and automation_run bodies, so a test can show
// that a refused call never reached its body.
CommandRegistry sample_registry(std::atomic<int>* body_runs = nullptr) {
    CommandRegistry r;
    r.add_sync("open_path", {kFilePath}, [body_runs](CommandContext&, Args& a) {
        if (body_runs) ++*body_runs;
        return CommandResult(a[kFilePath]);
    });
    r.add_sync("patient_list", {},
               [](CommandContext&, Args&) { return CommandResult(json::array({"p1"})); });
    // automation_run is async and takes the state; storageUserId is optional, so a call without it
    // still runs.
    r.add_async(
        "automation_run", {kAutomationId, kAccountId, kStorageUserId},
        [body_runs](CommandContext, Args a) -> Task<CommandResult> {
            if (body_runs) ++*body_runs;
            co_return json(a[kAutomationId]);
        },
        TakesState::yes);
    // A sync body that throws, answered as an internal error (see the throwing-body test below).
    r.add_sync("throws", {},
               [](CommandContext&, Args&) -> CommandResult { throw std::runtime_error("boom"); });
    r.add_async("throws_async", {}, [](CommandContext, Args) -> Task<CommandResult> {
        throw std::logic_error("kaboom");
        // This unreachable co_return makes the lambda a coroutine, so the throw happens inside the
        // task rather than while it is being created.
        co_return nullptr;
    });
    // An error value that is a JSON object rather than text; it reaches the caller unchanged with
    // ok false.
    r.add_sync("cloud_load_tokens", {kUserId}, [](CommandContext&, Args&) -> CommandResult {
        return std::unexpected(json{{"kind", "io"}, {"message", "oturum dosyası G/Ç hatası: x"}});
    });
    // The bytes are not valid UTF-8, in a value and in a key; the answer keeps them as U+FFFD.
    r.add_sync("bad_utf8", {}, [](CommandContext&, Args&) -> CommandResult {
        return json{{"name", std::string("rapor-\xff\xfe.txt")}, {std::string("k\xc3"), "ok"}};
    });
    // The message ends in an incomplete UTF-8 sequence, repaired the same way in the error.
    r.add_async("bad_utf8_error", {}, [](CommandContext, Args) -> Task<CommandResult> {
        co_return command_error("dosya bulunamadı: \xe2\x82");
    });
    // A StateContext body may be registered only with TakesState::yes.
    r.add_sync(
        "state_user", {},
        [](StateContext& ctx, Args&) -> CommandResult { return ctx.state().previous_crash; },
        TakesState::yes);
    return r;
}

TEST(Dispatcher, UnknownNamesAreNotTaken) {
    auto reg = sample_registry();
    testing::TestApp app;
    // Names are matched exactly: case, a trailing space or newline, a prefix and the empty name
    // all miss.
    for (std::string name : {"Open_path", "open_path ", "open_pat", "open_path\n", ""}) {
        Call c;
        c.name = name;
        bool answered = false;
        c.responder = Responder([&](bool, const json&) { answered = true; });
        Dispatcher d(app, reg);
        // invoke_handler returns false for an unknown name and leaves the responder unanswered;
        // not_found_text gives the text for such a name.
        EXPECT_FALSE(d.invoke_handler(std::move(c))) << name;
        EXPECT_FALSE(answered);
        EXPECT_EQ(Dispatcher::not_found_text(name), "Command " + name + " not found");
    }
    // The exact name still dispatches on the same registry.
    EXPECT_TRUE(app.call(reg, "open_path", {{"filePath", "/a"}}).ok);
}

TEST(Dispatcher, BodiesThatAreNotJsonObjects) {
    auto reg = sample_registry();
    testing::TestApp app;
    // Builds a call whose body variant holds a JSON value, raw bytes or an unparsable marker.
    auto with_body = [](std::string name, decltype(Call::body) body) {
        Call c;
        c.name = std::move(name);
        c.body = std::move(body);
        return c;
    };
    // Bytes sent to a command with keys are refused, naming its first key.
    const std::string bytes_text =
        "invalid args `filePath` for command `open_path`: command open_path expected a value for "
        "key filePath but the IPC call used a bytes payload";
    struct Case {
        Call call;
        bool ok;
        json answer;
    };
    std::vector<Case> cases;
    // A command without keys answers the same whatever the body holds.
    cases.push_back({with_body("patient_list", json::object()), true, {"p1"}});
    cases.push_back({with_body("patient_list", json::array()), true, {"p1"}});
    // A command with no keys ignores the body entirely, even raw bytes.
    cases.push_back({with_body("patient_list", Call::Bytes{{1, 2, 3}}), true, {"p1"}});
    // A text the strict reader refuses is refused whatever the command: one without keys does
    // not run either.
    const std::string refused_text = "invalid args `args` for command `patient_list`: ";
    // Text the strict reader refuses names `args` when the command has no key to name.
    auto broken = app.invoke(reg, Call::from_text("patient_list", "{not json", "main", {}));
    EXPECT_FALSE(broken.ok);
    EXPECT_TRUE(broken.value.get<std::string>().starts_with(refused_text)) << broken.value;
    // A member that appears twice is refused even for a command with no keys, and the text names
    // that member.
    EXPECT_EQ(
        app.invoke(reg, Call::from_text("patient_list", R"({"a":1,"a":2})", "main", {})).value,
        "invalid args `a` for command `patient_list`: duplicate field `a`");
    // With its third field true, the refusal names an invalid call member; with it false, the next
    // case names invalid args, each naming the key the marker carries.
    Call::Unparsable outside{"duplicate field `id`", "id", true};
    auto around = app.invoke(reg, with_body("patient_list", outside));
    EXPECT_EQ(around.value,
              "invalid call member `id` for command `patient_list`: duplicate field `id`");
    Call::Unparsable inside{"nesting deeper than 256 levels", "x", false};
    EXPECT_EQ(app.invoke(reg, with_body("patient_list", inside)).value,
              "invalid args `x` for command `patient_list`: nesting deeper than 256 levels");
    // A command with keys names its first key.
    cases.push_back({with_body("open_path", Call::Bytes{{'{', '}'}}), false, bytes_text});
    // An array or a bare string has no members, so the first key is reported missing.
    cases.push_back({with_body("open_path", json::array({"/a"})), false,
                     "invalid args `filePath` for command `open_path`: command open_path missing "
                     "required key filePath"});
    cases.push_back({with_body("open_path", "/a"), false,
                     "invalid args `filePath` for command `open_path`: command open_path missing "
                     "required key filePath"});
    // Each call is moved into the dispatcher, so its name is copied first for the failure
    // messages.
    for (auto& c : cases) {
        std::string name = c.call.name;
        auto a = app.invoke(reg, std::move(c.call));
        EXPECT_EQ(a.ok, c.ok) << name;
        EXPECT_EQ(a.value, c.answer) << name;
    }

    // A trailing comma is refused by the strict reader, and the text names the command's first
    // key.
    auto unparsable =
        app.invoke(reg, Call::from_text("open_path", R"({"filePath": "/a",})", "main", {}));
    EXPECT_FALSE(unparsable.ok);
    EXPECT_TRUE(unparsable.value.get<std::string>().starts_with(
        "invalid args `filePath` for command `open_path`: "))
        << unparsable.value;
    // A repeated key is refused rather than resolved to either value.
    auto duplicate = app.invoke(
        reg, Call::from_text("open_path", R"({"filePath":"/a","filePath":"/b"})", "main", {}));
    EXPECT_EQ(duplicate.value,
              "invalid args `filePath` for command `open_path`: duplicate field `filePath`");
}

TEST(Dispatcher, AnArgumentFailureNeverRunsTheBody) {
    std::atomic<int> runs{0};
    auto reg = sample_registry(&runs);
    testing::TestApp app;
    auto a = app.call(reg, "automation_run", json::object());
    EXPECT_EQ(a.value,
              "invalid args `automationId` for command `automation_run`: command automation_run "
              "missing required key automationId");
    // Keys are read in registration order and the first failure is reported: accountId comes
    // before storageUserId, so its absence is named and the wrong-typed storageUserId is not
    // reached.
    auto b = app.call(reg, "automation_run", {{"automationId", "x"}, {"storageUserId", 5}});
    EXPECT_EQ(b.value,
              "invalid args `accountId` for command `automation_run`: command automation_run "
              "missing required key accountId");
    // A null where text is required is refused like the others, and after all three the body has
    // run zero times.
    auto c = app.call(reg, "open_path", {{"filePath", nullptr}});
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(runs, 0);
    // The optional storageUserId may be left out; the body then runs once.
    EXPECT_TRUE(app.call(reg, "automation_run", {{"automationId", "x"}, {"accountId", "y"}}).ok);
    EXPECT_EQ(runs, 1);
}

TEST(Dispatcher, SyncBodiesRunOnTheCallingThreadAsyncOnesOnTheRuntime) {
    CommandRegistry reg;
    std::thread::id sync_thread, async_thread;
    bool answered_before_return = false;
    reg.add_sync("where_sync", {}, [&](CommandContext&, Args&) -> CommandResult {
        sync_thread = std::this_thread::get_id();
        return nullptr;
    });
    reg.add_async("where_async", {}, [&](CommandContext, Args) -> Task<CommandResult> {
        async_thread = std::this_thread::get_id();
        co_return nullptr;
    });
    testing::TestApp app;
    Dispatcher d(app, reg);
    Call c;
    c.name = "where_sync";
    bool answered = false;
    c.responder = Responder([&](bool, const json&) { answered = true; });
    // A sync body is answered before invoke_handler returns, on the calling thread.
    ASSERT_TRUE(d.invoke_handler(std::move(c)));
    answered_before_return = answered;
    EXPECT_TRUE(answered_before_return);
    EXPECT_EQ(sync_thread, std::this_thread::get_id());

    // app.call returns after the async answer, so async_thread is set by then and differs from
    // this thread.
    app.call(reg, "where_async");
    EXPECT_NE(async_thread, std::this_thread::get_id());
    EXPECT_NE(async_thread, std::thread::id{});
}

// A malformed call is answered before the dispatcher returns, whatever lane its command runs on:
// a busy storage lane or the task threads never let the page's next call overtake its refusal.
TEST(Dispatcher, AMalformedCallIsAnsweredAtArrivalWhateverItsLane) {
    CommandRegistry reg;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::latch holding(1);
    // hold occupies the storage lane until released; the latch makes sure it has started before
    // the malformed calls are sent.
    reg.add_on(Lane::storage, "hold", {}, [&](CommandContext&, Args&) -> CommandResult {
        holding.count_down();
        released.wait();
        return nullptr;
    });
    reg.add_on(Lane::storage, "storage", {},
               [](CommandContext&, Args&) -> CommandResult { return 1; });
    reg.add_on(Lane::keychain, "keychain", {},
               [](CommandContext&, Args&) -> CommandResult { return 1; });
    reg.add_async("later", {}, [](CommandContext, Args) -> Task<CommandResult> { co_return 1; });
    testing::TestApp app;
    Dispatcher d(app, reg);
    Call hold;
    hold.name = "hold";
    hold.body = ordered_json::object();
    ASSERT_TRUE(d.invoke_handler(std::move(hold)));
    holding.wait();
    // Each lane gets a duplicate-member text and a broken text, and the refusal must already be
    // recorded right after invoke_handler returns.
    for (const std::string name : {"storage", "keychain", "later"}) {
        for (const std::string text : {R"({"a":1,"a":2})", "{not json"}) {
            // 0: not answered yet, 1: answered ok, 2: refused.
            auto answer = std::make_shared<std::atomic<int>>(0);
            auto call = Call::from_text(
                name, text, "main",
                Responder([answer](bool o, const json&) { answer->store(o ? 1 : 2); }));
            ASSERT_TRUE(d.invoke_handler(std::move(call)));
            EXPECT_EQ(answer->load(), 2) << name << " " << text;
        }
    }
    // Releasing hold lets the storage lane finish before the dispatcher and app are destroyed.
    release.set_value();
}

// A storage body that waits holds neither the command lane nor sync commands called after it;
// storage calls run one at a time in their arrival order.
TEST(Dispatcher, StorageBodiesRunOffTheCommandLaneOneAtATimeInArrivalOrder) {
    CommandRegistry reg;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::latch first_waiting(1);
    std::mutex m;
    std::vector<std::string> order;
    std::thread::id storage_thread;
    static constexpr Arg<std::string> kTag{"tag"};
    reg.add_on(Lane::storage, "storage", {kTag}, [&](CommandContext&, Args& a) -> CommandResult {
        // The first storage call records its thread and blocks, and the second queues behind it on
        // the same lane.
        if (a[kTag] == "first") {
            storage_thread = std::this_thread::get_id();
            first_waiting.count_down();
            released.wait();
        }
        std::lock_guard l(m);
        order.push_back(a[kTag]);
        return json(a[kTag]);
    });
    reg.add_sync("quick", {}, [](CommandContext&, Args&) -> CommandResult { return 1; });
    testing::TestApp app;
    Dispatcher d(app, reg);
    std::vector<std::promise<json>> answers(3);
    // Each call answers into its own promise slot; the responder converts the ordered answer to
    // json.
    auto call = [&](std::string name, ordered_json body, std::size_t slot) {
        Call c;
        c.name = std::move(name);
        c.body = std::move(body);
        c.responder = Responder(
            [&answers, slot](bool, const ordered_json& v) { answers[slot].set_value(json(v)); });
        ASSERT_TRUE(d.invoke_handler(std::move(c)));
    };
    call("storage", {{"tag", "first"}}, 0);
    call("storage", {{"tag", "second"}}, 1);
    // quick is sent only once the first storage body is blocked, so it truly arrives while the
    // lane is busy.
    first_waiting.wait();
    call("quick", ordered_json::object(), 2);
    // Answered on this thread while the first storage call still waits.
    auto quick = answers[2].get_future();
    // A zero wait shows the answer was given synchronously, before invoke_handler returned.
    ASSERT_EQ(quick.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(quick.get(), 1);
    EXPECT_NE(storage_thread, std::this_thread::get_id());
    release.set_value();
    EXPECT_EQ(answers[0].get_future().get(), "first");
    EXPECT_EQ(answers[1].get_future().get(), "second");
    // The second storage body ran only after the first ended: the lane is serial and keeps arrival
    // order.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

// A large answer (a list of 100,000 members) is written off the lane that made it: while it is
// written, the lane answers the call behind it. Each large answer here is held in its writing until
// the next call on the same lane has been answered; written on the lane, it would hold that call.
TEST(Dispatcher, ALargeAnswerIsWrittenWithoutHoldingItsLane) {
    // An empty lane means the command lane; both lanes must write a large answer off themselves.
    for (const std::optional<Lane> lane : {std::optional<Lane>(), std::optional(Lane::storage)}) {
        SCOPED_TRACE(lane ? "storage lane" : "command lane");
        CommandRegistry reg;
        // The numbers 0 to 99999 take 488,890 digits plus commas, so the written text is well over
        // 100,000 characters.
        auto large = [](CommandContext&, Args&) -> CommandResult {
            ordered_json list = ordered_json::array();
            for (int i = 0; i < 100000; ++i) list.push_back(i);
            return list;
        };
        auto small = [](CommandContext&, Args&) -> CommandResult { return 1; };
        reg.add_on(lane, "large", {}, large);
        reg.add_on(lane, "small", {}, small);
        testing::TestApp app;
        Dispatcher d(app, reg);
        std::promise<void> small_answered;
        std::shared_future<void> small_done = small_answered.get_future().share();
        std::promise<bool> large_answered;  // whether the small answer came while it was written
        Call big;
        big.name = "large";
        // The large responder holds its own writing until small has been answered, up to 60
        // seconds; its value is true only if small came first and the text is complete.
        big.responder = Responder::text([&](bool, std::string text) {
            // The guard only ends a hold that would last for ever; the outcome is the order.
            const bool small_first =
                small_done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            // A size over 100,000 rules out a truncated or empty text standing in for the large
            // answer.
            large_answered.set_value(small_first && text.size() > 100000);
        });
        Call next;
        next.name = "small";
        next.responder = Responder::text([&](bool, std::string) { small_answered.set_value(); });
        ASSERT_TRUE(d.invoke_handler(std::move(big)));
        ASSERT_TRUE(d.invoke_handler(std::move(next)));
        EXPECT_TRUE(large_answered.get_future().get())
            << "the call behind the large answer waited for its writing";
    }
}

TEST(Dispatcher, AThrowingBodyIsAnsweredExactlyOnce) {
    auto reg = sample_registry();
    testing::TestApp app;
    std::atomic<int> answers{0};
    std::latch both(2);
    std::vector<json> values(2);
    Dispatcher d(app, reg);
    int i = 0;
    for (std::string name : {"throws", "throws_async"}) {
        Call c;
        c.name = name;
        // slot is captured by value so each responder writes its own entry.
        c.responder = Responder([&, slot = i++](bool ok, const json& v) {
            EXPECT_FALSE(ok);
            values[slot] = v;
            ++answers;
            both.count_down();
        });
        ASSERT_TRUE(d.invoke_handler(std::move(c)));
    }
    both.wait();
    app.runtime().shutdown();  // every task has ended: no late second answer can come
    EXPECT_EQ(answers, 2);
    // A thrown exception is answered as "internal error: " followed by its what() text, sync or
    // async alike.
    EXPECT_EQ(values[0], "internal error: boom");
    EXPECT_EQ(values[1], "internal error: kaboom");
}

TEST(Dispatcher, ResponderAnswersOnce) {
    int calls = 0;
    Responder r([&](bool, const json&) { ++calls; });
    // A copy shares its original's answered state: the first answer through either one wins, and
    // later ones return false without calling the callback.
    Responder copy = r;
    EXPECT_TRUE(copy.resolve(1));
    EXPECT_FALSE(r.reject("late"));
    EXPECT_FALSE(r.resolve(2));
    EXPECT_TRUE(r.answered());
    EXPECT_EQ(calls, 1);
}

TEST(Dispatcher, ConcurrentCallsOfOneAsyncCommand) {
    // Each call waits until the other one has started: both can only finish if they run together.
    CommandRegistry reg;
    // Both calls must count down before either can leave the loop, so they can only finish by
    // running at the same time.
    std::latch started(2);
    static constexpr Arg<std::uint32_t> kN{"n"};
    reg.add_async("rendezvous", {kN}, [&](CommandContext, Args a) -> Task<CommandResult> {
        started.count_down();
        while (!started.try_wait()) co_await sleep_for(std::chrono::milliseconds(1));
        // n = 1 answers 10 and n = 2 answers 20; each caller thread stores into its own slot.
        co_return json(a[kN] * 10);
    });
    testing::TestApp app;
    std::vector<std::thread> callers;
    std::vector<json> got(2);
    for (unsigned n = 0; n < 2; ++n)
        callers.emplace_back([&, n] {
            got[n] = app.call(reg, "rendezvous", {{"n", n + 1}}).value;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(got, (std::vector<json>{10, 20}));
}

TEST(Dispatcher, ErrorValuesAndRepairedAnswers) {
    auto reg = sample_registry();
    testing::TestApp app;
    // state_user reads this flag through the state, so it answers true.
    app.state_.previous_crash = true;
    struct Case {
        std::string name;
        json body;
        bool ok;
        json answer;
    };
    // An error object passes through unchanged with ok false, and invalid bytes become U+FFFD in
    // both an answer and an error.
    const std::vector<Case> cases = {
        {"cloud_load_tokens",
         {{"userId", "u"}},
         false,
         {{"kind", "io"}, {"message", "oturum dosyası G/Ç hatası: x"}}},
        // Bytes that are not UTF-8 become U+FFFD; the answer is kept.
        {"bad_utf8",
         json::object(),
         true,
         {{"name", "rapor-\xef\xbf\xbd\xef\xbf\xbd.txt"}, {"k\xef\xbf\xbd", "ok"}}},
        {"bad_utf8_error", json::object(), false, "dosya bulunamadı: \xef\xbf\xbd"},
        {"state_user", json::object(), true, true},
    };
    for (const auto& c : cases) {
        auto a = app.call(reg, c.name, c.body);
        EXPECT_EQ(a.ok, c.ok) << c.name;
        EXPECT_EQ(a.value, c.answer) << c.name;
        // nlohmann's dump throws on invalid UTF-8 by default, so dumping without a throw shows the
        // answer was repaired.
        EXPECT_NO_THROW((void)a.value.dump()) << c.name;
    }
}

// The windows answer pages from text the dispatcher writes once: the same values as above,
// repaired the same way, arrive as their compact JSON text.
TEST(Dispatcher, TextRespondersReceiveTheAnswerAsWrittenText) {
    auto reg = sample_registry();
    testing::TestApp app;
    struct Case {
        std::string name;
        json body;
        bool ok;
        std::string text;
    };
    // The json answer sorts its keys, so "k..." is written before "name"; a refusal of missing
    // arguments is written as a JSON string.
    const std::vector<Case> cases = {
        {"open_path", {{"filePath", "/ev/Çağrı.txt"}}, true, R"("/ev/Çağrı.txt")"},
        {"bad_utf8", json::object(), true,
         "{\"k\xef\xbf\xbd\":\"ok\",\"name\":\"rapor-\xef\xbf\xbd\xef\xbf\xbd.txt\"}"},
        {"bad_utf8_error", json::object(), false, "\"dosya bulunamadı: \xef\xbf\xbd\""},
        {"open_path", json::object(), false,
         R"("invalid args `filePath` for command `open_path`: command open_path missing required key filePath")"},
    };
    Dispatcher d(app, reg);
    for (const auto& c : cases) {
        std::promise<std::pair<bool, std::string>> answer;
        Call call;
        call.name = c.name;
        call.body = c.body;
        // A text responder gets the answer as compact JSON text written once by the dispatcher.
        call.responder = Responder::text([&](bool ok, std::string text) {
            answer.set_value({ok, std::move(text)});
        });
        ASSERT_TRUE(d.invoke_handler(std::move(call)));
        auto [ok, text] = answer.get_future().get();
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }

    // Answered by others than the dispatcher (a name no command has), the value is written too.
    std::string text;
    auto r = Responder::text([&](bool, std::string t) { text = std::move(t); });
    // A rejection given outside the dispatcher is repaired and written the same way, and the
    // responder still answers only once.
    EXPECT_TRUE(r.reject(json("Command x not found \xff")));
    EXPECT_EQ(text, "\"Command x not found \xef\xbf\xbd\"");
    EXPECT_FALSE(r.resolve(1));
}

// A record whose type text starts in lower case; registering a key of this type is refused.
struct LowerCaseRecord {
    static constexpr std::string_view kRecordName = "lower";
    static std::expected<LowerCaseRecord, std::string> from_json(const json&) { return {}; }
};

// Registration throws logic_error for an empty key, sync or async, for a lower-case record name
// and for a name already used, and a failed registration registers nothing.
TEST(Dispatcher, RegistrationRefusesEmptyKeysBadRecordNamesAndTwiceUsedNames) {
    CommandRegistry reg;
    auto body = [](CommandContext&, Args&) { return CommandResult(nullptr); };
    static constexpr Arg<std::string> kEmpty{""};
    static constexpr Arg<LowerCaseRecord> kLower{"r"};
    EXPECT_THROW(reg.add_sync("empty_key", {kFilePath, kEmpty}, body), std::logic_error);
    EXPECT_THROW(
        reg.add_async("empty_key_async", {kEmpty},
                      [](CommandContext, Args) -> Task<CommandResult> { co_return nullptr; }),
        std::logic_error);
    EXPECT_THROW(reg.add_sync("lower_record", {kLower}, body), std::logic_error);
    EXPECT_EQ(reg.find("empty_key"), nullptr);
    // Known type texts are the base names, record names starting in upper case, list<...> and a
    // trailing ?; misspellings, other widths and unclosed lists are unknown.
    for (std::string type :
         {"txt", "string", "list<txt>", "list<text", "u16", "sample", "Text!", ""})
        EXPECT_FALSE(is_known_arg_type(type)) << type;
    for (std::string type :
         {"text", "list<text>?", "HbysAccount", "list<LedgerEntry>", "SilentLoginPayload?"})
        EXPECT_TRUE(is_known_arg_type(type)) << type;
    reg.add_sync("c", {}, body);
    EXPECT_THROW(reg.add_sync("c", {}, body), std::logic_error);
    EXPECT_EQ(reg.find("c")->name, "c");
    // Lookup is case-sensitive.
    EXPECT_EQ(reg.find("C"), nullptr);
}

// A plain context has no way to the shared state; the engine's context has the engine alone.
template <class C>
concept ReachesState = requires(C& c) {
    // Each concept only asks whether the accessor can be called on that context type.
    c.state();
};
template <class C>
concept ReachesHandle = requires(C& c) {
    c.handle();
};
template <class C>
concept ReachesEngine = requires(C& c) {
    c.engine();
};
// Checked at compile time: a plain context reaches nothing, an engine context reaches only the
// engine, and a state context reaches the state and the engine.
static_assert(!ReachesState<CommandContext> && !ReachesHandle<CommandContext> &&
              !ReachesEngine<CommandContext>);
static_assert(!ReachesState<EngineContext> && !ReachesHandle<EngineContext> &&
              ReachesEngine<EngineContext>);
static_assert(ReachesState<StateContext> && ReachesEngine<StateContext>);

// A body's context must be covered by the declared level: a plain body fits any level, an engine
// body needs engine or yes, and a state body needs yes.
TEST(Dispatcher, ABodyThatReachesMoreThanItsCommandDeclaresIsRefusedAtRegistration) {
    auto plain = [](CommandContext&, Args&) { return CommandResult(nullptr); };
    auto engine = [](EngineContext& c, Args&) { return CommandResult(c.engine() != nullptr); };
    auto state = [](StateContext& c, Args&) { return CommandResult(c.state().previous_crash); };
    auto engine_async = [](EngineContext c, Args) -> Task<CommandResult> {
        co_return c.engine() != nullptr;
    };
    auto state_async = [](StateContext c, Args) -> Task<CommandResult> {
        co_return c.state().previous_crash;
    };
    struct Case {
        std::string name;
        std::function<void(CommandRegistry&, TakesState)> add;
        TakesState declared;
        bool refused;
    };
    // Both wrappers register under the name c with the given level, so each case uses a fresh
    // registry.
    auto sync = [](auto body) {
        return [body](CommandRegistry& r, TakesState t) { r.add_sync("c", {}, body, t); };
    };
    auto async = [](auto body) {
        return [body](CommandRegistry& r, TakesState t) { r.add_async("c", {}, body, t); };
    };
    const std::vector<Case> cases = {
        {"plain, no state", sync(plain), TakesState::no, false},
        {"plain, with state", sync(plain), TakesState::yes, false},
        {"engine, no state", sync(engine), TakesState::no, true},
        {"engine, engine only", sync(engine), TakesState::engine, false},
        {"engine, with state", sync(engine), TakesState::yes, false},
        {"state, no state", sync(state), TakesState::no, true},
        {"state, engine only", sync(state), TakesState::engine, true},
        {"state, with state", sync(state), TakesState::yes, false},
        {"async engine, no state", async(engine_async), TakesState::no, true},
        {"async engine, engine only", async(engine_async), TakesState::engine, false},
        {"async state, engine only", async(state_async), TakesState::engine, true},
        {"async state, with state", async(state_async), TakesState::yes, false},
    };
    for (const auto& c : cases) {
        CommandRegistry reg;
        // A refused registration must throw and leave nothing; an accepted one records exactly the
        // declared level.
        if (c.refused) {
            EXPECT_THROW(c.add(reg, c.declared), std::logic_error) << c.name;
            EXPECT_EQ(reg.find("c"), nullptr) << c.name;
        } else {
            EXPECT_NO_THROW(c.add(reg, c.declared)) << c.name;
            EXPECT_EQ(reg.find("c")->takes_state, c.declared) << c.name;
        }
    }
}

TEST(Dispatcher, AnEngineOnlyCommandGetsTheEngineOfTheState) {
    CommandRegistry reg;
    reg.add_sync(
        "engine_user", {},
        [](EngineContext& c, Args&) { return CommandResult(c.engine() != nullptr); },
        TakesState::engine);
    testing::TestApp app;
    // The engine context's engine is the state's sidecar, null until one is set.
    EXPECT_EQ(app.call(reg, "engine_user").value, false);
    app.state().sidecar = std::make_shared<SidecarService>();
    EXPECT_EQ(app.call(reg, "engine_user").value, true);
}

TEST(Dispatcher, ReadingAKeyTheCommandDidNotRegisterIsAnInternalError) {
    CommandRegistry reg;
    reg.add_sync("reads_other", {kFilePath},
                 [](CommandContext&, Args& a) { return CommandResult(a[kUserId]); });
    testing::TestApp app;
    auto a = app.call(reg, "reads_other", {{"filePath", "/a"}, {"userId", "u"}});
    EXPECT_FALSE(a.ok);
    // Reading a key the command did not register throws inside the body and is answered with this
    // internal error text.
    EXPECT_EQ(a.value, "internal error: no argument named userId");
}

// ---- The window table ---------------------------------------------------------------------------

// A call from the window `label`, taken by the dispatcher; the answer when it came before
// invoke_handler returned (a synchronous body's, or a refusal's).
std::optional<std::pair<bool, json>> sync_call(Dispatcher& d, std::string name, std::string label,
                                               ordered_json body) {
    Call c;
    c.name = std::move(name);
    c.window_label = std::move(label);
    c.body = std::move(body);
    // The answer is filled only if the responder runs before invoke_handler returns; an empty
    // optional means no answer yet.
    std::optional<std::pair<bool, json>> answer;
    c.responder = Responder([&](bool ok, const json& v) { answer.emplace(ok, v); });
    EXPECT_TRUE(d.invoke_handler(std::move(c)));
    return answer;
}

// main may use everything; report may call two commands and listen to one event; capture may call
// nothing and may only emit its one event.
WindowTable sample_windows() {
    return WindowTable({
        {.name = "main", .label_patterns = {"main"}, .everything = true},
        {.name = "report",
         .label_patterns = {"report-*"},
         .commands = {"patient_list", "automation_run"},
         .listens = {"nuvak://close-requested"}},
        {.name = "capture", .label_patterns = {"capture-*"}, .emits = {"capture:confirmed"}},
    });
}

TEST(WindowTable, AWindowUsesWhatItsKindLists) {
    const WindowTable t = sample_windows();
    struct Case {
        std::string_view label, name;
        bool allowed;
    };
    // main allows even names of no command, and labels match their patterns exactly and with case.
    for (const auto& c : std::vector<Case>{
             {"main", "open_path", true},
             {"main", "no_such_command", true},
             {"report-r1", "patient_list", true},
             {"report-", "patient_list", true},
             {"report-r1", "open_path", false},
             {"capture-c1", "patient_list", false},
             {"Main", "patient_list", false},
             {"mainx", "patient_list", false},
             {"foo", "patient_list", false},
             {"", "patient_list", false},
         })
        EXPECT_EQ(t.allows_command(c.label, c.name), c.allowed) << c.label << " " << c.name;

    struct EventCase {
        std::string_view label;
        EventUse use;
        std::string_view event;
        bool allowed;
    };
    // Listening and emitting are granted separately, so the same event can be allowed one way and
    // refused the other.
    for (const auto& c : std::vector<EventCase>{
             {"main", EventUse::listen, "any:thing", true},
             {"main", EventUse::emit, "any:thing", true},
             {"report-r1", EventUse::listen, "nuvak://close-requested", true},
             {"report-r1", EventUse::emit, "nuvak://close-requested", false},
             {"report-r1", EventUse::listen, "capture:confirmed", false},
             {"capture-c1", EventUse::emit, "capture:confirmed", true},
             {"capture-c1", EventUse::listen, "capture:confirmed", false},
             {"foo", EventUse::listen, "nuvak://close-requested", false},
         })
        EXPECT_EQ(t.allows_event(c.label, c.use, c.event), c.allowed) << c.label << " " << c.event;
    // kind_of gives the matching kind, or null for a label no pattern matches.
    EXPECT_EQ(t.kind_of("report-x")->name, "report");
    EXPECT_EQ(t.kind_of("foo"), nullptr);
}

TEST(WindowTable, ARefusedCallIsAnsweredBeforeAnythingOfTheCommandRuns) {
    std::atomic<int> body_runs{0};
    auto reg = sample_registry(&body_runs);
    const WindowTable windows = sample_windows();
    testing::TestApp app;
    Dispatcher d(app, reg, windows);
    struct Case {
        std::string name, label;
        ordered_json body;
    };
    // Every case is refused with the same text and no body runs, whatever the body holds.
    for (const auto& c : std::vector<Case>{
             {"open_path", "report-r1", {{"filePath", "/etc/passwd"}}},
             // Arguments are never read: a body the command would refuse gets the same answer.
             {"open_path", "capture-c1", json::array()},
             {"patient_list", "capture-c1", json::object()},
             // Names of no command are refused alike, so a window cannot probe the table.
             {"no_such_command", "report-r1", json::object()},
             {"patient_list", "foo", json::object()},
         }) {
        auto answer = sync_call(d, c.name, c.label, c.body);
        ASSERT_TRUE(answer.has_value()) << c.name << " " << c.label;
        EXPECT_FALSE(answer->first);
        // The refusal text is the command name, " not allowed for window ", then the label.
        EXPECT_EQ(answer->second, c.name + " not allowed for window " + c.label);
    }
    EXPECT_EQ(body_runs, 0);
    // The shell's built-ins are refused with the same text.
    EXPECT_EQ(WindowRights::not_allowed_text("app.version", "foo"),
              "app.version not allowed for window foo");

    // Listed commands run as before, the asynchronous one included.
    EXPECT_EQ(sync_call(d, "patient_list", "report-r1", ordered_json::object()),
              std::pair(true, json({"p1"})));
    std::promise<json> ran;
    Call c;
    c.name = "automation_run";
    c.window_label = "report-r1";
    // A listed async command runs from the report window as it would from main.
    c.body = json{{"automationId", "a1"}, {"accountId", "x"}, {"storageUserId", "u"}};
    c.responder = Responder([&](bool, const json& v) { ran.set_value(v); });
    ASSERT_TRUE(d.invoke_handler(std::move(c)));
    EXPECT_EQ(ran.get_future().get(), "a1");
    EXPECT_EQ(body_runs, 1);
}

// The sample commands and windows, and a call each window is refused.
struct Refusing {
    // Members initialise in declaration order, so reg, windows and app exist before d is built
    // from them.
    CommandRegistry reg = sample_registry(nullptr);
    const WindowTable windows = sample_windows();
    testing::TestApp app;
    Dispatcher d{app, reg, windows};
    // Each refusal must be answered synchronously with ok false.
    void refuse(std::string name, std::string label) {
        auto answer = sync_call(d, std::move(name), std::move(label), ordered_json::object());
        EXPECT_TRUE(answer.has_value() && !answer->first);
    }
};

// The refusals remembered for the once-only log line are bounded per window: the program's own
// windows and names are each logged once however often they are tried, and a page inventing names
// without end fills only its own window's memo: one line says that its new ones are no longer
// written, and the other windows' refusals still are.
TEST(WindowTable, RefusalsAreLoggedOnceAndTheirMemoryIsBoundedPerWindow) {
    Refusing w;
    auto refuse = [&](std::string name, std::string label) {
        w.refuse(std::move(name), std::move(label));
    };
    // line ends each refusal by kind; full is the text logged once when a window's memo of
    // refusals fills.
    const std::string line = " reddedildi: pencerenin türüne izin verilmiyor";
    const std::string full = "yenileri artık günlüğe yazılmıyor";
    testing::StderrCapture err;
    // A realistic number of pairs, each tried three times: one line each.
    std::size_t realistic = 0;
    // Three rounds over three windows and a hundred names: only round 0 adds to realistic, 300
    // pairs, since repeats are not logged again.
    for (int round = 0; round < 3; ++round)
        for (const char* label : {"report-r1", "capture-c1", "report-r2"})
            for (int n = 0; n < 100; ++n) {
                refuse(fmt::format("komut_{}", n), label);
                realistic += round == 0;
            }
    // Each of the 300 pairs logged exactly once, and no memo filled.
    EXPECT_EQ(err.count(line), realistic);
    EXPECT_EQ(err.count(full), 0u);

    // One window invents names without end: the rest of its bound is logged, then one line, then
    // nothing of it.
    const std::size_t left = WindowRights::kRefusalsRemembered - 100;
    // report-r1 already remembers 100 names, so only the next kRefusalsRemembered - 100 are
    // logged; the next one logs the full line and the remaining names log nothing.
    for (std::size_t n = 0; n < left + 2000; ++n) refuse(fmt::format("uydurma_{}", n), "report-r1");
    EXPECT_EQ(err.count(line), realistic + left);
    EXPECT_EQ(err.count(fmt::format("[ipc] report-r1 penceresinin {} farklı reddedilen çağrısı "
                                    "yazıldı; yenileri artık günlüğe yazılmıyor",
                                    WindowRights::kRefusalsRemembered)),
              1u);
    // Even a 100,000-character name adds no line once the memo is full.
    refuse(std::string(100'000, 'x'), "report-r1");
    EXPECT_EQ(err.count(line), realistic + left);
    // Pairs logged before stay logged once; the other windows' new refusals are still logged.
    refuse("komut_7", "capture-c1");
    // komut_7 from capture-c1 was logged in the first rounds, so it adds nothing.
    EXPECT_EQ(err.count(line), realistic + left);
    refuse("yeni_ad", "capture-c1");
    refuse("yeni_ad", "report-r2");
    // New names from capture-c1 and report-r2 still log one line each, and the full line stays
    // single.
    EXPECT_EQ(err.count(line), realistic + left + 2);
    EXPECT_TRUE(err.contains("[ipc] capture-c1 penceresinin yeni_ad çağrısı reddedildi"));
    EXPECT_EQ(err.count(full), 1u);
}

// A window's memo of invented names goes with the window: a later window of the same label is
// logged afresh, and a shift of report windows leaves no memo behind.
TEST(WindowTable, AClosedWindowsRefusalMemoGoesWithIt) {
    Refusing w;
    auto refuse = [&](std::string name, std::string label) {
        w.refuse(std::move(name), std::move(label));
    };
    testing::StderrCapture err;
    // kRefusalsRemembered + 1 names overflow report-r1's memo, so repeating uydurma_0 logs nothing
    // more.
    for (std::size_t n = 0; n <= WindowRights::kRefusalsRemembered; ++n)
        refuse(fmt::format("uydurma_{}", n), "report-r1");
    refuse("uydurma_0", "report-r1");
    EXPECT_EQ(err.count("[ipc] report-r1 penceresinin uydurma_0 çağrısı reddedildi"), 1u);
    // Closing the window drops its memo, so the same label logs uydurma_0 again and sonraki for
    // the first time.
    w.d.rights().window_closed("report-r1");
    refuse("uydurma_0", "report-r1");
    refuse("sonraki", "report-r1");
    EXPECT_EQ(err.count("[ipc] report-r1 penceresinin uydurma_0 çağrısı reddedildi"), 2u);
    EXPECT_EQ(err.count("[ipc] report-r1 penceresinin sonraki çağrısı reddedildi"), 1u);
}

// ---- What a window was opened for and given -----------------------------------------------------

inline constexpr Arg<std::string> kMsgType{"msgType"};
// engine_pass takes a message type and an optional payload.
inline constexpr Arg<std::optional<ordered_json>> kPayload{"payload"};

// Who is signed in, for the windows below: set by the test, heard by the dispatcher. A change
// ends the leaving turn's scope before the next turn begins, as the program's own change does.
struct Doctors {
    std::mutex m;
    // The binding holds the user, the turn number and the scope of that turn; the first turn is
    // dr-a's, turn 1.
    doctor::Binding now{"dr-a", 1, std::make_shared<doctor::Scope>("dr-a", 1)};
    // Counts calls of policy.members; the report test below checks how often a run's patients were
    // read.
    int member_reads = 0;
    void sign_in(std::optional<std::string> doctor) {
        std::shared_ptr<doctor::Scope> leaving;
        {
            std::lock_guard lock(m);
            // Signing in the doctor already signed in changes nothing and ends no scope.
            if (now.user == doctor) return;  // no change
            leaving = now.scope;
        }
        // The leaving scope is ended with the mutex released; policy.doctor takes the same mutex.
        leaving->end();
        std::lock_guard lock(m);
        // Each change starts a new turn with a fresh scope, so a later turn of the same doctor
        // never shares an earlier one's scope.
        const auto turn = now.turn + 1;
        now = {doctor, turn, std::make_shared<doctor::Scope>(doctor, turn)};
    }
};

// The kinds of the program in small: a main window that opens reports and previews, a report
// that writes only the file its save dialog returned and reads the notes of its run's patients,
// a preview bound to its capture; both bound to the doctor signed in at their opening.
WindowTable opened_windows(Doctors& doctors) {
    using To = BoundArgument::To;
    WindowPolicy policy;
    // The opened-for id is a query value of the window's address, percent-decoded:
    // "index.html?capture=c%2F1&x=1" gives c/1.
    policy.address_value = [](std::string_view url, std::string_view key) {
        return query_value(url, key);
    };
    // Only the report kind's run r1 holds members, p1 and p2; any other run or kind gives an empty
    // set.
    policy.members = [&doctors](const WindowKind& kind, std::string_view id,
                                const doctor::Binding&) {
        std::lock_guard lock(doctors.m);
        ++doctors.member_reads;
        std::set<std::string, std::less<>> out;
        if (kind.name == "report" && id == "r1") out = {"p1", "p2"};
        return out;
    };
    // Returns a copy of the current binding, read under the mutex.
    policy.doctor = [&doctors] {
        std::lock_guard lock(doctors.m);
        return doctors.now;
    };
    // The only save purpose: an HTML file type whose chosen path grants what report_export_grants
    // gives for it, which the tests below show to be the path and its -notlar.md companion.
    policy.save_purposes = {
        {.name = "report-html",
         .file_type = "HTML",
         .extensions = {"html"},
         .grants = [](const std::string& chosen) { return report_export_grants(chosen, "html"); }}};
    // Bound arguments tie a report's open_path filePath to paths its save dialog returned and its
    // note_read patientId to its run's members, and a preview's authorize accountId to the id it
    // was opened for. The second table lets engine_pass carry only the listed message types, read
    // from msgType and payload.
    return WindowTable(
        {
            {.name = "main",
             .label_patterns = {"main"},
             .everything = true,
             .opens = {"report", "preview"}},
            {.name = "report",
             .label_patterns = {"report-*"},
             .commands = {"open_path", "note_read"},
             .opened_for = "reportRun",
             .bound_arguments = {{"open_path", "filePath", To::chosen_path},
                                 {"note_read", "patientId", To::member}},
             .for_doctor = true,
             .builtins = {"dialog.save", "window.close"}},
            {.name = "preview",
             .label_patterns = {"preview-*"},
             .commands = {"engine_pass", "authorize"},
             .emits = {"capture:preview_confirmed"},
             .engine_messages = {{"capture.read", "captureId"}, {"ping", ""}},
             .opened_for = "capture",
             .bound_arguments = {{"authorize", "accountId", To::opened_id}},
             .bound_events = {{"capture:preview_confirmed", "captureId"}},
             .for_doctor = true,
             .builtins = {"window.close"}},
        },
        {.command = "engine_pass",
         .type_key = "msgType",
         .payload_key = "payload",
         .messages = {{"capture.*", ""},
                      {"ping", ""},
                      {"session.close", ""},
                      {"crypto.set_master_key", "userId"}}},
        std::move(policy));
}

// Every body appends one line, so an empty list shows no body ran; the mutex is needed because
// note_read runs on the storage lane.
struct Sent {
    std::mutex m;
    std::vector<std::string> lines;
    void add(std::string l) {
        std::lock_guard lock(m);
        lines.push_back(std::move(l));
    }
};

// Each body only records what it was asked, so a test sees exactly which calls ran.
CommandRegistry opened_registry(Sent& sent) {
    CommandRegistry r;
    r.add_sync("engine_pass", {kMsgType, kPayload}, [&sent](CommandContext&, Args& a) {
        sent.add(a[kMsgType]);
        return CommandResult(nullptr);
    });
    r.add_sync("open_path", {kFilePath}, [&sent](CommandContext&, Args& a) {
        sent.add("open " + a[kFilePath]);
        return CommandResult(nullptr);
    });
    r.add_sync("authorize", {kAccountId}, [&sent](CommandContext&, Args& a) {
        sent.add("authorize " + a[kAccountId]);
        return CommandResult(nullptr);
    });
    static constexpr Arg<std::string> kPatientId{"patientId"};
    // note_read runs on the storage lane, so its answer arrives after invoke_handler returns.
    r.add_on(Lane::storage, "note_read", {kPatientId}, [&sent](CommandContext&, Args& a) {
        sent.add("note " + a[kPatientId]);
        return CommandResult(nullptr);
    });
    return r;
}

// The dispatcher of those windows, with what its commands sent.
struct OpenedDispatcher {
    // sent and doctors come first because the registry and window table capture them by reference.
    Sent sent;
    Doctors doctors;
    CommandRegistry reg = opened_registry(sent);
    WindowTable windows = opened_windows(doctors);
    testing::TestApp app;
    Dispatcher d{app, reg, windows};
};

// The report's export dialog as the page asks for it.
SaveDialog html_dialog(const Dispatcher& d) {
    // Asks for the report-html dialog with a proposed name; the test fails if it is not shown.
    auto shown =
        d.rights().save_dialog({{"purpose", "report-html"}, {"defaultPath", "rapor.html"}});
    EXPECT_TRUE(shown.has_value());
    return *shown;
}

// A call from the window `label`, answered on whichever lane its command runs.
std::pair<bool, json> lane_call(Dispatcher& d, std::string name, std::string label,
                                ordered_json body) {
    // The returned future blocks until the call is answered on whatever lane it runs.
    Call c;
    c.name = std::move(name);
    c.window_label = std::move(label);
    c.body = std::move(body);
    std::promise<std::pair<bool, json>> answer;
    c.responder = Responder([&](bool ok, const json& v) { answer.set_value({ok, v}); });
    EXPECT_TRUE(d.invoke_handler(std::move(c)));
    return answer.get_future().get();
}

TEST(OpenedWindows, EngineMessagesByKindAndTheIdTheWindowWasOpenedFor) {
    OpenedDispatcher o;
    auto& sent = o.sent;
    auto& d = o.d;
    // The capture id is read from the address at opening: preview-c1 is for c/1, and preview-c2's
    // address names none.
    d.rights().window_opened("preview-c1", "main", "index.html?capture=c%2F1&x=1");
    d.rights().window_opened("preview-c2", "main", "index.html?other=c2");

    auto message = [](std::string type, ordered_json payload) {
        return ordered_json{{"msgType", std::move(type)}, {"payload", std::move(payload)}};
    };
    struct Case {
        std::string label, command;
        ordered_json body;
        std::string refused;  // empty: sent
    };
    // From preview-c1, capture.read passes only with captureId exactly c/1, ping needs no id, and
    // messages outside its list are refused under their own names; authorize needs accountId c/1.
    const std::vector<Case> cases = {
        {"main", "engine_pass", message("crypto.set_master_key", {{"key", "k"}}), ""},
        {"main", "engine_pass", message("capture.read", {{"captureId", "any"}}), ""},
        {"preview-c1", "engine_pass", message("capture.read", {{"captureId", "c/1"}}), ""},
        {"preview-c1", "engine_pass", message("ping", nullptr), ""},
        {"preview-c1", "engine_pass", message("crypto.set_master_key", {{"key", "k"}}),
         "crypto.set_master_key"},
        {"preview-c1", "engine_pass", message("session.close", nullptr), "session.close"},
        {"preview-c1", "engine_pass", message("capture.read", {{"captureId", "c2"}}),
         "capture.read"},
        {"preview-c1", "engine_pass", message("capture.read", {{"captureId", "c_1"}}),
         "capture.read"},
        {"preview-c1", "engine_pass", message("capture.read", {{"captureId", 1}}), "capture.read"},
        {"preview-c1", "engine_pass", message("capture.read", nullptr), "capture.read"},
        {"preview-c1", "engine_pass", ordered_json{{"msgType", "capture.read"}}, "capture.read"},
        // Opened on an address that names no capture: it reaches none.
        {"preview-c2", "engine_pass", message("capture.read", {{"captureId", ""}}), "capture.read"},
        // Opened by no window at all.
        {"preview-c3", "engine_pass", message("capture.read", {{"captureId", "c3"}}),
         "capture.read"},
        {"preview-c1", "authorize", {{"accountId", "c/1"}}, ""},
        {"preview-c1", "authorize", {{"accountId", "a2"}}, "authorize"},
        {"preview-c1", "authorize", ordered_json::object(), "authorize"},
    };
    for (const auto& c : cases) {
        // Cleared per case so each case's line count is its own.
        sent.lines.clear();
        auto answer = sync_call(d, c.command, c.label, c.body);
        ASSERT_TRUE(answer.has_value()) << c.label << " " << c.body.dump();
        if (c.refused.empty()) {
            EXPECT_EQ(answer->first, true) << c.label << " " << c.body.dump() << answer->second;
            EXPECT_EQ(sent.lines.size(), 1u) << c.label << " " << c.body.dump();
        } else {
            // For engine_pass the refusal names the message type, not the command.
            EXPECT_EQ(*answer,
                      std::pair(false, json(c.refused + " not allowed for window " + c.label)))
                << c.body.dump();
            EXPECT_TRUE(sent.lines.empty()) << c.body.dump();
        }
    }
    // A message the pass-through does not carry is refused even to the main window.
    sent.lines.clear();
    auto unlisted = sync_call(d, "engine_pass", "main", message("automation.cancel", nullptr));
    ASSERT_TRUE(unlisted.has_value());
    // main may use everything, yet a type outside the pass-through list is refused with its own
    // text.
    EXPECT_EQ(*unlisted, std::pair(false, json(WindowRights::kNotPassedThrough)));
    EXPECT_TRUE(sent.lines.empty());
    // A body without a type is the reader's to refuse, as from the main window.
    auto untyped = sync_call(d, "engine_pass", "preview-c1", {{"payload", nullptr}});
    // With no type to check, the window check lets the call through and the argument reader
    // refuses it.
    ASSERT_TRUE(untyped.has_value());
    EXPECT_EQ(untyped->second,
              "invalid args `msgType` for command `engine_pass`: command "
              "engine_pass missing required key msgType");

    // Gone: a later window of the same label was opened for nothing yet.
    d.rights().window_closed("preview-c1");
    // After closing, the label is bound to no capture, so a later window of it is refused.
    EXPECT_EQ(
        sync_call(d, "engine_pass", "preview-c1", message("capture.read", {{"captureId", "c/1"}}))
            ->first,
        false);
}

TEST(OpenedWindows, AWindowWritesOnlyThePathsItsSaveDialogReturned) {
    OpenedDispatcher o;
    auto& sent = o.sent;
    auto& d = o.d;
    // Answers only whether the synchronous call was ok.
    auto open = [&](std::string label, std::string path) {
        return sync_call(d, "open_path", std::move(label), {{"filePath", std::move(path)}})->first;
    };
    d.rights().window_opened("report-r1", "main", "index.html?reportRun=r1");
    d.rights().window_opened("report-r2", "main", "index.html?reportRun=r2");
    // Before any dialog is answered the report may write nowhere.
    EXPECT_FALSE(open("report-r1", "/home/u/rapor.html"));
    const SaveDialog html = html_dialog(d);
    // A cancelled dialog answers null and grants nothing.
    EXPECT_EQ(d.rights().save_dialog_answered("report-r1", nullptr, html),
              json(nullptr));  // cancelled
    // The purpose's extension is added, so the answer is the path the window may now write.
    EXPECT_EQ(d.rights().save_dialog_answered("report-r1", "/home/u/rapor", html),
              "/home/u/rapor.html");
    EXPECT_EQ(d.rights().save_dialog_answered("report-r2", "/home/u/öteki.html", html),
              "/home/u/öteki.html");
    struct Case {
        std::string label, path;
        bool allowed;
    };
    // Only the exact granted names pass: no path is normalised, "rapor.html-notlar.md" is no
    // companion name, and each report holds only its own dialog's grants.
    for (const auto& c : std::vector<Case>{
             {"report-r1", "/home/u/rapor", false},
             {"report-r1", "/home/u/rapor.html", true},
             {"report-r1", "/home/u/rapor-notlar.md", true},
             {"report-r1", "/home/u/rapor.html-notlar.md", false},
             {"report-r1", "/home/u/.bashrc", false},
             {"report-r1", "/home/u/../u/rapor.html", false},
             {"report-r1", "/etc/passwd", false},
             {"report-r1", "/home/u/öteki.html", false},
             {"report-r2", "/home/u/öteki.html", true},
             {"report-r2", "/home/u/öteki-notlar.md", true},
             {"report-r2", "/home/u/rapor.html", false},
             // The main window keeps every path.
             {"main", "/etc/passwd", true},
         }) {
        sent.lines.clear();
        EXPECT_EQ(open(c.label, c.path), c.allowed) << c.label << " " << c.path;
        EXPECT_EQ(sent.lines.size(), c.allowed ? 1u : 0u) << c.path;
    }
    // Closing report-r2 drops its grants.
    d.rights().window_closed("report-r2");
    EXPECT_FALSE(open("report-r2", "/home/u/öteki.html"));
    // A dialog answered after its window is gone grants nothing, to no later window of its label.
    d.rights().save_dialog_answered("report-r2", "/home/u/geç.html", html);
    // A dialog answered after its window closed granted nothing, so the reopened label cannot
    // write that path either.
    d.rights().window_opened("report-r2", "main", "index.html?reportRun=r2");
    EXPECT_FALSE(open("report-r2", "/home/u/geç.html"));
}

TEST(OpenedWindows, BuiltInsByKind) {
    OpenedDispatcher o;
    auto& d = o.d;
    d.rights().window_opened("report-r1", "main", "index.html?reportRun=r1");
    // preview-c1 is opened by report-r1, not by main.
    d.rights().window_opened("preview-c1", "report-r1", "index.html?capture=c1");
    const auto label = [](std::string l) { return ordered_json{{"label", std::move(l)}}; };
    struct Case {
        std::string window, cmd;
        ordered_json args;
        bool allowed;
    };
    // main may create any label except main, even one of no kind, and may close itself and what it
    // opened but not preview-c1, which report-r1 opened. app.version and path.join pass for a
    // report without being among its built-ins, but not for a label of no kind.
    for (const auto& c : std::vector<Case>{
             {"main", "window.create", label("report-r9"), true},
             {"main", "window.create", label("preview-c9"), true},
             {"main", "window.create", label("foo"), true},  // a window that may use nothing
             {"main", "window.create", label("main"), false},
             {"main", "window.close", label("report-r1"), true},
             {"main", "window.focus", label("report-r1"), true},
             {"main", "window.close", label("preview-c1"), false},
             {"main", "window.close", label("main"), true},
             {"main", "window.list", ordered_json::object(), true},
             {"main", "dialog.message", ordered_json::object(), true},
             {"report-r1", "dialog.save", ordered_json::object(), true},
             {"report-r1", "dialog.open", ordered_json::object(), false},
             {"report-r1", "dialog.message", ordered_json::object(), false},
             {"report-r1", "window.close", label("report-r1"), true},
             {"report-r1", "window.close", label("main"), false},
             {"report-r1", "window.create", label("preview-c2"), false},
             {"report-r1", "window.list", ordered_json::object(), false},
             {"report-r1", "window.get_by_label", label("main"), false},
             {"report-r1", "app.version", ordered_json::object(), true},
             {"report-r1", "path.join", ordered_json::object(), true},
             {"preview-c1", "window.close", label("preview-c1"), true},
             {"preview-c1", "window.close", label("report-r1"), false},
             {"preview-c1", "window.create", label("main"), false},
             {"foo", "app.version", ordered_json::object(), false},
         })
        EXPECT_EQ(d.rights().allows_builtin(c.window, c.cmd, c.args), c.allowed)
            << c.window << " " << c.cmd << " " << c.args.dump();
    // Once the main window is closed, no page opens another under its label.
    d.rights().window_closed("main");
    // After main closed, nothing may create a window labelled main.
    EXPECT_FALSE(d.rights().allows_builtin("main", "window.create", label("main")));
    // A window that is gone no longer counts as the opener of what it opened.
    d.rights().window_closed("report-r1");
    d.rights().window_opened("report-r1", "main", "index.html?reportRun=r1");
    // A reopened report-r1 is a new window, so it is no longer the opener of preview-c1.
    EXPECT_FALSE(d.rights().allows_builtin("report-r1", "window.close", label("preview-c1")));
}

// A report window reads the notes of its own run's patients only: what the run holds is read
// on the command's own lane, once, and a patient of another run is refused like a command the
// window may not call.
TEST(OpenedWindows, AReportReachesOnlyThePatientsOfItsRun) {
    OpenedDispatcher o;
    auto& d = o.d;
    d.rights().window_opened("report-r1", "main", "index.html?reportRun=r1");
    d.rights().window_opened("report-r2", "main", "index.html?reportRun=r2");
    // report-x has no reportRun in its address, so it is bound to no run.
    d.rights().window_opened("report-x", "main", "index.html");
    testing::StderrCapture err;
    struct Case {
        std::string label;
        ordered_json body;
        bool allowed;
    };
    // Two rounds: r1's members are found at the first read and kept, while r2 holds none and is
    // read again each round, giving 1 + 2 reads.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : std::vector<Case>{
                 {"report-r1", {{"patientId", "p1"}}, true},
                 {"report-r1", {{"patientId", "p2"}}, true},
                 {"report-r1", {{"patientId", "p3"}}, false},
                 {"report-r1", {{"patientId", "p1/../p3"}}, false},
                 {"report-r1", {{"patientId", 1}}, false},
                 {"report-r1", ordered_json::object(), false},
                 // A run that holds nobody, and a report opened for no run.
                 {"report-r2", {{"patientId", "p1"}}, false},
                 {"report-x", {{"patientId", "p1"}}, false},
                 {"main", {{"patientId", "p3"}}, true},
             }) {
            o.sent.lines.clear();
            // note_read runs on the storage lane, so lane_call waits for its answer.
            auto answer = lane_call(d, "note_read", c.label, c.body);
            if (c.allowed) {
                EXPECT_EQ(answer, std::pair(true, json(nullptr))) << c.label << c.body.dump();
                EXPECT_EQ(o.sent.lines.size(), 1u) << c.label << c.body.dump();
            } else {
                EXPECT_EQ(answer,
                          std::pair(false, json("note_read not allowed for window " + c.label)))
                    << c.label << c.body.dump();
                EXPECT_TRUE(o.sent.lines.empty()) << c.label << c.body.dump();
            }
        }
    // The run's patients were read once for r1 (found), at every call for r2 (none found yet).
    EXPECT_EQ(o.doctors.member_reads, 1 + 2);
    // Eight refusals of one command: written at the 1st, then again at the 2nd, 4th and 8th,
    // with the count.
    EXPECT_EQ(err.count("report-r1 penceresinin note_read çağrısı reddedildi: pencerenin açıldığı "
                        "nesneye ait değil"),
              1u);
    // r1 has four refusals per round, eight in all: one first line, then repeat lines at the 2nd,
    // 4th and 8th, the last carrying its count.
    EXPECT_EQ(err.count("report-r1 penceresinin note_read çağrısı yine reddedildi"), 3u);
    EXPECT_EQ(err.count("(8. kez)"), 1u);
    // The refused patient id never appears in the log.
    EXPECT_EQ(err.count("p3"), 0u);
}

// A capture preview confirms its own capture only; the main window any.
TEST(OpenedWindows, APreviewConfirmsOnlyItsOwnCapture) {
    OpenedDispatcher o;
    auto& d = o.d;
    // preview-c2's address names no capture, so it can confirm none.
    d.rights().window_opened("preview-c1", "main", "index.html?capture=c1");
    d.rights().window_opened("preview-c2", "main", "index.html");
    const auto confirm = [](ordered_json payload) {
        return ordered_json{{"event", "capture:preview_confirmed"},
                            {"payload", std::move(payload)}};
    };
    struct Case {
        std::string window, cmd;
        ordered_json args;
        bool allowed;
    };
    // emit and emit_to are judged alike: the payload's captureId must equal c1, and a number, null
    // or missing payload is refused.
    for (const auto& c : std::vector<Case>{
             {"preview-c1", "event.emit", confirm({{"captureId", "c1"}}), true},
             {"preview-c1", "event.emit_to", confirm({{"captureId", "c1"}}), true},
             {"preview-c1", "event.emit", confirm({{"captureId", "c2"}}), false},
             {"preview-c1", "event.emit_to", confirm({{"captureId", "c2"}}), false},
             {"preview-c1", "event.emit", confirm({{"captureId", 1}}), false},
             {"preview-c1", "event.emit", confirm(nullptr), false},
             {"preview-c1", "event.emit", {{"event", "capture:preview_confirmed"}}, false},
             {"preview-c2", "event.emit", confirm({{"captureId", ""}}), false},
             {"preview-c3", "event.emit", confirm({{"captureId", "c3"}}), false},
             {"main", "event.emit", confirm({{"captureId", "c9"}}), true},
         })
        EXPECT_EQ(d.rights().allows_builtin(c.window, c.cmd, c.args), c.allowed)
            << c.window << " " << c.cmd << " " << c.args.dump();
}

// The windows opened for a doctor are closed when that doctor leaves, and from then on nothing
// they ask is done: commands, events and built-ins are refused alike; closing itself still is.
TEST(OpenedWindows, AWindowOfADoctorWhoLeftIsClosedAndRefused) {
    OpenedDispatcher o;
    auto& d = o.d;
    std::mutex m;
    std::vector<std::string> closed;
    // The closer records the labels closed on a doctor change; the mutex guards the list because
    // the rights may call it from another thread.
    d.rights().set_window_closer([&](std::string label) {
        std::lock_guard lock(m);
        closed.push_back(std::move(label));
    });
    d.rights().window_opened("report-r1", "main", "index.html?reportRun=r1");
    d.rights().window_opened("preview-c1", "main", "index.html?capture=c1");
    const ordered_json own = {{"event", "capture:preview_confirmed"},
                              {"payload", {{"captureId", "c1"}}}};
    // Before any change both windows use their rights.
    ASSERT_EQ(lane_call(d, "note_read", "report-r1", {{"patientId", "p1"}}).first, true);
    ASSERT_TRUE(d.rights().allows_builtin("preview-c1", "event.emit", own));

    // The same doctor again closes nothing.
    o.doctors.sign_in("dr-a");
    // sign_in returns early for the doctor already signed in, so no window is closed.
    EXPECT_TRUE(closed.empty());
    testing::StderrCapture err;
    o.doctors.sign_in("dr-b");
    // The order in which the windows are closed is not fixed, so it is sorted before comparing.
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<std::string>{"preview-c1", "report-r1"}));
    o.sent.lines.clear();
    // Two rounds show the refusal holds and its repeat is logged with its count.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(lane_call(d, "note_read", "report-r1", {{"patientId", "p1"}}),
                  std::pair(false, json("note_read not allowed for window report-r1")));
        EXPECT_EQ(lane_call(d, "open_path", "report-r1", {{"filePath", "/x"}}).first, false);
        EXPECT_EQ(lane_call(d, "engine_pass", "preview-c1",
                            {{"msgType", "capture.read"}, {"payload", {{"captureId", "c1"}}}}),
                  std::pair(false, json("engine_pass not allowed for window preview-c1")));
    }
    EXPECT_TRUE(o.sent.lines.empty());
    // Event emits are refused like commands, and the save dialog built-in too.
    EXPECT_FALSE(d.rights().allows_builtin("preview-c1", "event.emit", own));
    EXPECT_FALSE(
        d.rights().allows_event("preview-c1", EventUse::emit, "capture:preview_confirmed"));
    EXPECT_FALSE(d.rights().allows_builtin("report-r1", "dialog.save", ordered_json::object()));
    // Closing itself stays allowed to a window whose doctor left.
    EXPECT_TRUE(d.rights().allows_builtin("report-r1", "window.close", {{"label", "report-r1"}}));
    EXPECT_EQ(err.count("report-r1 penceresinin note_read çağrısı reddedildi: pencerenin hekimi "
                        "oturumdan ayrıldı"),
              1u);
    EXPECT_EQ(err.count("report-r1 penceresinin note_read çağrısı yine reddedildi: pencerenin "
                        "hekimi oturumdan ayrıldı (2. kez)"),
              1u);
    // The main window keeps its rights; a report opened now is the new doctor's.
    EXPECT_EQ(lane_call(d, "note_read", "main", {{"patientId", "p9"}}).first, true);
    // A window opened after the change is bound to dr-b's turn and has its rights again.
    d.rights().window_opened("report-r1", "main", "index.html?reportRun=r1");
    EXPECT_EQ(lane_call(d, "note_read", "report-r1", {{"patientId", "p1"}}).first, true);

    // Signed out: the new doctor's windows close too; one opened with nobody signed in closes
    // at the next sign-in. Each window is closed once, by the end of the turn it was opened in:
    // the preview of dr-a's first turn, not gone yet, was closed at that turn's end.
    closed.clear();
    // Signing out ends dr-b's turn, which closes only the report opened in it; preview-c1 was
    // already closed at the end of dr-a's turn.
    o.doctors.sign_in(std::nullopt);
    EXPECT_EQ(closed, (std::vector<std::string>{"report-r1"}));
    EXPECT_EQ(lane_call(d, "note_read", "report-r1", {{"patientId", "p1"}}).first, false);
    // Opened with nobody signed in, this window belongs to that turn and is closed when dr-a signs
    // in.
    d.rights().window_opened("report-r1", "main", "index.html?reportRun=r1");
    closed.clear();
    o.doctors.sign_in("dr-a");
    // dr-a's new turn is not the turn preview-c1 was opened in, so its calls stay refused.
    EXPECT_EQ(closed, (std::vector<std::string>{"report-r1"}));
    // The preview of dr-a's first turn, still not gone, is not dr-a's again either.
    EXPECT_EQ(lane_call(d, "engine_pass", "preview-c1",
                        {{"msgType", "capture.read"}, {"payload", {{"captureId", "c1"}}}})
                  .first,
              false);
}

// A save dialog's file type and the names it grants are the table's for its purpose; the page
// proposes a file name only.
TEST(OpenedWindows, ASaveDialogIsTheTablesForItsPurpose) {
    OpenedDispatcher o;
    auto& d = o.d;
    struct Case {
        ordered_json args;
        std::string error;  // empty: shown
    };
    // The proposed name must be a bare file name that is not hidden; the purpose must be text and
    // known, and leaving out defaultPath is allowed.
    for (const auto& c : std::vector<Case>{
             {{{"purpose", "report-html"}, {"defaultPath", "rapor-r1.html"}}, ""},
             {{{"purpose", "report-html"}}, ""},
             {{{"purpose", "report-html"}, {"defaultPath", ".gizli"}},
              "`defaultPath` names a hidden file"},
             {{{"purpose", "report-html"}, {"defaultPath", ".bash_login"}},
              "`defaultPath` names a hidden file"},
             {ordered_json::object(), "no save dialog for this purpose"},
             {{{"purpose", "desktop"}}, "no save dialog for this purpose"},
             {{{"purpose", 1}}, "`purpose` is no text"},
             {{{"purpose", "report-html"}, {"defaultPath", "~/.bashrc"}},
              "`defaultPath` is a file name only"},
             {{{"purpose", "report-html"}, {"defaultPath", "/home/u/.bashrc"}},
              "`defaultPath` is a file name only"},
             {{{"purpose", "report-html"}, {"defaultPath", ".."}},
              "`defaultPath` is a file name only"},
             {{{"purpose", "report-html"}, {"defaultPath", "a\\\\b"}},
              "`defaultPath` is a file name only"},
         }) {
        // The comparison text is empty for a shown dialog and the error otherwise.
        auto shown = d.rights().save_dialog(c.args);
        EXPECT_EQ(shown ? std::string() : shown.error(), c.error) << c.args.dump();
    }
    // The page's own file types are not read: the dialog offers the table's.
    auto shown =
        d.rights().save_dialog({{"purpose", "report-html"},
                                {"defaultPath", "rapor.html"},
                                {"filters", {{{"name", "x"}, {"extensions", {"desktop", "sh"}}}}}});
    ASSERT_TRUE(shown.has_value());
    // options joins the given directory with the proposed name and offers only the table's filter
    // for the purpose.
    EXPECT_EQ(shown->options("/home/u/İndirilenler"),
              (ordered_json{{"defaultPath", "/home/u/İndirilenler/rapor.html"},
                            {"filters", {{{"name", "HTML"}, {"extensions", {"html"}}}}}}));
    d.rights().window_opened("report-r1", "main", "index.html?reportRun=r1");
    // The chosen "/home/u/rapor" becomes rapor.html, which report-r1 may now write.
    d.rights().save_dialog_answered("report-r1", "/home/u/rapor", *shown);
    // A proposed name is given the purpose's extension; the page's own is not its type.
    auto proposed = d.rights().save_dialog(
        {{"purpose", "report-html"}, {"defaultPath", "Hasta-raporu.desktop"}});
    ASSERT_TRUE(proposed.has_value());
    // The purpose's extension is added even to a name that has another: Hasta-raporu.desktop
    // becomes Hasta-raporu.desktop.html.
    EXPECT_EQ(proposed->options("/d")["defaultPath"], "/d/Hasta-raporu.desktop.html");
    // What the answer carries is of the purpose's type, whatever name the doctor typed: its
    // extension is added, a hidden file's name is refused.
    testing::ScratchDir there;
    // A file already at var.html: choosing var, which would become var.html, is refused as taken,
    // while choosing var.html itself is accepted. The extension check ignores case, so r.HTML is
    // kept.
    there.write("var.html", "önceki");
    struct Answer {
        std::string chosen;
        std::expected<json, std::string> answer;
    };
    for (const auto& c : std::vector<Answer>{
             {"/home/u/Hasta-raporu.desktop", "/home/u/Hasta-raporu.desktop.html"},
             {"/home/u/r.HTML", "/home/u/r.HTML"},
             {"/home/u/.bash_login", std::unexpected(std::string(kSaveHiddenName))},
             {"/home/u/.gizli.html", std::unexpected(std::string(kSaveHiddenName))},
             {(there.path() / "var").string(), std::unexpected(std::string(kSaveNameTaken))},
             {(there.path() / "var.html").string(), (there.path() / "var.html").string()},
         })
        EXPECT_EQ(d.rights().save_dialog_answered("report-r1", c.chosen, *shown), c.answer)
            << c.chosen;
    // Only the names the answers produced, and their -notlar.md companions, may be written; the
    // typed names and their other extensions may not.
    for (const auto& [path, allowed] : std::vector<std::pair<std::string, bool>>{
             {"/home/u/rapor", false},
             {"/home/u/rapor.html", true},
             {"/home/u/rapor-notlar.md", true},
             {"/home/u/rapor.desktop", false},
             {"/home/u/rapor.sh", false},
             {"/home/u/Hasta-raporu.desktop", false},
             {"/home/u/Hasta-raporu.desktop.html", true},
             {"/home/u/.bash_login", false},
             {"/home/u/.bash_login.html", false},
         })
        EXPECT_EQ(sync_call(d, "open_path", "report-r1", {{"filePath", path}})->first, allowed)
            << path;
}

// A call a window made before its doctor left is judged by what was bound when it arrived: the
// report's note waiting behind a busy storage lane lands for its author although the window was
// closed before the lane reached it; a call made after the change is refused at once.
TEST(OpenedWindows, ACallMadeBeforeAChangeIsJudgedByWhatWasBoundWhenItArrived) {
    OpenedDispatcher o;
    auto& d = o.d;
    // A no-op closer, so closing here records nothing.
    d.rights().set_window_closer([](std::string) {});
    d.rights().window_opened("report-r1", "main", "index.html?reportRun=r1");
    std::promise<void> busy, release;
    auto released = release.get_future().share();
    // A task posted to the storage lane blocks it; waiting on busy ensures the lane is taken
    // before the note calls are sent.
    asio::post(o.app.runtime().lane(Lane::storage), [&busy, released] {
        busy.set_value();
        released.wait();
    });
    busy.get_future().wait();
    auto send = [&](std::string patient) {
        auto answer = std::make_shared<std::promise<std::pair<bool, json>>>();
        Call c;
        c.name = "note_read";
        c.window_label = "report-r1";
        c.body = ordered_json{{"patientId", std::move(patient)}};
        c.responder = Responder([answer](bool ok, const json& v) { answer->set_value({ok, v}); });
        EXPECT_TRUE(d.invoke_handler(std::move(c)));
        return answer->get_future();
    };
    // Both calls arrive while the lane is busy and dr-a's binding still holds: p1 is a member of
    // run r1, p3 is not.
    auto own = send("p1");
    auto other = send("p3");
    o.doctors.sign_in("dr-b");
    d.rights().window_closed("report-r1");
    // A call made after the change and the close is refused at arrival, without waiting for the
    // lane.
    EXPECT_EQ(lane_call(d, "note_read", "report-r1", {{"patientId", "p1"}}),
              std::pair(false, json("note_read not allowed for window report-r1")));
    release.set_value();
    EXPECT_EQ(own.get(), std::pair(true, json(nullptr)));
    EXPECT_EQ(other.get(), std::pair(false, json("note_read not allowed for window report-r1")));
    // Once the lane is free, the earlier p1 call runs and is answered, p3 is refused, and only
    // p1's body ran.
    EXPECT_EQ(o.sent.lines, std::vector<std::string>{"note p1"});
}

// A window is bound to the turn it was opened in: after A, B and A again, a window of A's first
// turn that has not closed yet has no rights; the end of that turn closed it, once.
TEST(OpenedWindows, AWindowOfADoctorsEarlierTurnHasNoRightsInTheirNextTurn) {
    // This test uses the program's own window table and current-user setting rather than the
    // test's Doctors.
    CommandRegistry reg;
    static constexpr Arg<std::string> kRunId{"runId"};
    std::atomic<int> runs{0};
    reg.add_sync("run_read_meta", {kRunId}, [&runs](CommandContext&, Args&) {
        ++runs;
        return CommandResult(nullptr);
    });
    testing::TestApp app;
    // Set before the dispatcher is built, so report-r1 is opened in dr-a's first turn.
    storage::set_current_user_id("dr-a");
    Dispatcher d(app, reg, window_table());
    std::vector<std::string> closed;
    d.rights().set_window_closer(
        [&closed](std::string label) { closed.push_back(std::move(label)); });
    d.rights().window_opened("report-r1", "main", "index.html?reportRun=r1");
    EXPECT_EQ(sync_call(d, "run_read_meta", "report-r1", {{"runId", "r1"}}),
              std::pair(true, json(nullptr)));
    // Two changes put dr-a back in a new turn; report-r1 still belongs to the earlier one.
    storage::set_current_user_id("dr-b");
    storage::set_current_user_id("dr-a");
    EXPECT_EQ(sync_call(d, "run_read_meta", "report-r1", {{"runId", "r1"}}),
              std::pair(false, json("run_read_meta not allowed for window report-r1")));
    EXPECT_FALSE(d.rights().allows_builtin("report-r1", "dialog.save", ordered_json::object()));
    EXPECT_EQ(runs, 1);
    // The body ran only before the changes, and the end of dr-a's first turn closed the window
    // once.
    EXPECT_EQ(closed, (std::vector<std::string>{"report-r1"}));
    // Signs out so later tests start with nobody signed in.
    storage::set_current_user_id(std::nullopt);
}

// A flood of invented names fills only their own memo: every refusal of a command of the table
// is still written, with why it was refused, and its repeats are counted.
TEST(OpenedWindows, RefusalsOfCommandsAreLoggedWithWhyAfterAFloodOfInventedNames) {
    OpenedDispatcher o;
    auto& d = o.d;
    d.rights().set_window_closer([](std::string) {});
    d.rights().window_opened("report-r1", "main", "index.html?reportRun=r1");
    d.rights().window_opened("preview-c1", "main", "index.html?capture=c1");
    testing::StderrCapture err;
    // Enough invented names to fill report-r1's memo; the assertion below confirms the full line
    // was written.
    for (int n = 0; n < 1100; ++n)
        EXPECT_FALSE(sync_call(d, fmt::format("uydurma_{}", n), "report-r1", {})->first);
    ASSERT_EQ(err.count("yenileri artık günlüğe yazılmıyor"), 1u);

    struct Case {
        std::string label, name;
        ordered_json body;
        std::string line;
    };
    // Refusals of the table's commands are still logged, each with its reason: the window's kind
    // does not allow it, or the argument is not of the window's object. A message type refused by
    // the pass-through is logged under its type.
    const std::vector<Case> cases = {
        {"report-r1",
         "engine_pass",
         {{"msgType", "ping"}},
         "[ipc] report-r1 penceresinin engine_pass çağrısı reddedildi: pencerenin türüne izin "
         "verilmiyor"},
        {"report-r1",
         "note_read",
         {{"patientId", "p3"}},
         "[ipc] report-r1 penceresinin note_read çağrısı reddedildi: pencerenin açıldığı nesneye "
         "ait değil"},
        {"preview-c1",
         "authorize",
         {{"accountId", "a2"}},
         "[ipc] preview-c1 penceresinin authorize çağrısı reddedildi: pencerenin açıldığı "
         "nesneye ait değil"},
        {"preview-c1",
         "engine_pass",
         {{"msgType", "session.close"}},
         "[ipc] preview-c1 penceresinin session.close çağrısı reddedildi: pencerenin türüne izin "
         "verilmiyor"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(lane_call(d, c.name, c.label, c.body).first) << c.line;
        EXPECT_EQ(err.count(c.line), 1u) << c.line;
    }
    // Repeats of one: written again at the 2nd and the 4th, with the count.
    for (int n = 0; n < 4; ++n) (void)lane_call(d, "engine_pass", "report-r1", {{"msgType", "x"}});
    // The report's engine_pass now has five refusals in all: lines at the 1st, 2nd and 4th, none
    // at the 5th.
    EXPECT_EQ(err.count("report-r1 penceresinin engine_pass çağrısı reddedildi"), 1u);
    EXPECT_EQ(err.count("report-r1 penceresinin engine_pass çağrısı yine reddedildi"), 2u);
    EXPECT_EQ(err.count("verilmiyor (2. kez)"), 1u);
    EXPECT_EQ(err.count("verilmiyor (5. kez)"), 0u);
    EXPECT_EQ(err.count("verilmiyor (4. kez)"), 1u);
    // Its doctor left.
    o.doctors.sign_in("dr-b");
    // After its doctor leaves, report-r1's refusal is logged with that reason.
    EXPECT_FALSE(lane_call(d, "open_path", "report-r1", {{"filePath", "/x"}}).first);
    EXPECT_EQ(err.count("[ipc] report-r1 penceresinin open_path çağrısı reddedildi: pencerenin "
                        "hekimi oturumdan ayrıldı"),
              1u);
    // No refusal here was logged as a window missing from the table.
    EXPECT_EQ(err.count("pencere tablosunda yok"), 0u);
}

}  // namespace
}  // namespace nuvak
