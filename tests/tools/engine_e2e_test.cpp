// End-to-end: the headless runner starts the stand-in engine from the build's staged resources
// exactly as the application does, and the engine and usage commands reach it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <regex>
#include <sstream>

#include "core/window_rights.hpp"
#include "platform/constants.hpp"
#include "support/invoke_process.hpp"

namespace nuvak {
namespace {

namespace fs = std::filesystem;
using testing::failed;
using testing::InvokeProcess;
using testing::ok;
using testing::outcome;
using testing::ScratchDir;
using namespace std::chrono_literals;

// A key of 32 bytes in standard base64, as crypto_get_master_key hands it to the web interface.
constexpr const char* kMasterKey = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";

// A runner in a private home whose engine logs every request it receives. The engine starts in
// the background, as in the application; `started()` waits for the first line it writes.
struct EngineApp {
    // `request_log` is declared before `app`, so it is built first and can be handed to the
    // runner's environment in this same initializer list.
    explicit EngineApp(const ScratchDir& dir, json scenario = json::object())
        : request_log(dir / "engine-requests.jsonl"),
          app(dir.path(), {{"NUVAK_STANDIN_LOG", request_log.string()},
                           {"NUVAK_STANDIN_SCENARIO", with_start_event(std::move(scenario))}}) {}

    // Any `emit` in the given scenario is replaced. Events a test needs later are sent through
    // `configure` instead.
    static std::string with_start_event(json scenario) {
        scenario["emit"] = json::array({{{"type", "standin.up"}}});
        return scenario.dump();
    }
    // The engine's `standin.up` event comes back as `sidecar:standin_up`, the first thing the
    // engine writes. Waiting for it does not wait for readiness, so it also works for an engine
    // that never reports ready.
    void started() { app.wait_event("sidecar:standin_up"); }

    // The engine's record of what reached it: each request line as it arrived.
    std::vector<json> requests(const std::string& type) const {
        std::vector<json> out;
        // Lines without a `message` member are skipped, and a message without `type` counts as
        // type "". A line that is not JSON makes `json::parse` throw.
        for (const auto& line : ScratchDir::read_lines(request_log)) {
            auto entry = json::parse(line);
            if (entry.contains("message") && entry["message"].value("type", "") == type)
                out.push_back(entry);
        }
        return out;
    }

    // `standin.configure` is an ordinary type, so it passes through `sidecar_request` and changes
    // the running engine's scenario.
    json configure(const json& knobs) {
        return app.call("sidecar_request", {{"msgType", "standin.configure"}, {"payload", knobs}});
    }

    // Closing the runner's input is how it is asked to end, and a clean end exits 0. Stderr is
    // attached to explain any other code.
    void stop() {
        app.close_input();
        EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    }

