// The engine bridge against the real stand-in engine, a child process speaking the protocol.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/doctor.hpp"
#include "core/state.hpp"
#include "services/engine/line_reader.hpp"
#include "services/engine/restart.hpp"
#include "services/engine/sidecar_restarts.hpp"
#include "services/storage/storage_paths.hpp"
#include "services/usage/usage.hpp"
#include "support/engine_fixture.hpp"
#include "support/test_app.hpp"

namespace nuvak {
namespace {

using namespace std::chrono_literals;
using testing::ask;
using testing::eventually;
using testing::run_task;
using testing::start_request;

// WORKAROUND(gcc12-coroutine): named values, no temporaries.
const std::chrono::milliseconds kSevenSeconds = 7s;

// The engine stdout readers' threads of this process, by the name the system lists them by.
std::size_t reader_threads() {
    std::size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (testing::read_file(task.path() / "comm") == "engine-stdout\n") ++n;
    return n;
}

class EngineBridge : public ::testing::Test {
  protected:
    testing::TempDir dir;
    testing::TestApp app;
    std::shared_ptr<SidecarService> svc = std::make_shared<SidecarService>();

    void start(const json& scenario = json::object()) {
        auto config = testing::standin_config(dir, scenario, &app);
        auto started = run_task(app.runtime(), spawn_engine(svc, std::move(config)));
        ASSERT_TRUE(started) << format_sidecar_error(started.error());
    }
    std::shared_ptr<process::ChildProcess> child() { return svc->child(); }
    size_t pending_count() { return svc->pending_requests(); }
    std::vector<json> requests() { return testing::request_log(dir / "requests.jsonl"); }
    std::vector<json> events_named(const std::string& name) {
        std::vector<json> out;
        for (auto& [n, p] : app.events())
            if (n == name) out.push_back(p);
        return out;
    }
    void configure(const json& knobs) { testing::configure_standin(app.runtime(), svc, knobs); }
    void TearDown() override {
        if (auto c = child()) run_task(app.runtime(), c->kill_and_wait());
    }
};

TEST_F(EngineBridge, ReadyEventAndPing) {
    EXPECT_FALSE(svc->is_ready());
    start();
    // The flag is set before the event goes out; wait for both.
    ASSERT_TRUE(eventually([&] { return !events_named("sidecar:engine_ready").empty(); }));
    EXPECT_TRUE(svc->is_ready());
    auto ready = events_named("sidecar:engine_ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_TRUE(ready[0].is_null());
    auto pong = ask(app.runtime(), svc, "ping", std::nullopt, 5000ms);
    ASSERT_TRUE(pong);
    EXPECT_EQ(*pong, json("pong"));
    EXPECT_EQ(pending_count(), 0u);
}

TEST_F(EngineBridge, ManyConcurrentRequestsEachGetTheirOwnReply) {
    start();
    std::vector<std::future<std::expected<ordered_json, SidecarError>>> futures;
    for (int i = 0; i < 300; ++i) {
        if (i % 2)
            futures.push_back(start_request(app.runtime(), svc, "ping"));
        else
            futures.push_back(start_request(app.runtime(), svc, "no.such", json{{"i", i}}));
    }
    for (size_t i = 0; i < futures.size(); ++i) {
        auto r = futures[i].get();
        if (i % 2) {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, json("pong"));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, "UNKNOWN_TYPE");
        }
    }
    EXPECT_EQ(pending_count(), 0u);
    EXPECT_EQ(requests().size(), 300u);
}

TEST_F(EngineBridge, RepliesInReverseOrderReachTheirCallers) {
    start({{"reverse", true}});
    auto first = start_request(app.runtime(), svc, "ping");
    ASSERT_TRUE(eventually([&] { return requests().size() == 1; }));
    auto second = start_request(app.runtime(), svc, "crypto.set_master_key",
                                json{{"key", std::string(43, 'A') + "="}});
    EXPECT_EQ(*first.get(), json("pong"));
    EXPECT_EQ(*second.get(), json(true));
}

TEST_F(EngineBridge, RequestLinesCarryPayloadOnlyWhenGiven) {
    start();
    ASSERT_TRUE(ask(app.runtime(), svc, "ping"));
    ASSERT_FALSE(ask(app.runtime(), svc, "echo.me", json{{"a", 1}}));
    auto log = requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["keys"], json({"id", "type"}));
    EXPECT_EQ(log[1]["keys"], json({"id", "type", "payload"}));
    EXPECT_EQ(log[1]["message"]["payload"], json({{"a", 1}}));
    EXPECT_EQ(log[0]["message"]["id"].get<std::string>().size(), 36u);
}

TEST_F(EngineBridge, ErrorRepliesBecomeRemoteErrors) {
    struct Case {
        json knobs;
        std::string code, message;
    };
    const std::vector<Case> cases = {
        {json::object(), "UNKNOWN_TYPE", "Unknown message type: x.y"},
        {{{"errorReply", {{"x.y", {{"code", "BUSY"}, {"message", "meşgul"}}}}}}, "BUSY", "meşgul"},
        {{{"errorReply", nullptr}, {"malformedError", "string"}}, "UNKNOWN", "Unknown error"},
        {{{"malformedError", "codeOnly"}}, "UNKNOWN", "Unknown error"},
    };
    start();
    testing::StderrCapture err;
    for (const auto& c : cases) {
        configure(c.knobs);
        auto r = ask(app.runtime(), svc, "x.y", std::nullopt, 5000ms);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), SidecarError::remote(c.code, c.message)) << c.knobs.dump();
    }
    EXPECT_EQ(err.count("request failed: type=x.y id="), cases.size());
}

