// The problem report sent by the real program (the headless runner) to a cloud on 127.0.0.1,
// with the log tail of its own log file.
#include <gtest/gtest.h>

#include "support/invoke_process.hpp"
#include "support/local_server.hpp"

namespace nuvak {
namespace {

using testing::InvokeProcess;
using testing::ScratchDir;

TEST(DiagnosticsInvoke, SubmitSendsTheRedactedReportWithTheProgramsLogTail) {
    ScratchDir home;
    testing::RequestLog seen;
    testing::LocalServer cloud([&](httplib::Server& s) {
        s.Post("/me/diagnostics", [&](const httplib::Request& req, httplib::Response& res) {
            seen.add(req);
            res.status = 201;
            res.set_content(R"({"id":"r1"})", "application/json");
        });
    });

    InvokeProcess app(home.path());
    // Only `apiUrl` is changed, so the rest of the cloud section is written back as it was. The
    // address ends in a slash, and the request is still expected at /me/diagnostics.
    auto cloud_section = app.call("config_get", {{"key", "cloud"}})["value"];
    cloud_section["apiUrl"] = cloud.url() + "/";
    ASSERT_EQ(app.call("config_set", {{"key", "cloud"}, {"value", cloud_section}})["ok"], true);

    // A page's log line whose scope and message hide an identity number and a password.
    auto logged = app.call(
        "frontend_log_batch",
        {{"entries", {{"warn", "1 2 3 4 5 6 7 8 9 0 1", "password Gizli123 pass=Gizli123"}}}});
    ASSERT_EQ(logged["ok"], true) << logged;

    // The page's own state carries an e-mail address, a token, a stored password, two keys and a
    // patient keyed by an eleven-digit number.
    json client_state = {{"who", "ayse@example.com"},
                         {"session", {{"accessToken", "eyJhbGciOi"}, {"remember", true}}},
                         {"hbys", {{"password", "Gizli123"}}},
                         {"keys", {{"masterKey", "bWFzdGVy"}, {"privateKey", "cHJpdmF0ZQ"}}},
                         {"patients", {{"38472910562", {{"visits", 2}}}}}};
    // The command's arguments are nested one level down, under `args`.
    auto a = app.call("diagnostic_submit", {{"args",
                                             {{"description", "tc 12345678901"},
                                              {"include_logs", true},
                                              {"severity", "user_report"},
                                              {"access_token", "t"},
                                              {"client_state", client_state}}}});
    ASSERT_EQ(a["ok"], true) << a;
    EXPECT_EQ(a["value"], json({{"reportId", "r1"}}));

    auto requests = seen.all();
    ASSERT_EQ(requests.size(), 1u);
    // The `access_token` argument is sent as the bearer token, not in the body.
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer t");
    EXPECT_EQ(requests[0].headers.find("Accept")->second, "application/vnd.nuvak.v1+json");
    json body = json::parse(requests[0].body);
    EXPECT_EQ(body["description"], "tc [REDACTED-TC]");
    // Redaction reaches object keys as well as values, and it keeps the structure and the harmless
    // values such as `remember` and `visits`.
    EXPECT_EQ(
        body["bundle"]["clientState"],
        json({{"who", "[REDACTED-EMAIL]"},
              {"session", {{"accessToken", "[REDACTED-SECRET]"}, {"remember", true}}},
              {"hbys", {{"password", "[REDACTED-SECRET]"}}},
              {"keys", {{"masterKey", "[REDACTED-SECRET]"}, {"privateKey", "[REDACTED-SECRET]"}}},
              {"patients", {{"[REDACTED-TC]", {{"visits", 2}}}}}}));
    // These searches cover the whole raw body, so a secret copied anywhere else in the bundle also
    // fails the test.
    EXPECT_EQ(requests[0].body.find("Gizli123"), std::string::npos);
    EXPECT_EQ(requests[0].body.find("eyJhbGciOi"), std::string::npos);
    EXPECT_EQ(requests[0].body.find("bWFzdGVy"), std::string::npos);
    EXPECT_EQ(requests[0].body.find("cHJpdmF0ZQ"), std::string::npos);
    EXPECT_EQ(requests[0].body.find("38472910562"), std::string::npos);
    const auto& tail = body["bundle"]["nuvakLogTail"];
    ASSERT_TRUE(tail.is_array());
    // The log tail is capped at 500 lines.
    EXPECT_LE(tail.size(), 500u);
    bool startup_seen = false;
    for (const auto& line : tail)
        startup_seen |=
            line.get<std::string>().find("nuvak startup — version=0.8.3") != std::string::npos;
    EXPECT_TRUE(startup_seen) << tail;
    EXPECT_NE(
        requests[0].body.find(
            "[WARN] [ui:REDACTED-TC] [main] password [REDACTED-SECRET] pass=[REDACTED-SECRET]"),
        std::string::npos)
        << tail;

    app.close_input();
    EXPECT_EQ(app.wait_exit(), 0);
    // The runner's log file is read after exit, so it is complete. The submission is recorded
    // there by id, but the description's digits and the password are never written to it.
    auto log = testing::read_bytes(home / ".local/state/nuvak/logs/nuvak.log");
    EXPECT_NE(log.find("diagnostic submitted: id=r1"), std::string::npos);
    EXPECT_EQ(log.find("12345678901"), std::string::npos);
    EXPECT_EQ(log.find("Gizli123"), std::string::npos);
}

}  // namespace
}  // namespace nuvak