    fs::path request_log;
    InvokeProcess app;
};

// Looks only at the events already received and does not wait. A result is only meaningful after
// some later answer has been read.
bool has_event(const InvokeProcess& app, const std::string& name) {
    for (const auto& e : app.events())
        if (e["event"] == name) return true;
    return false;
}

TEST(EngineEndToEnd, TheRunnerStartsTheEngineFromTheStagedResources) {
    ScratchDir home;
    EngineApp e(home);
    // The readiness event carries no payload.
    EXPECT_EQ(e.app.wait_event("sidecar:engine_ready"), nullptr);
    EXPECT_EQ(outcome(e.app.call("sidecar_status")), ok(true));
    EXPECT_EQ(outcome(e.app.call("ping_sidecar")), ok("pong"));
    ASSERT_EQ(e.requests("ping").size(), 1u);
    // A request without a payload is written as a line with only `id` and `type`.
    EXPECT_EQ(e.requests("ping")[0]["keys"], json({"id", "type"}));
    e.stop();

    // The log is read after `stop`, once the runner has exited, so every record is in it.
    auto log = ScratchDir::read(e.app.log_file());
    auto staged = fs::path(NUVAK_STAGED_RESOURCES).string();
    EXPECT_NE(log.find("resource dir resolved → " + staged), std::string::npos) << log;
    // The runner starts the `node` found in the staged resource folder and passes it the engine
    // bundle from that same folder.
    EXPECT_NE(log.find("spawning sidecar: command=" + staged + "/node args=[\"" + staged +
                       "/engine.bundle.cjs\"]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("spawn ok — pipes hot"), std::string::npos) << log;
    // The engine's diagnostics land in the application's log.
    EXPECT_NE(log.find("[standin] started"), std::string::npos) << log;
}

TEST(EngineEndToEnd, ReadinessAndPingFollowTheEngine) {
    struct Case {
        std::string name;
        json scenario;
        json status, ping;
        bool ready_event;
    };
    // Fields are name, scenario, `sidecar_status` answer, ping answer (null means the error case)
    // and whether the readiness event appears. An engine that never reports ready still answers
    // ping, but its status stays false. A ping answer that is not a string reads as "unknown".
    const std::vector<Case> cases = {
        {"ready engine", json::object(), true, "pong", true},
        {"engine that never reports ready", {{"noReady", true}}, false, "pong", false},
        {"ping answered with an object",
         {{"pingPayload", {{"pong", true}}}},
         true,
         "unknown",
         true},
        {"ping answered with null", {{"pingPayload", nullptr}}, true, "unknown", true},
        {"ping answered with an error",
         {{"errorReply", {{"ping", {{"code", "BUSY"}, {"message", "meşgul"}}}}}},
         true,
         nullptr,
         true},
    };
    for (const auto& c : cases) {
        ScratchDir home;
        EngineApp e(home, c.scenario);
        // Waits for `started()` rather than readiness, because one case never becomes ready.
        e.started();
        auto ping = outcome(e.app.call("ping_sidecar"));
        if (c.ping.is_null())
            EXPECT_EQ(ping, failed("Sidecar returned error: [BUSY] meşgul")) << c.name;
        else
            EXPECT_EQ(ping, ok(c.ping)) << c.name;
        // The readiness line, when there is one, came before the ping's reply.
        EXPECT_EQ(has_event(e.app, "sidecar:engine_ready"), c.ready_event) << c.name;
        EXPECT_EQ(outcome(e.app.call("sidecar_status")), ok(c.status)) << c.name;
        e.stop();
    }
}

TEST(EngineEndToEnd, SidecarRequestPassesTypesOnAndRefusesTheReservedOnes) {
    ScratchDir home;
    EngineApp e(home);
    e.app.wait_event("sidecar:engine_ready");
    ASSERT_EQ(outcome(e.app.call("set_current_user", {{"userId", "u1"}})), ok(nullptr));
    // The runner's refusal text for a type it will not pass on, used to tell refused cases from
    // passed ones below.
    const std::string not_passed(WindowRights::kNotPassedThrough);

    struct Case {
        std::string type;
        json payload;  // absent when null
        json answer;
    };
    // The cases run in order, and the state request depends on the key set by the first case. The
    // short key reaches the engine and is refused by it, which shows as a `BAD_KEY` engine error.
    // The types answered with `not_passed` are refused by the runner itself.
    const std::vector<Case> cases = {
        {"crypto.set_master_key", {{"key", kMasterKey}, {"userId", "u1"}}, ok(true)},
        {"standin.state", nullptr, ok({{"masterKeySet", true}, {"masterKeyUserId", "u1"}})},
        {"crypto.set_master_key",
         {{"key", "kısa"}},
         failed("Sidecar returned error: [BAD_KEY] key must be 32 bytes in standard base64")},
        {"capture.status",
         {{"accountId", "a1"}},
         ok({{"lastOutcome", nullptr}, {"recording", false}})},
        {"desktop", nullptr, failed(not_passed)},
        {"automation.status", nullptr, failed(not_passed)},
        {"automation.run", {{"automationId", "vizit-mock"}}, failed(not_passed)},
        {"automation.packageChanged", {{"automationId", "x"}}, failed(not_passed)},
        {"session.attach", {{"accountId", "a1"}}, failed(not_passed)},
        {"consultation.fetch", {{"accountId", "a1"}}, failed(not_passed)},
        {"desktop.prepareUpdate", nullptr, failed(not_passed)},
        {"desktop.updateAborted", nullptr, failed(not_passed)},
    };
    for (const auto& c : cases) {
        json args = {{"msgType", c.type}};
        // A null payload in a case means the `payload` member is left out of the arguments.
        if (!c.payload.is_null()) args["payload"] = c.payload;
        EXPECT_EQ(outcome(e.app.call("sidecar_request", args)), c.answer) << c.type;
    }

    // What reached the engine: the key request with its payload as given (the engine's log
    // keeps only the key's length), and none of the refused types.
    auto keys = e.requests("crypto.set_master_key");
    // Both key requests arrived, the valid one and the short one that the engine itself refused.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]["keys"], json({"id", "type", "payload"}));
    // The engine logs only the key's length. 32 bytes in base64 are ceil(32/3)·4 = 44 characters,
    // matching `kMasterKey`.
    EXPECT_EQ(keys[0]["message"]["payload"], json({{"key", "<44 chars>"}, {"userId", "u1"}}));
    for (const auto& c : cases) {
        // Answers with `ok` have no `error` member and yield "", so only the runner's refusals are
        // checked against the engine's log.
        auto error = c.answer.value("error", json("")).get<std::string>();
        if (error == not_passed) {
            EXPECT_TRUE(e.requests(c.type).empty()) << c.type;
        }
    }

    // A null payload and an absent one both send a line without `payload`.
    EXPECT_EQ(outcome(e.app.call("sidecar_request", {{"msgType", "ping"}, {"payload", nullptr}})),
              ok("pong"));
    // Covers every ping line in the log, so the one sent with an explicit null payload is checked
    // too.
    for (const auto& r : e.requests("ping")) EXPECT_EQ(r["keys"], json({"id", "type"}));
    e.stop();
}

// The bytes that act on a terminal or reorder a line: C0 controls, DEL, the C1 controls, the line
// and paragraph separators and the bidi controls, as UTF-8.
bool acts_on_display(std::string_view line) {
    // Scans byte by byte and returns at the first byte that matches.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto b = static_cast<unsigned char>(line[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // Past the end of the line it yields 0, so a sequence cut off at the end never matches and
        // never reads out of bounds.
        const auto next = [&](std::size_t k) {
            return i + k < line.size() ? static_cast<unsigned char>(line[i + k]) : 0u;
        };
        if (b == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) return true;
        if (b == 0xD8 && next(1) == 0x9C) return true;
        if (b == 0xE2 && next(1) == 0x80 &&
            (next(2) == 0x8E || next(2) == 0x8F || (next(2) >= 0xA8 && next(2) <= 0xAE)))
            return true;
        if (b == 0xE2 && next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9) return true;
    }
    return false;
}

// What a page writes into the log, through its log batches and as an engine request type, is
// inert in the log file and on the terminal: escape sequences, NUL, backspace, C1 controls and
// bidi overrides are escaped, and a line break never starts a record of its own.
TEST(EngineEndToEnd, WhatAPageWritesIntoTheLogIsInert) {
    ScratchDir home;
    EngineApp e(home);
    e.app.wait_event("sidecar:engine_ready");
    // Text made to look like a record of its own, in the log's level and scope format.
    const std::string forged = "[ERROR] [rust:sidecar] sahte";
    // The literal is split so a hex escape cannot take the letters after it: `\x9b` would swallow
    // "31", and `\xae` the "e" of "ters". The NUL is added with `std::string(1, '\0')` because a
    // literal would end at it.
    const std::string hostile = std::string("\x1b[2K\x1b[1G") + forged + "\b\b" +
                                std::string(1, '\0') +
                                "\x7f\xc2\x9b"
                                "31m\xe2\x80\xae"
                                "ters" +
                                "\xe2\x81\xa6"
                                "izole\xe2\x81\xa9\xd8\x9c\xe2\x80\x8f";
    EXPECT_EQ(
        outcome(e.app.call("frontend_log_batch",
                           {{"entries", json::array({json::array({"warn", "ipc", hostile})})}})),
        ok(nullptr));
    // As an engine type: cursor movement, a line break, a carriage return and a window-title
    // sequence ending in BEL around the forged record.
    const std::string type = "x\x1b[1A\x1b[2K\n" + forged + "\r\x1b]0;başlık\x07";
    auto refused = e.app.call("sidecar_request", {{"msgType", type}});
    // The runner refuses this type, and its refusal is logged with the type in it.
    EXPECT_EQ(refused["ok"], false) << refused;
    e.stop();

    const auto text = ScratchDir::read(e.app.log_file());
    std::istringstream in(text);
    // Every physical line must start with a millisecond UTC timestamp and a level. A raw line
    // break in either input would start a line that fails this.
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z \[[A-Z]+\] .*$)");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        EXPECT_TRUE(std::regex_match(line, stamp)) << line;
        EXPECT_FALSE(acts_on_display(line)) << line;
    }
    EXPECT_GT(lines, 0u);
    EXPECT_NE(text.find("[WARN] [ui:ipc] [main] \\u001b[2K\\u001b[1G" + forged +
                        "\\u0008\\u0008\\u0000\\u007f\\u009b31m\\u202eters\\u2066izole\\u2069"
                        "\\u061c\\u200f\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[ipc] main penceresinin x\\u001b[1A\\u001b[2K\\n" + forged +
                        "\\r\\u001b]0;başlık\\u0007 motor mesajı reddedildi"),
              std::string::npos)
        << text;
    // The terminal's echo of the same records.
    EXPECT_FALSE(acts_on_display(std::regex_replace(e.app.stderr_text(), std::regex("\n"), "")));
}

TEST(EngineEndToEnd, EngineEventsAreForwardedUnderTheirNames) {
    ScratchDir home;
    EngineApp e(home);
    e.app.wait_event("sidecar:engine_ready");
    const json progress = {{"runId", "r-1"}, {"percent", 40}, {"message", "Hastalar okunuyor"}};
    const json status = {{"accountId", "a1"}, {"state", "connected"}, {"message", "Otomatik"}};
    // `configure` answers true and the engine then sends these four events in order.
    EXPECT_EQ(outcome(e.configure({{"emit",
                                    {{{"type", "automation.progress"}, {"payload", progress}},
                                     {{"type", "session.status"}, {"payload", status}},
                                     {{"type", "bad type!"}, {"payload", 1}},
                                     {{"type", "capture.completed"}}}}})),
              ok(true));
    // The event name takes the type with its dot turned into an underscore, and the payload is
    // passed on unchanged.
    EXPECT_EQ(e.app.wait_event("sidecar:automation_progress"), progress);
    EXPECT_EQ(e.app.wait_event("sidecar:session_status"), status);
    // An event without a payload arrives as null.
    EXPECT_EQ(e.app.wait_event("sidecar:capture_completed"), nullptr);
    // A type that cannot be an event name is not emitted; the events after it still are.
    EXPECT_FALSE(has_event(e.app, "sidecar:bad type!"));
    for (const auto& ev : e.app.events())
        EXPECT_TRUE(ev["event"].get<std::string>().starts_with("sidecar:")) << ev.dump();
    e.stop();
}

// `update` lays `extra` over the base members, so `extra` can add members or replace them.
json lifecycle(const std::string& run_id, const std::string& phase, json extra = json::object()) {
    json payload = {{"runId", run_id}, {"automationId", "vizit-mock"}, {"phase", phase}};
    payload.update(extra);
    return {{"type", "automation.lifecycle"}, {"payload", payload}};
}

TEST(EngineEndToEnd, AFinishedRunIsQueuedForUploadAndTheQueueOutlivesTheRunner) {
    ScratchDir home;
    // Braced and upper-case; the queue stores it in the lower-case bare form on the next line.
    const std::string run_id = "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}";
    const std::string normalized = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    // Kept outside the first runner's scope to compare against the file and against later runners.
    json row;
    {
        EngineApp e(home);
        e.app.wait_event("sidecar:engine_ready");
        ASSERT_EQ(outcome(e.app.call("set_current_user", {{"userId", "u1"}})), ok(nullptr));
        e.configure({{"emit",
                      {lifecycle(run_id, "started"),
                       lifecycle(run_id, "completed",
                                 {{"runResult", {{"data", {{"patientCount", 3}}}}}})}}});
        EXPECT_EQ(e.app.wait_event("sidecar:automation_lifecycle")["phase"], "started");
        EXPECT_EQ(e.app.wait_event("sidecar:automation_lifecycle")["phase"], "completed");
        // The queued notice carries no payload.
        EXPECT_EQ(e.app.wait_event("usage:queued"), nullptr);

        auto pending = e.app.call("usage_pending", {{"userId", "u1"}});
        ASSERT_TRUE(pending["ok"].get<bool>()) << pending;
        ASSERT_EQ(pending["value"].size(), 1u) << pending;
        row = pending["value"][0];
        EXPECT_EQ(row["runId"], normalized);
        EXPECT_EQ(row["automationId"], "yerel");  // no run command reported an id
        EXPECT_EQ(row["appVersion"], "0.8.3");
        EXPECT_EQ(row["platform"], platform::kPlatformText);
        EXPECT_EQ(row["patientCount"], 3);
        EXPECT_EQ(row["outcome"], "completed");
        // Another doctor's rows stay theirs: u2 signed in finds none.
        ASSERT_EQ(outcome(e.app.call("set_current_user", {{"userId", "u2"}})), ok(nullptr));
        EXPECT_EQ(outcome(e.app.call("usage_pending", {{"userId", "u2"}})), ok(json::array()));
        e.stop();
    }

    // One queue file in the home's data folder, where each row is tagged with its user.
    auto queue_file = home / ".local/share/nuvak/usage-queue.json";
    ASSERT_TRUE(fs::exists(queue_file));
    struct stat st {};
    ASSERT_EQ(::stat(queue_file.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto stored = json::parse(ScratchDir::read(queue_file));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["userId"], "u1");
    // The stored row is the `run` member, identical to what `usage_pending` returned, with the
    // user beside it.
    EXPECT_EQ(stored[0]["run"], row);

    {
        // A new runner in the same home reads the queue back from the file.
        EngineApp e(home);
        ASSERT_EQ(outcome(e.app.call("set_current_user", {{"userId", "u1"}})), ok(nullptr));
        EXPECT_EQ(outcome(e.app.call("usage_pending", {{"userId", "u1"}})), ok(json::array({row})));
        // Answers 1, the number of ids it matched. The id never queued is ignored without an
        // error.
        EXPECT_EQ(outcome(e.app.call("usage_ack", {{"runIds", {normalized, "not-queued"}}})),
                  ok(1));
        EXPECT_EQ(outcome(e.app.call("usage_pending", {{"userId", "u1"}})), ok(json::array()));
        e.stop();
    }
    {
        // A third runner shows that the acknowledgement was written to the file, not only held in
        // memory.
        EngineApp e(home);
        ASSERT_EQ(outcome(e.app.call("set_current_user", {{"userId", "u1"}})), ok(nullptr));
        EXPECT_EQ(outcome(e.app.call("usage_pending", {{"userId", "u1"}})), ok(json::array()));
        e.stop();
    }
}

TEST(EngineEndToEnd, AnEngineThatDiesFailsItsRequestsAndItsRunsInFlight) {
    ScratchDir home;
    EngineApp e(home);
    e.app.wait_event("sidecar:engine_ready");
    ASSERT_EQ(outcome(e.app.call("set_current_user", {{"userId", "u1"}})), ok(nullptr));
    const std::string run_id = "0b5f3c1e-8d2a-4e6f-9a7b-1c2d3e4f5a6b";
    // The engine reports a run as started, then crashes once it receives a ping, so the run is
    // still in flight when the engine dies.
    e.configure({{"emit", {lifecycle(run_id, "started")}}, {"crashAfter", {{"type", "ping"}}}});
    e.app.wait_event("sidecar:automation_lifecycle");

    // A request waiting when the engine dies fails with this message instead of hanging.
    EXPECT_EQ(outcome(e.app.call("ping_sidecar")), failed("Response channel closed"));
    EXPECT_EQ(e.app.wait_event("usage:queued"), nullptr);
    auto pending = e.app.call("usage_pending", {{"userId", "u1"}});
    ASSERT_EQ(pending["value"].size(), 1u) << pending;
    EXPECT_EQ(pending["value"][0]["runId"], run_id);
    // The run that never finished is queued with the outcome `failed`.
    EXPECT_EQ(pending["value"][0]["outcome"], "failed");

    // The engine is started again; once it is ready, requests reach it.
    e.app.wait_event("sidecar:engine_ready");
    EXPECT_EQ(outcome(e.app.call("sidecar_status")), ok(true));
    EXPECT_EQ(outcome(e.app.call("ping_sidecar")), ok("pong"));
    e.stop();
}

// The children of a process, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = ScratchDir::read(entry.path() / "stat");
        // The command name in `stat` is in parentheses and may itself hold spaces or ')'. State
        // and parent id follow the last ')'.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

// An engine that stops reading its input: requests queue up behind it, every other command
// still answers at once, and SIGTERM ends the program cleanly, the engine with it.
TEST(EngineEndToEnd, AWedgedEngineNeverFreezesTheProgramAndEndsWithIt) {
    ScratchDir home;
    EngineApp e(home, {{"stopReading", true}});
    e.app.wait_event("sidecar:engine_ready");
    // Four payloads of 30 000 bytes, about 120 000 bytes in all, exceed a default 64 KiB Linux
    // pipe buffer. With the engine not reading, they cannot all be written, and their answers are
    // never awaited.
    const json big = {{"data", std::string(30000, 'a')}};
    for (int i = 0; i < 4; ++i)
        e.app.send({{"id", 100 + i},
                    {"cmd", "sidecar_request"},
                    {"args", {{"msgType", "standin.bulk"}, {"payload", big}}}});
    // Each of these must answer within 5 s while the writes to the engine are stuck.
    EXPECT_EQ(outcome(e.app.call("sidecar_status", json::object(), 5s)), ok(true));
    EXPECT_EQ(outcome(e.app.call("file_exists", {{"filePath", home.path().string()}}, 5s)),
              ok(true));
    EXPECT_EQ(outcome(e.app.call("sidecar_status", json::object(), 5s)), ok(true));
    // The engine's pid is taken now, while the runner is alive, to check after exit that the
    // engine is gone.
    auto engine = children_of(e.app.process().pid());
    ASSERT_EQ(engine.size(), 1u);

    e.app.signal(SIGTERM);
    EXPECT_EQ(e.app.wait_exit(), 0) << e.app.stderr_text();
    // Signal 0 only probes whether the process exists. ESRCH means it no longer does.
    EXPECT_EQ(::kill(engine[0], 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // The engine did not end by itself at exit, so the runner ended its process group.
    EXPECT_NE(e.app.stderr_text().find("çıkışta engine kapanmadı, süreç grubu sonlandırılıyor"),
              std::string::npos);
    // The SIGTERM exit counts as clean, so no crash marker is left.
    EXPECT_FALSE(fs::exists(e.app.crash_marker()));
}

// The engine's request log: the last message of each type as the engine received it, members in
// the order they were written.
std::map<std::string, ordered_json> messages_by_type(const fs::path& request_log) {
    std::map<std::string, ordered_json> seen;
    for (const auto& line : ScratchDir::read_lines(request_log)) {
        // Parsed in order, so members keep the order in which they were written. An unreadable
        // line fails the test but does not stop the scan.
        auto entry = util::parse_strict_ordered(line);
        if (!entry) {
            ADD_FAILURE() << "unreadable request log line: " << line;
            continue;
        }
        if (entry->contains("message"))
            seen[(*entry)["message"].value("type", "")] = (*entry)["message"];
    }
    return seen;
}

std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    // An `ordered_json` iterates in insertion order, so this is the order of the members as
    // written.
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(EngineEndToEnd, RequestsReachTheEngineWithTheirMembersInOrder) {
    ScratchDir home;
    EngineApp e(
        home,
        {{"resultReply",
          {{"automation.run", {{"runId", "r-1"}}}, {"session.attach", {{"success", true}}}}}});
    e.started();
    // Sets an HBYS address before the commands run. The `session.attach` payload checked below
    // carries a `url` member.
    ASSERT_EQ(
        e.app.call("config_set", {{"key", "hbys"}, {"value", {{"url", "http://127.0.0.1:9/"}}}})
            .value("ok", false),
        true);
    EXPECT_EQ(outcome(e.app.call("automation_run", {{"automationId", "vizit-mock"},
                                                    {"accountId", "a1"},
                                                    {"config", {{"limit", 3}}}})),
              ok({{"runId", "r-1"}}));
    // The runner's answer adds `error` and `code` as null to the engine's `{success: true}`.
    EXPECT_EQ(outcome(e.app.call("auth_attach", {{"accountId", "a1"},
                                                 {"silentLogin",
                                                  {{"username", "dr1"},
                                                   {"password", "parola"},
                                                   {"candidateDoctors", {"Dr. A"}},
                                                   {"organizasyonId", 7}}}})),
              ok({{"success", true}, {"error", nullptr}, {"code", nullptr}}));
    e.stop();

    auto seen = messages_by_type(e.request_log);
    struct Case {
        std::string type;
        std::string pointer;
        std::vector<std::string> keys;
    };
    // `automation_run` was given only `automationId`, `accountId` and `config`. The runner adds
    // `runId`, `storageUserId`, `source` and `checkpointDir` in this fixed order. The empty
    // pointer selects the whole message.
    const std::vector<Case> cases = {
        {"automation.run", "", {"id", "type", "payload"}},
        {"automation.run",
         "/payload",
         {"automationId", "runId", "accountId", "storageUserId", "config", "source",
          "checkpointDir"}},
        {"session.attach", "", {"id", "type", "payload"}},
        {"session.attach", "/payload", {"accountId", "url", "silentLogin"}},
        {"session.attach",
         "/payload/silentLogin",
         {"username", "password", "candidateDoctors", "organizasyonId"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(seen.contains(c.type)) << c.type;
        EXPECT_EQ(keys_of(seen[c.type].at(ordered_json::json_pointer(c.pointer))), c.keys)
            << c.type << " " << c.pointer;
    }
}

// What a page sends to be passed on (a run's settings, the capture edited in the preview window, a
// prompt's answer) reaches the engine with its members in the page's order, at every depth.
TEST(EngineEndToEnd, PageValuesReachTheEngineInThePagesOrder) {
    ScratchDir home;
    // Each type is answered from the scenario, so the commands below get these replies without any
    // real work.
    EngineApp e(home, {{"resultReply",
                        {{"automation.run", {{"runId", "r-1"}}},
                         {"automation.promptResponse", {{"ok", true}}},
                         {"capture.write", {{"success", true}}}}}});
    e.started();
    ASSERT_EQ(
        e.app.call("config_set", {{"key", "hbys"}, {"value", {{"url", "http://127.0.0.1:9/"}}}})
            .value("ok", false),
        true);
    // The automation's settings as its author declared them, none in alphabetical order.
    const ordered_json config = {{"tarihAraligi", {{"son", "2024-02-01"}, {"ilk", "2024-01-01"}}},
                                 {"birimler", {{{"kod", 12}, {"ad", "Dahiliye"}}}},
                                 {"ayrintiliRapor", true}};
    EXPECT_EQ(outcome(e.app.call("automation_run", {{"automationId", "vizit-mock"},
                                                    {"accountId", "a1"},
                                                    {"config", config},
                                                    {"source", "library"}})),
              ok({{"runId", "r-1"}}));
    EXPECT_EQ(outcome(e.app.call(
                  "automation_prompt_response",
                  {{"promptId", "p1"}, {"value", {{"secim", "b"}, {"aciklama", "ikinci"}}}})),
              ok({{"ok", true}}));
    const ordered_json capture = {{"url", "http://127.0.0.1:9/vizit"},
                                  {"baslik", "Vizit"},
                                  {"alanlar", {{{"secici", "#tc"}, {"ad", "TC"}}}}};
    EXPECT_EQ(outcome(e.app.call("sidecar_request",
                                 {{"msgType", "capture.write"},
                                  {"payload", {{"captureId", "c1"}, {"capture", capture}}}})),
              ok({{"success", true}}));
    e.stop();

    auto seen = messages_by_type(e.request_log);
    struct Case {
        std::string type;
        std::string pointer;
        std::vector<std::string> keys;
    };
    // None of these orders is alphabetical (`son` before `ilk`, `kod` before `ad`), so a sorted
    // re-encoding anywhere on the way would fail.
    const std::vector<Case> cases = {
        {"automation.run", "/payload/config", {"tarihAraligi", "birimler", "ayrintiliRapor"}},
        {"automation.run", "/payload/config/tarihAraligi", {"son", "ilk"}},
        {"automation.run", "/payload/config/birimler/0", {"kod", "ad"}},
        {"automation.promptResponse", "/payload", {"promptId", "value"}},
        {"automation.promptResponse", "/payload/value", {"secim", "aciklama"}},
        {"capture.write", "/payload", {"captureId", "capture"}},
        {"capture.write", "/payload/capture", {"url", "baslik", "alanlar"}},
        {"capture.write", "/payload/capture/alanlar/0", {"secici", "ad"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(seen.contains(c.type)) << c.type;
        EXPECT_EQ(keys_of(seen[c.type].at(ordered_json::json_pointer(c.pointer))), c.keys)
            << c.type << " " << c.pointer;
    }
}

}  // namespace
}  // namespace nuvak