// The hospital ending a session is part of a healthy run: its answer is told at INFO, and no WARN
// line reaches the terminal; any other failure stays a warning.
TEST_F(EngineBridge, AnEndedHospitalSessionIsNoWarning) {
    start();
    testing::StderrCapture err;
    configure({{"errorReply",
                {{"consultation.fetch", {{"code", "AUTH_SESSION_LOST"}, {"message", "bitti"}}},
                 {"x.y", {{"code", "BUSY"}, {"message", "meşgul"}}}}}});
    ASSERT_FALSE(ask(app.runtime(), svc, "consultation.fetch", std::nullopt, 5000ms));
    EXPECT_EQ(err.count("[WARN] [rust:sidecar] request failed: type=consultation.fetch"), 0u)
        << err.text();
    EXPECT_EQ(err.count("[INFO] [rust:sidecar] request failed: type=consultation.fetch id="), 1u)
        << err.text();
    ASSERT_FALSE(ask(app.runtime(), svc, "x.y", std::nullopt, 5000ms));
    EXPECT_EQ(err.count("[WARN] [rust:sidecar] request failed: type=x.y id="), 1u) << err.text();
}

// A reply line beyond the reader's limit is dropped unread, and its request fails at once
// instead of waiting for its time-out; the engine stays usable.
TEST_F(EngineBridge, AReplyTooLongToReadFailsItsRequestAtOnce) {
    start();
    testing::StderrCapture err;
    configure({{"hugeReply", {{"x.big", process::kMaxLineBytes + 1024}}}});
    const std::chrono::milliseconds five_minutes = 300s;
    auto r = ask(app.runtime(), svc, "x.big", std::nullopt, five_minutes);
    ASSERT_FALSE(r);
    EXPECT_EQ(format_sidecar_error(r.error()),
              "Sidecar returned error: [REPLY_TOO_LARGE] Motor yanıtı 64 MiB sınırını aştı, "
              "okunmadı");
    EXPECT_EQ(pending_count(), 0u);
    EXPECT_EQ(err.count("xxxxxxxx"), 0u) << "nothing of the line is logged";
    auto pong = ask(app.runtime(), svc, "ping", std::nullopt, kSevenSeconds);
    ASSERT_TRUE(pong) << format_sidecar_error(pong.error());
}

TEST(ReplyIdAtStart, ReadsOnlyAPlainIdOpeningTheLine) {
    struct Case {
        std::string_view line;
        std::optional<std::string> id;
    };
    const std::string too_long = "{\"id\":\"" + std::string(kReplyIdMaxBytes + 1, 'a') + "\"";
    for (const auto& c : std::vector<Case>{
             {R"({"id":"3f2a-b","type":"result","payload":"xxx)", "3f2a-b"},
             {R"( { "id" : "abc_1")", "abc_1"},
             {R"({"type":"result","id":"abc")", std::nullopt},
             {R"({"id":"a\"b")", std::nullopt},
             {R"({"id":"")", std::nullopt},
             {R"({"id":"abc)", std::nullopt},
             {R"({"id":7,)", std::nullopt},
             {R"(["id","abc"])", std::nullopt},
             {too_long, std::nullopt},
         }) {
        EXPECT_EQ(reply_id_at_start(c.line), c.id) << c.line;
    }
}

TEST_F(EngineBridge, TimeoutRemovesTheEntryAndALateReplyIsDropped) {
    start({{"delay", {{"ping", 800}}}});
    testing::StderrCapture err;
    auto begin = std::chrono::steady_clock::now();
    auto r = ask(app.runtime(), svc, "ping", std::nullopt, 300ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SidecarError::Kind::Timeout);
    EXPECT_EQ(r.error().text, "ping");
    EXPECT_GE(r.error().elapsed_ms, 300u);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
    EXPECT_EQ(pending_count(), 0u);
    EXPECT_TRUE(err.contains("request timeout: type=ping id="));
    // The late reply arrives before the reply to a second request with the same delay: it
    // finds no entry and is dropped without a word; the second caller gets its own reply.
    EXPECT_EQ(*ask(app.runtime(), svc, "ping", std::nullopt, 5000ms), json("pong"));
    EXPECT_EQ(pending_count(), 0u);
    EXPECT_EQ(err.count("request timeout"), 1u);
    EXPECT_FALSE(err.contains("stdout parse error"));
}

// Replies that nobody waits for (a second copy, or an id never asked with) are dropped without a
// word, are not events, and leave every caller its own reply.
class EngineBridgeStrayReplies : public EngineBridge,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(EngineBridgeStrayReplies, AreDroppedQuietly) {
    start({{GetParam(), true}});
    ASSERT_TRUE(eventually([&] { return !events_named("sidecar:engine_ready").empty(); }));
    testing::StderrCapture err;
    for (int i = 0; i < 20; ++i) {
        if (i % 2) {
            EXPECT_EQ(*ask(app.runtime(), svc, "ping", std::nullopt, 5000ms), json("pong"));
        } else {
            auto r = ask(app.runtime(), svc, "no.such", json{{"i", i}}, 5000ms);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, "UNKNOWN_TYPE");
        }
    }
    EXPECT_EQ(pending_count(), 0u);
    // The last stray reply is read before the reply to this request.
    auto state = ask(app.runtime(), svc, "standin.state", std::nullopt, 5000ms);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["masterKeySet"], false);
    err.restore();
    // The log has the failed requests' lines and nothing else of ours; the engine's own start-up
    // line ("[engine] …") may be relayed after the capture began.
    auto log = err.text();
    std::istringstream lines(log);
    size_t ours = 0;
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("[engine] ")) ++ours;
    EXPECT_EQ(ours, 10u) << log;
    EXPECT_EQ(err.count("[WARN] [rust:sidecar] request failed: type=no.such id="), 10u) << log;
    EXPECT_EQ(app.events().size(), 1u);  // engine.ready only
}

