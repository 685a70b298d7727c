/*
 * Tests the shell's built-in helpers: name and label checks for events and windows, turning
 * page-given addresses into application addresses, the fixed error texts, path commands resolved
 * against a given working directory, and the event built-ins that count listeners and hand emits
 * to a queue callback. Each test feeds a table of cases through one function and compares the
 * value or the ShellError. The event tests share one ListenerCounts map across their cases, so
 * case order matters: later expectations depend on earlier listens and unlistens.
 */
#include "shell/builtins.hpp"

#include <gtest/gtest.h>

namespace nuvak::shell {
namespace {

TEST(ShellNames, EventNamesAndLabels) {
    const std::pair<const char*, bool> cases[] = {
        {"sidecar:engine_ready", true},
        {"updater://progress", true},
        {"usage:queued", true},
        {"report-run_1", true},
        {"", false},
        {"a b", false},
        {"ölçü", false},
        {"a.b", false},
        {"x\n", false},
    };
    for (auto [name, ok] : cases) {
        EXPECT_EQ(valid_event_name(name), ok) << name;
        EXPECT_EQ(valid_window_label(name), ok) << name;
    }
}

TEST(ShellWindows, OnlyApplicationRelativeAddresses) {
    // Only relative addresses are joined onto the origin. A leading '/' is kept once, a bare path
    // gets one inserted, and a query alone lands on "/". An address with a scheme is refused with
    // not_app_relative naming the input, even the application's own origin. So are "//", '/'
    // followed by a backslash, the empty text and a newline.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html?reportRun=r1", "nuvak://localhost/index.html?reportRun=r1"},
        {"index.html?authPanel=a", "nuvak://localhost/index.html?authPanel=a"},
        {"?capturePreview=c:1", "nuvak://localhost/?capturePreview=c:1"},
        {"https://example.com/", nullptr},
        {"javascript:alert(1)", nullptr},
        {"nuvak://localhost/index.html", nullptr},
        {"//example.com/x", nullptr},
        {"/\\example.com", nullptr},
        {"data:text/html,x", nullptr},
        {"", nullptr},
        {"/a\nb", nullptr},
    };
    for (auto [url, expected] : cases) {
        auto r = app_relative_url(url, "nuvak://localhost");
        if (expected) {
            ASSERT_TRUE(r) << url;
            EXPECT_EQ(*r, expected);
        } else {
            ASSERT_FALSE(r) << url;
            EXPECT_EQ(r.error(), ShellError::not_app_relative(url));
        }
    }
}

TEST(ShellErrors, EachKindHasItsFixedPageText) {
    // Every factory's text is fixed; bad_request prefixes "invalid request: ", while failed passes
    // its message through unchanged.
    const std::pair<ShellError, const char*> cases[] = {
        {ShellError::not_allowed("app.version", "foo"), "app.version not allowed for window foo"},
        {ShellError::invalid_event_name("a b"),
         "invalid event name `a b`: only alphanumeric characters, `-`, `/`, `:` and `_` are "
         "allowed"},
        {ShellError::invalid_label("x y"),
         "invalid window label `x y`: only alphanumeric characters, `-`, `/`, `:` and `_` are "
         "allowed"},
        {ShellError::window_exists("report-r1"), "a window with label `report-r1` already exists"},
        {ShellError::window_not_found("nope"), "window `nope` not found"},
        {ShellError::not_app_relative("https://x/"),
         "window address `https://x/` is not inside the application"},
        {ShellError::bad_request("no command name"), "invalid request: no command name"},
        {ShellError::failed("no test driver is connected to open windows"),
         "no test driver is connected to open windows"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(page_text(error), text);
    EXPECT_EQ(ShellError::not_allowed("a", "b").kind, ShellError::Kind::NotAllowed);
    // Equality compares the kind too: the same label under two kinds is not equal.
    EXPECT_NE(ShellError::window_exists("a"), ShellError::window_not_found("a"));
}

TEST(ShellWindows, OriginOfAnAddress) {
    // Scheme, host and port are kept, and path and query dropped. An address without a "//"
    // authority, such as about:blank, gives the empty origin.
    EXPECT_EQ(origin_of("nuvak://localhost/index.html?x=1"), "nuvak://localhost");
    EXPECT_EQ(origin_of("nuvak://localhost"), "nuvak://localhost");
    EXPECT_EQ(origin_of("http://localhost:1420/"), "http://localhost:1420");
    EXPECT_EQ(origin_of("about:blank"), "");
}

TEST(ShellPaths, Helpers) {
    struct Case {
        const char* cmd;
        json args;
        json expected;
    };
    // join collapses ".." ("/a/b" then "../c" gives "/a/c") and skips empty parts, keeps a
    // trailing slash, and joins nothing to ".". resolve restarts at the last absolute part, so "x"
    // is discarded for "/etc". It prefixes a relative result with the working directory "/work"
    // and drops a trailing slash. normalize keeps leading ".." on a relative path but drops them
    // at the root.
    const std::vector<Case> cases = {
        {"path.join", {{"paths", {"/a/b", "../c", "d.txt"}}}, "/a/c/d.txt"},
        {"path.join", {{"paths", {"a", "", "b/"}}}, "a/b/"},
        {"path.join", {{"paths", json::array()}}, "."},
        {"path.resolve", {{"paths", {"x", "/etc", "y/./z"}}}, "/etc/y/z"},
        {"path.resolve", {{"paths", {"rel"}}}, "/work/rel"},
        {"path.resolve", {{"paths", {"/a/b/"}}}, "/a/b"},
        {"path.basename", {{"path", "/tmp/rapor.html"}}, "rapor.html"},
        {"path.basename", {{"path", "/tmp/rapor.html"}, {"ext", ".html"}}, "rapor"},
        {"path.basename", {{"path", "/tmp/dir/"}}, "dir"},
        {"path.basename", {{"path", "/"}}, ""},
        {"path.dirname", {{"path", "/tmp/a/b.txt"}}, "/tmp/a"},
        {"path.dirname", {{"path", "/b.txt"}}, "/"},
        {"path.dirname", {{"path", "b.txt"}}, "."},
        {"path.extname", {{"path", "a/b.tar.gz"}}, ".gz"},
        {"path.extname", {{"path", "/x/.bashrc"}}, ""},
        {"path.extname", {{"path", "noext"}}, ""},
        {"path.normalize", {{"path", "/a//b/../c/."}}, "/a/c"},
        {"path.normalize", {{"path", "../../x"}}, "../../x"},
        {"path.normalize", {{"path", "/../x"}}, "/x"},
        {"path.normalize", {{"path", ""}}, "."},
        {"path.is_absolute", {{"path", "/x"}}, true},
        {"path.is_absolute", {{"path", "x/y"}}, false},
    };
    for (const auto& c : cases) {
        // The third argument is the working directory; among these cases only path.resolve depends
        // on it.
        auto r = path_builtin(c.cmd, c.args, "/work");
        ASSERT_TRUE(r) << c.cmd << " " << c.args.dump();
        EXPECT_EQ(*r, c.expected) << c.cmd << " " << c.args.dump();
    }
}

TEST(ShellPaths, BadArguments) {
    // A missing argument yields bad_request naming the key; one non-string member fails the whole
    // list; an unknown path command yields an error of unchecked kind.
    EXPECT_EQ(path_builtin("path.basename", json::object(), "/").error(),
              ShellError::bad_request("`path` must be a string"));
    EXPECT_EQ(path_builtin("path.join", {{"paths", {1}}}, "/").error(),
              ShellError::bad_request("`paths` must be a list of strings"));
    EXPECT_FALSE(path_builtin("path.nope", {{"path", "/"}}, "/"));
}

TEST(ShellEvents, ListenCountsAndEmitTargets) {
    ListenerCounts listening;
    std::vector<std::pair<std::optional<std::string>, std::string>> queued;
    // The stub repeats the name check, then records the target and "event payload-dump". emit_to
    // carries its label as the target, plain emit carries none.
    QueueEvent queue = [&](std::optional<std::string> target, std::string_view event,
                           const ordered_json& payload) -> std::expected<void, ShellError> {
        if (!valid_event_name(event)) return std::unexpected(ShellError::invalid_event_name(event));
        queued.emplace_back(std::move(target), std::string(event) + " " + payload.dump());
        return {};
    };
    struct Case {
        const char* cmd;
        ordered_json args;  // as a page's message is read: members in the page's order
        std::expected<json, ShellError> answer;
    };
    // The cases run in order against one ListenerCounts, so two listens and one unlisten leave
    // "alarm:state" at 1. A missing "event" key is checked as the empty name. An emit without a
    // payload sends null.
    const Case cases[] = {
        {"event.listen", {{"event", "alarm:state"}}, json(nullptr)},
        {"event.listen", {{"event", "alarm:state"}}, json(nullptr)},
        {"event.unlisten", {{"event", "alarm:state"}}, json(nullptr)},
        {"event.listen",
         {{"event", "a b"}},
         std::unexpected(ShellError::invalid_event_name("a b"))},
        {"event.listen", json::object(), std::unexpected(ShellError::invalid_event_name(""))},
        {"event.emit", {{"event", "x:1"}, {"payload", {1, 2}}}, json(nullptr)},
        {"event.emit_to", {{"label", "report-r"}, {"event", "x:2"}}, json(nullptr)},
        // The payload goes to the listening windows as the page wrote it.
        {"event.emit",
         {{"event", "x:3"}, {"payload", {{"captureId", "c1"}, {"accountId", "a1"}}}},
         json(nullptr)},
        {"event.emit",
         {{"event", "bad name"}},
         std::unexpected(ShellError::invalid_event_name("bad name"))},
    };
    for (const auto& c : cases) {
        // The outer result is empty only for a command that is no event built-in, as "window.list"
        // shows below; a refusal arrives as the inner value's error.
        auto r = event_builtin(c.cmd, c.args, listening, queue);
        ASSERT_TRUE(r.has_value()) << c.cmd;
        EXPECT_EQ(*r, c.answer) << c.cmd << " " << c.args.dump();
    }
    EXPECT_EQ(listening["alarm:state"], 1);
    EXPECT_FALSE(listening.contains("a b"));
    // Only the three valid emits reached the queue: the invalid names were refused before anything
    // was counted or queued.
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0], std::make_pair(std::optional<std::string>(), std::string("x:1 [1,2]")));
    EXPECT_EQ(queued[1],
              std::make_pair(std::optional<std::string>("report-r"), std::string("x:2 null")));
    // The payload keeps the page's key order, captureId before accountId, because the arguments
    // are ordered_json.
    EXPECT_EQ(queued[2], std::make_pair(std::optional<std::string>(),
                                        std::string(R"(x:3 {"captureId":"c1","accountId":"a1"})")));
    EXPECT_FALSE(event_builtin("window.list", json::object(), listening, queue).has_value());
}

// What the window table is asked about an event built-in: the event it listens to or emits.
TEST(ShellEvents, TheEventABuiltInUsesIsCheckedByName) {
    struct Case {
        const char* cmd;
        json args;
        std::optional<std::pair<bool, std::string>> use;  // emit?, event
    };
    // emit_to reports the event it emits, not its label. unlisten and non-event commands give
    // nullopt, so the table is asked nothing for them.
    const Case cases[] = {
        {"event.listen",
         {{"event", "sidecar:session_status"}},
         std::pair(false, "sidecar:session_status")},
        {"event.emit", {{"event", "capture:x"}, {"payload", 1}}, std::pair(true, "capture:x")},
        {"event.emit_to",
         {{"label", "main"}, {"event", "capture:x"}},
         std::pair(true, "capture:x")},
        // A missing or non-text name is checked as the empty name, which no table lists.
        {"event.listen", json::object(), std::pair(false, "")},
        {"event.emit", {{"event", 7}}, std::pair(true, "")},
        {"event.unlisten", {{"event", "sidecar:session_status"}}, std::nullopt},
        {"window.create", {{"label", "report-x"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = event_request(c.cmd, c.args);
        ASSERT_EQ(r.has_value(), c.use.has_value()) << c.cmd;
        if (r) {
            EXPECT_EQ(std::pair(r->emit, r->event), *c.use) << c.cmd << " " << c.args.dump();
        }
    }
}

// The close button asks the page only while at least one of its listeners is registered.
TEST(ShellEvents, CloseRequestFollowsThePagesListeners) {
    ListenerCounts listening;
    // A queue that accepts everything keeps this test on listener counting alone.
    QueueEvent queue = [](std::optional<std::string>, std::string_view,
                          const json&) -> std::expected<void, ShellError> { return {}; };
    const json close_event = {{"event", std::string(kCloseRequested)}};
    struct Step {
        const char* cmd;
        json args;
        bool wants;
    };
    // Listening to an unrelated event does not count. The count never drops below zero: after two
    // listens and three unlistens, a single listen makes wants true again.
    const Step steps[] = {
        {"event.listen", {{"event", "x:other"}}, false},
        {"event.listen", close_event, true},
        {"event.listen", close_event, true},
        {"event.unlisten", close_event, true},
        {"event.unlisten", close_event, false},
        {"event.unlisten", close_event, false},  // more unlistens than listens stay at none
        {"event.listen", close_event, true},
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(event_builtin(s.cmd, s.args, listening, queue).has_value());
        EXPECT_EQ(wants_close_request(listening), s.wants) << s.cmd << " " << s.args.dump();
    }
    // An empty map has no listeners, so no close request is wanted.
    EXPECT_FALSE(wants_close_request({}));
}

}  // namespace
}  // namespace nuvak::shell