INSTANTIATE_TEST_SUITE_P(Knobs, EngineBridgeStrayReplies,
                         ::testing::Values("replyTwice", "replyUnknownId"));

TEST_F(EngineBridge, SlowRepliesAreLogged) {
    start({{"delay", {{"ping", 2100}}}});
    testing::StderrCapture err;
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(ask(app.runtime(), svc, "crypto.set_master_key",
                    json{{"key", std::string(43, 'A') + "="}}));
    // A reply that came back within the limit is not logged; on a starved machine even an
    // undelayed reply can take longer, and then the line is right.
    if (std::chrono::steady_clock::now() - asked < 2000ms) {
        EXPECT_FALSE(err.contains("slow request"));
    }
    // Without a time-out the wait is not the engine's (the doctor's login, a run's length): the
    // terminal says nothing of it.
    ASSERT_TRUE(ask(app.runtime(), svc, "ping"));
    EXPECT_FALSE(err.contains("slow request")) << err.text();
    ASSERT_TRUE(ask(app.runtime(), svc, "ping", std::nullopt, 60s));
    EXPECT_TRUE(err.contains("slow request: type=ping id="));
}

TEST_F(EngineBridge, OddLinesOnStandardOutput) {
    const std::string big(1 << 20, 'x');
    testing::StderrCapture err;
    start({{"emitRaw",
            {"", "   ", "not json at all", R"({"type":"a","type":"b"})",
             R"({"id":7,"type":"result"})", json{{"type", "big.line"}, {"payload", big}}.dump(),
             R"({"type":"a.b.c","payload":[1]})", R"({"type":"bad type!"})",
             "{\"type\":\"cr.lf\"}\r", R"({"id":"nobody","type":"result"})"}}});
    ASSERT_TRUE(eventually([&] { return svc->is_ready(); }));
    auto bigs = events_named("sidecar:big_line");
    ASSERT_EQ(bigs.size(), 1u);
    EXPECT_EQ(bigs[0].get<std::string>().size(), big.size());
    EXPECT_EQ(events_named("sidecar:a_b_c"), std::vector<json>{json({1})});
    EXPECT_EQ(events_named("sidecar:cr_lf").size(), 1u);
    EXPECT_EQ(err.count("stdout parse error: "), 3u);
    EXPECT_FALSE(err.contains("bad type!"));
    // Names outside the event alphabet are dropped; nothing else was emitted.
    std::set<std::string> names;
    for (auto& [n, p] : app.events()) names.insert(n);
    EXPECT_EQ(names, (std::set<std::string>{"sidecar:big_line", "sidecar:a_b_c", "sidecar:cr_lf",
                                            "sidecar:engine_ready"}));
    EXPECT_EQ(*ask(app.runtime(), svc, "ping"), json("pong"));
}

// A line that cannot be read is logged by its reason, the request it ends and its length: never
// anything of its content, which may hold a patient's record.
TEST_F(EngineBridge, AnUnreadableLineIsLoggedByItsReasonIdAndLengthOnly) {
    const std::string name = "Hasta " + std::string(5000, 'Z');
    const std::vector<std::string> lines = {
        "{" + std::string(5000, 'Z'),                               // cut short
        R"({"type":"x","payload":{"name":")" + name + R"("})",      // unterminated object
        R"({"type":"x","id":")" + name,                             // unterminated string
        R"({"type":"x",")" + name + R"(":1,")" + name + R"(":2})",  // repeated key
        "\"" + name + "\"",                                         // not an object
        R"({"type":")" + name + "\x01\"}",                          // control character
        R"({"type":"x"} ")" + name + "\"",                          // trailing text
        R"({"type":"x","payload":)" + std::string(300, '[') + "\"" + name + "\"" +
            std::string(300, ']') + "}",  // too deep
    };
    testing::StderrCapture err;
    start({{"emitRaw", lines}});
    ASSERT_TRUE(eventually([&] { return svc->is_ready(); }));
    auto text = err.text();
    EXPECT_EQ(err.count("stdout parse error: "), lines.size()) << text;
    EXPECT_EQ(text.find("ZZ"), std::string::npos);
    EXPECT_EQ(text.find("Hasta"), std::string::npos);
    std::size_t at = 0;
    for (const auto& line : lines) {
        at = text.find("stdout parse error: ", at);
        ASSERT_NE(at, std::string::npos);
        auto end = text.find('\n', at);
        EXPECT_TRUE(text.substr(at, end - at)
                        .ends_with(fmt::format(" | id=- length={} bytes", line.size())))
            << text.substr(at, end - at);
        at = end;
    }
}

// A reply that cannot be read ends its request at once wherever its id stands, and when no id can
// be told, every waiting request the line names; a request the line does not name keeps waiting.
TEST_F(EngineBridge, AnUnreadableReplyEndsTheRequestsOfItsLineAtOnce) {
    start();
    const std::string deep = std::string(300, '[') + "\"Ayşe Yılmaz\"" + std::string(300, ']');
    const std::string reason = "Motor yanıtı okunamadı: nesting deeper than 256 levels";
    struct Case {
        std::string what;
        std::string line;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"the id last", R"({"type":"result","payload":)" + deep + R"(,"id":"$ID"})", reason},
        {"the id between", R"({ "type" : "result", "id" : "$ID" , "payload":)" + deep + "}",
         reason},
        {"the id's key escaped", R"({"type":"result","payload":)" + deep + R"(,"\u0069d":"$ID"})",
         reason},
        {"the id in the payload only",
         R"({"type":"result","payload":{"ref":["$ID",)" + deep + "]}}", reason},
        {"two ids", R"({"type":"result","id":"other","payload":[],"id":"$ID"})",
         "Motor yanıtı okunamadı: duplicate field …"},
    };
    // A request the engine never answers, waiting beside them.
    configure({{"noReply", {"x.quiet"}}});
    const std::chrono::milliseconds five_minutes = 300s;
    auto quiet = start_request(app.runtime(), svc, "x.quiet", std::nullopt, five_minutes);
    ASSERT_TRUE(eventually([&] { return pending_count() == 1; }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::StderrCapture err;
        configure({{"noReply", {"x.quiet"}}, {"rawReply", {{"x.bad", c.line}}}});
        auto r = ask(app.runtime(), svc, "x.bad", std::nullopt, five_minutes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), SidecarError::remote("REPLY_UNREADABLE", c.reason));
        EXPECT_EQ(pending_count(), 1u);
        EXPECT_FALSE(err.contains("Ayşe"));
        EXPECT_TRUE(err.contains(" | id=")) << err.text();
        EXPECT_FALSE(err.contains(" | id=-")) << err.text();
    }
    EXPECT_EQ(quiet.wait_for(0s), std::future_status::timeout);
    auto pong = ask(app.runtime(), svc, "ping", std::nullopt, kSevenSeconds);
    ASSERT_TRUE(pong) << format_sidecar_error(pong.error());
}

TEST(ReplyIdInLine, FindsTheOneTopLevelPlainIdWhereverItStands) {
    struct Case {
        std::string line;
        std::optional<std::string> id;
    };
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    for (const auto& c : std::vector<Case>{
             {R"({"id":"a-1","type":"result"})", "a-1"},
             {R"({"type":"result","payload":)" + deep + R"(,"id":"a_2"})", "a_2"},
             {R"( { "type" : "r" , "id" : "a3" } )", "a3"},
             {R"({"payload":{"id":"inner"},"s":"\"id\":\"x\"","id":"outer"})", "outer"},
             {R"({"payload":{"id":"inner"}})", std::nullopt},
             {R"({"id":"a","id":"b"})", std::nullopt},
             {R"({"id":"a b"})", std::nullopt},
             {R"({"id":7})", std::nullopt},
             {R"({"\u0069d":"a"})", std::nullopt},
             {R"({"type":"r","id":"a")", std::nullopt},
             {R"({"type":"r","id":"a"} x)", std::nullopt},
             {R"(["id","a"])", std::nullopt},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(reply_id_in_line(c.line), c.id) << c.line.substr(0, 60);
    }
}

TEST_F(EngineBridge, ReadyWithAnIdIsAReplyNotReadiness) {
    start({{"noReady", true}, {"emitRaw", {R"({"id":"x","type":"engine.ready"})"}}});
    EXPECT_EQ(*ask(app.runtime(), svc, "ping"), json("pong"));
    EXPECT_FALSE(svc->is_ready());
    EXPECT_TRUE(events_named("sidecar:engine_ready").empty());
}

TEST_F(EngineBridge, InvalidUtf8OnStdoutIsSkippedAndTheEngineStaysUsable) {
    testing::StderrCapture err;
    start({{"invalidUtf8", "stdout"}});
    ASSERT_TRUE(eventually([&] { return svc->is_ready(); }));
    EXPECT_TRUE(err.contains("stdout parse error: "));
    EXPECT_FALSE(svc->has_exited());
    EXPECT_EQ(*ask(app.runtime(), svc, "ping"), json("pong"));
}

TEST_F(EngineBridge, StandardErrorIsRelayedLossilyAndDrainedUnderAFlood) {
    testing::StderrCapture err;
    start({{"invalidUtf8", "stderr"}, {"stderrFlood", 3000}});
    ASSERT_TRUE(
        eventually([&] { return err.contains("[engine] [standin] flood done: 3000 lines"); }));
    EXPECT_TRUE(err.contains("[engine] bad \xEF\xBF\xBD(\xEF\xBF\xBD\n"));
    EXPECT_EQ(err.count("[engine] flood "), 3000u);
    EXPECT_EQ(*ask(app.runtime(), svc, "ping"), json("pong"));
}

TEST_F(EngineBridge, LastLineWithoutLineEndCountsThenEndOfOutput) {
    testing::StderrCapture err;
    start({{"rawTail", R"({"type":"tail.end"})"}});
    ASSERT_TRUE(eventually([&] { return svc->has_exited(); }));
    EXPECT_EQ(events_named("sidecar:tail_end").size(), 1u);
    // The end is marked under the request table's lock, before its line is written.
    EXPECT_TRUE(eventually([&] {
        return err.contains(
            "stdout closed (sidecar exited or pipe broke); dropped 0 pending request(s)");
    }));
    ASSERT_TRUE(eventually([&] { return child()->reaped(); }));
}

// An engine stopped as the program's end stops it ended as asked: its end is logged without a
// warning, which the terminal would show as a fault at every clean quit.
TEST_F(EngineBridge, AStoppedEnginesEndIsNoWarning) {
    start();
    ASSERT_TRUE(eventually([&] { return svc->is_ready(); }));
    testing::StderrCapture err;
    run_task(app.runtime(), stop_engine(svc, "kapanmadı"));
    ASSERT_TRUE(eventually([&] {
        return err.contains(
            "[INFO] [rust:sidecar] stdout closed (engine stopped); dropped 0 pending request(s)");
    })) << err.text();
    EXPECT_FALSE(err.contains("[WARN]")) << err.text();
}

TEST_F(EngineBridge, CrashFailsWaitingRequestsAndLaterOnesAtOnce) {
    start({{"crashAfter", {{"type", "automation.run"}, {"ms", 100}}}});
    testing::StderrCapture err;
    auto run = ask(app.runtime(), svc, "automation.run", json::object());
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), SidecarError::channel_closed());
    EXPECT_TRUE(svc->has_exited());
    EXPECT_TRUE(err.contains("dropped 1 pending request(s)"));
    auto later = ask(app.runtime(), svc, "ping");
    EXPECT_EQ(later.error(), SidecarError::not_running());
    EXPECT_EQ(pending_count(), 0u);
    // Ended by itself: reaped (no zombie), the handle stays for a restart.
    ASSERT_TRUE(eventually([&] { return child()->reaped(); }));
    EXPECT_NE(child(), nullptr);
    EXPECT_TRUE(svc->is_ready());
}

// A caller that is not a task (a thread waiting on a future) is answered, timed out and failed
// by the engine's end straight from the bridge, without a task of its own.
TEST_F(EngineBridge, ACallerWaitingOnAFutureGetsEveryEndingOfARequest) {
    start({{"noReply", {"automation.run"}}});
    auto request = [&](std::string type, std::optional<std::chrono::milliseconds> timeout) {
        return async_engine_request(svc, std::move(type), std::nullopt, timeout, asio::use_future);
    };
    EXPECT_EQ(*request("ping", 5000ms).get(), json("pong"));

    testing::StderrCapture err;
    auto timed = request("automation.run", 200ms).get();
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error().kind, SidecarError::Kind::Timeout);
    EXPECT_EQ(timed.error().text, "automation.run");
    EXPECT_GE(timed.error().elapsed_ms, 200u);
    EXPECT_TRUE(err.contains("request timeout: type=automation.run id="));
    EXPECT_EQ(pending_count(), 0u);

    std::vector<std::future<EngineReply>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(request("automation.run", std::nullopt));
    waiting.push_back(request("automation.run", 60000ms));
    ASSERT_TRUE(eventually([&] { return pending_count() == 4; }));
    run_task(app.runtime(), child()->kill_and_wait());
    for (auto& w : waiting) EXPECT_EQ(w.get().error(), SidecarError::channel_closed());
    EXPECT_TRUE(err.contains("dropped 4 pending request(s)"));
    EXPECT_EQ(pending_count(), 0u);
    EXPECT_EQ(request("ping", std::nullopt).get().error(), SidecarError::not_running());
}

// Threads waiting on futures read the engine's output themselves while no other thread does:
// many threads asking at once each get their own reply, and the engine dying while they wait
// (one of them reading) fails every waiting request.
TEST_F(EngineBridge, ThreadsWaitingOnFuturesGetTheirOwnRepliesAndTheEnginesEnd) {
    start({{"noReply", {"automation.run"}}});
    auto request = [&](std::string type, std::optional<ordered_json> payload) {
        return async_engine_request(svc, std::move(type), std::move(payload), std::nullopt,
                                    asio::use_future);
    };
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if ((t + i) % 2) {
                    auto r = request("ping", std::nullopt).get();
                    if (r && *r == json("pong")) ++right;
                } else {
                    auto r = request("no.such", json{{"i", i}}).get();
                    if (!r && r.error().code == "UNKNOWN_TYPE") ++right;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(right.load(), kThreads * kEach);
    EXPECT_EQ(pending_count(), 0u);

    testing::StderrCapture err;
    std::atomic<int> closed{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < 4; ++t)
        waiters.emplace_back([&] {
            auto r = request("automation.run", std::nullopt).get();
            if (!r && r.error() == SidecarError::channel_closed()) ++closed;
        });
    ASSERT_TRUE(eventually([&] { return pending_count() == 4; }));
    child()->signal_group(SIGKILL);
    for (auto& w : waiters) w.join();
    EXPECT_EQ(closed.load(), 4);
    EXPECT_TRUE(err.contains("dropped 4 pending request(s)"));
    EXPECT_EQ(pending_count(), 0u);
    EXPECT_TRUE(eventually([&] { return reader_threads() == 0; }));
}

// A task cancelled while it waits (here by with_timeout) ends its request: nothing is left in
// the table, and the engine still answers the next one.
TEST_F(EngineBridge, ACancelledTaskLeavesNoRequestBehind) {
    start({{"noReply", {"automation.run"}}});
    auto waited = run_task(
        app.runtime(),
        with_timeout(send_engine_request(svc, "automation.run", json::object(), std::nullopt),
                     200ms));
    EXPECT_FALSE(waited);
    EXPECT_EQ(pending_count(), 0u);
    EXPECT_EQ(*ask(app.runtime(), svc, "ping", std::nullopt, 5000ms), json("pong"));
}

// A bridge on a runtime of the test's own, which the test ends while the bridge still waits; an
// engine it started, which that leaves running, is stopped last.
class EngineBridgeRuntimeEnd : public ::testing::Test {
  protected:
    void start(const json& scenario) {
        auto started =
            run_task(*runtime, spawn_engine(svc, testing::standin_config(dir, scenario, nullptr)));
        ASSERT_TRUE(started) << format_sidecar_error(started.error());
        child = svc->child();
    }
    void TearDown() override {
        if (!child) return;
        Runtime rest;
        run_task(rest, child->kill_and_wait());
    }

    testing::TempDir dir;
    std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>();
    std::shared_ptr<SidecarService> svc = std::make_shared<SidecarService>();
    std::shared_ptr<process::ChildProcess> child;
};

// Requests wait outside the runtime's own operations, and the input's descriptor is watched
// for room: a runtime that ends before the bridge ends both, and unwinds the waiting tasks.
TEST_F(EngineBridgeRuntimeEnd, TheRuntimeEndingFirstEndsWhatTheBridgeKeepsOfIt) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    process::UniqueFd read_end(fds[0]);  // never read: the pipe fills
    std::future<EngineReply> waiting;
    {
        svc->attach_input(
            std::make_shared<EngineStdin>(runtime->executor(), process::UniqueFd(fds[1])));
        const json big = {{"data", std::string(100000, 'a')}};
        waiting = start_request(*runtime, svc, "bulk.data", big);
        ASSERT_TRUE(eventually([&] { return svc->input_backlog() > 0; }));
        auto timed = start_request(*runtime, svc, "ping", std::nullopt, 60000ms);
        ASSERT_TRUE(eventually([&] { return svc->pending_requests() == 2; }));
        runtime.reset();
        EXPECT_THROW(timed.get(), std::future_error);
    }
    EXPECT_EQ(svc->pending_requests(), 0u);
    EXPECT_THROW(waiting.get(), std::future_error);
    svc.reset();
}

// The stdout reader waits on a thread of its own; the engine ending wakes it, and the runtime
// ending stops it wherever it waits: in its wait for bytes, or for a reply's task that the
// stopped runtime will never run.
TEST_F(EngineBridge, TheEngineEndingWakesItsReaderAndEndsItsThread) {
    start({{"noReply", {"automation.run"}}});
    EXPECT_EQ(*ask(app.runtime(), svc, "ping", std::nullopt, 5000ms), json("pong"));
    EXPECT_EQ(reader_threads(), 1u);
    auto waiting = start_request(app.runtime(), svc, "automation.run", json::object());
    ASSERT_TRUE(eventually([&] { return pending_count() == 1; }));
    child()->signal_group(SIGKILL);
    EXPECT_EQ(waiting.get().error(), SidecarError::channel_closed());
    ASSERT_TRUE(eventually([&] { return child()->reaped(); }));
    EXPECT_TRUE(eventually([&] { return reader_threads() == 0; }));
}

TEST_F(EngineBridgeRuntimeEnd, TheRuntimeEndingStopsAReaderWaitingForBytes) {
    start({{"noReply", {"automation.run"}}});
    auto waiting = start_request(*runtime, svc, "automation.run", json::object());
    ASSERT_TRUE(eventually([&] { return svc->pending_requests() == 1; }));
    // The bridge goes first: its reader lives on with the runtime, and ends with it.
    svc.reset();
    runtime.reset();
    EXPECT_EQ(reader_threads(), 0u);
    EXPECT_THROW(waiting.get(), std::future_error);
    EXPECT_FALSE(child->reaped());  // the engine was left running
}

// A thread waiting on a future, reading the engine's output itself, is ended by the runtime's
// end as a promise dropped unset ends its future.
TEST_F(EngineBridgeRuntimeEnd, TheRuntimeEndingEndsAThreadThatReadsWhileItWaits) {
    start({{"noReply", {"automation.run"}}});
    auto request = [&](std::string type) {
        return async_engine_request(svc, std::move(type), std::nullopt, std::nullopt,
                                    asio::use_future);
    };
    // Answered first, so that the next waiting thread reads for itself.
    EXPECT_EQ(*request("ping").get(), json("pong"));
    auto waiting = request("automation.run");
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        try {
            waiting.get();
        } catch (const std::future_error&) {
            ended = true;
        }
    });
    ASSERT_TRUE(eventually([&] { return svc->pending_requests() == 1; }));
    svc.reset();
    runtime.reset();
    waiter.join();
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(reader_threads(), 0u);
}

TEST_F(EngineBridgeRuntimeEnd, TheRuntimeEndingStopsAReaderWaitingForAReplysTask) {
    // Each reply comes twice, late enough to find the runtime stopped.
    start({{"delay", {{"ping", 300}}}, {"replyTwice", true}});
    auto waiting = start_request(*runtime, svc, "ping", std::nullopt);
    ASSERT_TRUE(eventually([&] { return svc->pending_requests() == 1; }));
    runtime->shutdown();
    // The reply is handed to the stopped runtime; the reader then holds its copy until that task
    // has run, which it never will.
    ASSERT_TRUE(eventually([&] { return svc->pending_requests() == 0; }));
    runtime.reset();
    EXPECT_EQ(reader_threads(), 0u);
    EXPECT_THROW(waiting.get(), std::future_error);
}

// A task sees its reply before the engine's next line is handled, though the reader reads on
// its own thread: a run learns its id before the run's events are seen.
TEST_F(EngineBridge, AReplysTaskRunsBeforeTheNextLineIsHandled) {
    std::atomic<bool> went_on{false};
    std::promise<bool> seen;
    std::atomic<bool> first{true};
    svc->on_event([&](const SidecarMessage& m) {
        if (m.type == "automation.lifecycle" && m.payload.value("phase", "") == "completed" &&
            first.exchange(false))
            seen.set_value(went_on.load());
    });
    start({{"runAnswerAtStart", true}});
    std::promise<void> resumed;
    std::promise<void> release;
    auto run = [](std::shared_ptr<SidecarService> svc, json payload, std::promise<void>& resumed,
                  std::shared_future<void> released, std::atomic<bool>& went_on) -> Task<void> {
        auto r = co_await send_engine_request(svc, "automation.run", payload, 5000ms);
        EXPECT_TRUE(r) << format_sidecar_error(r.error());
        resumed.set_value();
        released.wait();  // the task is still busy with its reply
        went_on = true;
    };
    const json payload = {{"automationId", "vizit-mock"}, {"runId", "r-1"}};
    auto task = run(svc, payload, resumed, release.get_future().share(), went_on);
    auto done = asio::co_spawn(app.runtime().io(), std::move(task), asio::use_future);
    resumed.get_future().wait();
    auto seen_went_on = seen.get_future();
    // The run's next event is already on its way; it waits for the task.
    EXPECT_EQ(seen_went_on.wait_for(300ms), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(seen_went_on.get());
    done.get();
}

// A restart while the old engine's reader waits: the old engine's requests end with it, its
// reader's thread ends, the new engine answers.
TEST_F(EngineBridge, ARestartWhileTheReaderWaitsEndsTheOldReader) {
    start({{"noReply", {"automation.run"}}});
    auto old_child = child();
    auto waiting = start_request(app.runtime(), svc, "automation.run", json::object());
    ASSERT_TRUE(eventually([&] { return pending_count() == 1; }));
    auto outcome = run_task(app.runtime(), restart_engine(svc));
    ASSERT_TRUE(outcome) << format_sidecar_error(outcome.error());
    EXPECT_EQ(*outcome, RestartOutcome::Restarted);
    EXPECT_EQ(waiting.get().error(), SidecarError::channel_closed());
    EXPECT_NE(child(), old_child);
    EXPECT_EQ(*ask(app.runtime(), svc, "ping", std::nullopt, 5000ms), json("pong"));
    EXPECT_TRUE(eventually([&] { return reader_threads() == 1; }));
}

TEST_F(EngineBridge, OldReaderEndingTouchesOnlyItsOwnGeneration) {
    start({{"noReply", {"automation.run"}}});
    auto first_child = child();
    auto old_request = start_request(app.runtime(), svc, "automation.run", json::object());
    ASSERT_TRUE(eventually([&] { return pending_count() == 1; }));
    start({{"noReply", {"automation.run"}}});  // a restart: generation 2
    EXPECT_EQ(svc->generation(), 2u);
    auto new_request = start_request(app.runtime(), svc, "automation.run", json::object());
    ASSERT_TRUE(eventually([&] { return pending_count() == 2; }));

    run_task(app.runtime(), first_child->kill_and_wait());
    EXPECT_EQ(old_request.get().error(), SidecarError::channel_closed());
    EXPECT_EQ(pending_count(), 1u);
    EXPECT_FALSE(svc->has_exited());
    EXPECT_EQ(new_request.wait_for(100ms), std::future_status::timeout);

    run_task(app.runtime(), child()->kill_and_wait());
    EXPECT_EQ(new_request.get().error(), SidecarError::channel_closed());
    EXPECT_TRUE(svc->has_exited());
}

TEST_F(EngineBridge, EndOfInputEndsTheEngine) {
    start();
    ASSERT_TRUE(eventually([&] { return svc->is_ready(); }));
    svc->close_input();
    auto c = child();
    EXPECT_TRUE(run_task(app.runtime(), c->wait_for(kSevenSeconds)));
    auto status = *c->try_reap();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(EngineBridge, EngineIgnoringEndOfInputIsKilledAfterSevenSeconds) {
    start({{"ignoreStdinEof", true}});
    ASSERT_TRUE(eventually([&] { return svc->is_ready(); }));
    svc->close_input();
    auto c = child();
    EXPECT_FALSE(run_task(app.runtime(), c->wait_for(kSevenSeconds)));
    auto status = run_task(app.runtime(), c->kill_and_wait());
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(EngineBridge, SpawnFailureKeepsTheConfigForALaterRestart) {
    testing::StderrCapture err;
    auto config = testing::standin_config(dir, json::object(), &app);
    config.program = (dir / "no-node-here").string();
    auto r = run_task(app.runtime(), spawn_engine(svc, config));
    ASSERT_FALSE(r);
    EXPECT_EQ(format_sidecar_error(r.error()),
              "Spawn failed: No such file or directory (os error 2)");
    EXPECT_TRUE(err.contains("spawn failed: command=" + config.program + " args=[\"" +
                             testing::standin_bundle().string() + "\"] error=No such file"));
    EXPECT_TRUE(err.contains("spawning sidecar: command=" + config.program));
    {
        auto kept = restarts_of(*svc).spawn_config();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->program, config.program);
    }
    EXPECT_EQ(ask(app.runtime(), svc, "ping").error(), SidecarError::not_running());
    EXPECT_EQ(pending_count(), 0u);
}

// An engine that stops reading its input: requests fail by their time-out, which counts the
// time their lines wait to be written, and the runtime's threads stay free for everything else.
TEST_F(EngineBridge, AnEngineThatStopsReadingNeverHoldsAThread) {
    start({{"stopReading", true}});
    ASSERT_TRUE(eventually([&] { return svc->is_ready(); }));
    const json big = {{"data", std::string(30000, 'a')}};
    std::vector<std::future<std::expected<ordered_json, SidecarError>>> replies;
    for (int i = 0; i < 4; ++i)
        replies.push_back(start_request(app.runtime(), svc, "bulk.data", big, 800ms));
    // The pipe is full while the four wait.
    ASSERT_TRUE(eventually([&] { return svc->input_backlog() > 0; }));
    EXPECT_EQ(asio::post(app.runtime().io(), asio::use_future).wait_for(5s),
              std::future_status::ready);
    for (auto& r : replies) {
        auto result = r.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, SidecarError::Kind::Timeout);
        EXPECT_EQ(result.error().text, "bulk.data");
        EXPECT_GE(result.error().elapsed_ms, 800u);
    }
    EXPECT_EQ(pending_count(), 0u);
    // A request without a time-out waits until the engine goes: its line was never written
    // (the write behind it fails) or the engine's output ends, whichever is seen first.
    auto open = start_request(app.runtime(), svc, "ping");
    EXPECT_EQ(open.wait_for(100ms), std::future_status::timeout);
    run_task(app.runtime(), child()->kill_and_wait());
    auto error = open.get().error();
    EXPECT_TRUE(error == SidecarError::channel_closed() ||
                error == SidecarError::send_failed("Broken pipe (os error 32)"))
        << format_sidecar_error(error);
}

TEST(EngineBridgeWrites, BrokenPipeIsASendFailure) {
    std::signal(SIGPIPE, SIG_IGN);  // as the program does at its start
    testing::TestApp app;
    auto svc = std::make_shared<SidecarService>();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    svc->attach_input(
        std::make_shared<EngineStdin>(app.runtime().executor(), process::UniqueFd(fds[1])));
    auto r = ask(app.runtime(), svc, "ping");
    EXPECT_EQ(r.error(), SidecarError::send_failed("Broken pipe (os error 32)"));
    EXPECT_EQ(svc->pending_requests(), 0u);
}

TEST_F(EngineBridge, LifecycleEventsFeedTheUsageQueue) {
    install_id::Secret secret{};
    app.state_.usage = std::make_shared<UsageTracker>(
        dir / "usage-queue.json", "0.8.3", "linux-x86_64", secret, std::vector<QueuedRun>{});
    observe_run_usage(*svc, app.state_.usage, app, [] { return doctor::signed_in().user; });
    storage::set_current_user_id("u-1");
    const std::string done_run = "3f2b6f0e-8a1d-4c55-9f0e-0123456789ab";
    const std::string open_run = "4f2b6f0e-8a1d-4c55-9f0e-0123456789ab";
    start({{"crashAfter", {{"type", "automation.run"}, {"ms", 200}}},
           {"emit",
            {{{"type", "automation.lifecycle"},
              {"payload", {{"runId", 12}, {"phase", "completed"}, {"automationId", "a"}}}},
             {{"type", "automation.lifecycle"},
              {"payload", {{"runId", done_run}, {"phase", "started"}, {"automationId", "a"}}}},
             {{"type", "automation.lifecycle"},
              {"payload",
               {{"runId", done_run},
                {"phase", "completed"},
                {"automationId", "a"},
                {"runResult", {{"data", {{"patientCount", 3}}}}}}}},
             {{"type", "automation.lifecycle"},
              {"payload", {{"runId", open_run}, {"phase", "started"}, {"automationId", "b"}}}}}}});
    ASSERT_TRUE(eventually([&] { return svc->is_ready(); }));
    EXPECT_EQ(events_named("sidecar:automation_lifecycle").size(), 4u);
    auto queued = app.state_.usage->queue_snapshot();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].run.run_id, done_run);
    EXPECT_EQ(queued[0].run.patient_count, 3u);
    EXPECT_EQ(events_named("usage:queued").size(), 1u);

    // The engine dies mid-run: the run still in flight becomes a "failed" row.
    auto run = ask(app.runtime(), svc, "automation.run", json::object());
    EXPECT_EQ(run.error(), SidecarError::channel_closed());
    ASSERT_TRUE(eventually([&] { return events_named("usage:queued").size() == 2; }));
    queued = app.state_.usage->queue_snapshot();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].run.run_id, open_run);
    EXPECT_EQ(queued[1].run.outcome, "failed");
    EXPECT_EQ(queued[1].user_id, std::optional<std::string>("u-1"));
    storage::set_current_user_id(std::nullopt);
}

}  // namespace
}  // namespace nuvak
