/*
 * Exercises the diagnostics service through its public functions, each case in a fresh ScratchDir.
 * read_log_tail is checked against rotated log files written with known lines.
 * collect_diagnostic_bundle gets a fixed clock so its generatedAt is predictable. problem_report
 * and submit_diagnostic are checked for redaction, and submit_diagnostic posts to a LocalServer
 * that records every request, so a test can check the status handling, the headers sent and what
 * reached the wire. The flag passed last to submit_diagnostic decides whether plain HTTP to
 * loopback is allowed, and every local-server case except one passes true.
 */
#include "services/diagnostics/diagnostics.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/local_server.hpp"
#include "support/scratch_dir.hpp"

namespace nuvak::diagnostics {
namespace {

using testing::LocalServer;
using testing::RequestLog;
using testing::ScratchDir;

// Writes "line from" through "line to", each followed by end, so a test knows every line of the
// file; numbered(1, 3, "\r\n") gives three CRLF-ended lines.
std::string numbered(int from, int to, std::string_view end = "\n") {
    std::string out;
    for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + std::string(end);
    return out;
}

// The same texts as numbered but without line ends, which is the form read_log_tail returns.
std::vector<std::string> names(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back("line " + std::to_string(i));
    return out;
}

TEST(LogTail, ReadsTheRotatedFilesOldestFirstAndKeepsTheNewestLines) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;  // suffix -> content
        std::size_t n;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"only the current file", {{"", numbered(1, 10)}}, 4, names(7, 10)},
        {"the current file short: the end of .1 comes first",
         {{".1", numbered(1, 5)}, {"", numbered(6, 7)}},
         4,
         names(4, 7)},
        {"all four in written order",
         {{".3", numbered(1, 2)},
          {".2", numbered(3, 4)},
          {".1", numbered(5, 6)},
          {"", numbered(7, 8)}},
         100,
         names(1, 8)},
        {"a missing middle file is skipped",
         {{".3", numbered(1, 2)}, {".1", numbered(3, 4)}, {"", numbered(5, 5)}},
         100,
         names(1, 5)},
        {"CRLF ends like LF", {{"", numbered(1, 3, "\r\n")}}, 10, names(1, 3)},
        {"a last line without a line end counts", {{"", "line 1\nline 2"}}, 10, names(1, 2)},
        {"an empty line stays a line", {{"", "a\n\nb\n"}}, 10, {"a", "", "b"}},
        {"an invalid UTF-8 line ends that file only",
         {{".1", "line 1\nline \xff\nline 9\n"}, {"", "line 2\n"}},
         10,
         names(1, 2)},
        {"zero lines", {{"", numbered(1, 3)}}, 0, {}},
        {"no log files at all", {}, 500, {}},
    };
    // A new ScratchDir per case keeps files from earlier cases out; the empty suffix writes the
    // current log itself.
    for (const auto& c : cases) {
        ScratchDir dir;
        for (const auto& [suffix, content] : c.files) dir.write("nuvak.log" + suffix, content);
        EXPECT_EQ(read_log_tail(dir / "nuvak.log", c.n), c.expected) << c.name;
    }
}

TEST(LogTail, AFolderInPlaceOfALogFileIsSkipped) {
    ScratchDir dir;
    // A directory where .1 would be must not stop the read; the current file's line is still
    // returned.
    std::filesystem::create_directories(dir / "nuvak.log.1");
    dir.write("nuvak.log", "line 1\n");
    EXPECT_EQ(read_log_tail(dir / "nuvak.log", 10), names(1, 1));
}

TEST(Bundle, HoldsTheFixedKeysAndCapsTheLineCount) {
    ScratchDir dir;
    // 2500 lines is more than both the default count and the cap, so neither limit is hidden by a
    // short file.
    dir.write("nuvak.log", numbered(1, 2500));
    auto now = util::SysTime(std::chrono::milliseconds(1765734275026));  // 2025-12-14T17:44:35.026Z

    struct Case {
        std::optional<std::uint64_t> lines;
        std::size_t expected;
    };
    for (auto [lines, expected] :
         std::vector<Case>{{std::nullopt, 500}, {5000, 2000}, {0, 0}, {3, 3}}) {
        json b = collect_diagnostic_bundle(dir / "nuvak.log", lines, std::nullopt, now);
        EXPECT_EQ(b["nuvakLogTail"].size(), expected);
        if (expected > 0) {
            EXPECT_EQ(b["nuvakLogTail"].back(), "line 2500");
        }
    }
    // Size 6 means exactly these five checked keys plus nuvakLogTail, with clientState left out.
    json b = collect_diagnostic_bundle(dir / "nuvak.log", 1, std::nullopt, now);
    EXPECT_EQ(b["appVersion"], "0.8.3");
    EXPECT_EQ(b["os"], "linux");
    EXPECT_EQ(b["arch"], "x86_64");
    EXPECT_EQ(b["sidecarLogTail"], json::array());
    EXPECT_EQ(b["generatedAt"], "2025-12-14T17:44:35.026Z");
    EXPECT_FALSE(b.contains("clientState")) << "absent, not null, when no state is given";
    EXPECT_EQ(b.size(), 6u);

    // State holding nothing to redact passes into clientState unchanged.
    json with = collect_diagnostic_bundle(dir / "nuvak.log", 1, json{{"screen", "home"}}, now);
    EXPECT_EQ(with["clientState"], json({{"screen", "home"}}));
}

TEST(SubmitArgs, RequiredFieldsAreNamedWhenMissing) {
    // Null for the optional fields is accepted and leaves them empty.
    auto ok = SubmitDiagnosticArgs::from_json({{"description", "d"},
                                               {"include_logs", true},
                                               {"severity", "user_report"},
                                               {"access_token", nullptr},
                                               {"client_state", nullptr}});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_FALSE(ok->access_token);
    EXPECT_FALSE(ok->client_state);
    // Each required field is removed in turn, and the error names it in backticks, e.g. "missing
    // field `severity`".
    for (const char* missing : {"description", "include_logs", "severity"}) {
        json v = {{"description", "d"}, {"include_logs", true}, {"severity", "user_report"}};
        v.erase(missing);
        auto r = SubmitDiagnosticArgs::from_json(v);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("missing field `") + missing + "`");
    }
}

TEST(ProblemReport, RedactsTheDescriptionAndTheClientStateAndSendsNoStateWithoutLogs) {
    ScratchDir dir;
    dir.write("nuvak.log", "only line\n");
    SubmitDiagnosticArgs args;
    args.description = "tc 12345678901";
    args.severity = "user_report";
    args.include_logs = true;
    // The email sits nested under a harmless key, and count shows that non-string values pass
    // unchanged.
    args.client_state = json{{"user", {{"mail", "ayse@example.com"}}}, {"count", 3}};
    auto now = std::chrono::system_clock::now();

    json report = problem_report(args, dir / "nuvak.log", now);
    EXPECT_EQ(report["description"], "tc [REDACTED-TC]");
    EXPECT_EQ(report["severity"], "user_report");
    EXPECT_EQ(report["bundle"]["clientState"]["user"]["mail"], "[REDACTED-EMAIL]");
    EXPECT_EQ(report["bundle"]["clientState"]["count"], 3);
    EXPECT_EQ(report["bundle"]["nuvakLogTail"], json::array({"only line"}));

    // Without logs the bundle key is still present but null, and the dump holding no trace of the
    // email's domain shows the client state is not sent in any form.
    args.include_logs = false;
    report = problem_report(args, dir / "nuvak.log", now);
    ASSERT_TRUE(report.contains("bundle"));
    EXPECT_TRUE(report["bundle"].is_null());
    EXPECT_EQ(report.dump().find("example"), std::string::npos);
}

// Secrets in the forms a page's or a hospital's text writes them reach the report hidden: in the
// description, and in the client state's texts below keys that look harmless.
TEST(ProblemReport, HidesCredentialsWrittenInFreeText) {
    ScratchDir dir;
    dir.write("nuvak.log", "only line\n");
    // Each secret is searched for in the whole dumped report, so it must be hidden wherever it
    // appears, whether in the description or in any client-state string.
    const std::vector<std::string> secrets = {"Tkabcdefgh", "dr.gizli",  "66b55feb21132e76f32a",
                                              "Gizli123",   "hbys-pw-7", "abc123def"};
    SubmitDiagnosticArgs args;
    args.description = "HBYS cevabı: Authorization: Token Tkabcdefgh; sonra pw=Gizli123";
    args.severity = "user_report";
    args.include_logs = true;
    args.client_state = json{
        {"lastLines",
         {R"(istek başlığı authorization=Digest username="dr.gizli", response="6629fae49393a0539745")",
          R"(invoke hbys_login {"credentials":{"pw":"Gizli123"}})", "form: hbysPw: hbys-pw-7",
          "ayar: password: token abc123def"}}};
    json report = problem_report(args, dir / "nuvak.log", std::chrono::system_clock::now());
    const std::string text = report.dump();
    for (const auto& secret : secrets)
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    // Only the value is replaced; the header name and scheme before it survive.
    EXPECT_NE(text.find("Authorization: Token [REDACTED-SECRET]"), std::string::npos) << text;
}

TEST(ProblemReport, AddressDropsTrailingSlashes) {
    // Trailing slashes are dropped before "/me/diagnostics" is appended, while a path prefix such
    // as /v1 is kept.
    EXPECT_EQ(diagnostics_url("https://api.example.org//"),
              "https://api.example.org/me/diagnostics");
    EXPECT_EQ(diagnostics_url("http://127.0.0.1:9/v1"), "http://127.0.0.1:9/v1/me/diagnostics");
}

// A cloud that answers the report with a fixed status and body, and records what it got.
struct Cloud {
    // Records each request the handler receives so tests can inspect its headers and body.
    RequestLog log;
    LocalServer server;
    // Status and body are captured by value into the handler. The route is /api/me/diagnostics,
    // which matches a base ending in "/api" or "/api/".
    Cloud(int status, std::string body)
        : server([this, status, body](httplib::Server& s) {
              s.Post("/api/me/diagnostics",
                     [this, status, body](const httplib::Request& req, httplib::Response& res) {
                         log.add(req);
                         res.status = status;
                         res.set_content(body, "application/json");
                     });
          }) {}
};

// Carries a TC-like number, an email and a token, so tests can check what is redacted and which
// header goes out.
SubmitDiagnosticArgs report_args() {
    SubmitDiagnosticArgs a;
    a.description = "tc 12345678901 çalışmıyor";
    a.severity = "user_report";
    a.include_logs = true;
    a.access_token = "secret-token";
    a.client_state = json{{"email", "doktor@hastane.org"}};
    return a;
}

TEST(Submit, AnswersByStatusAndBody) {
    struct Case {
        int status;
        std::string body;
        std::expected<std::string, std::string> expected;
    };
    // A 2xx answer with a string id returns that id. An id that is not a string, or a body that is
    // not an object, gives "Response missing id". A non-2xx answer gives "[status] message" when
    // message is a string, and "submission failed" otherwise.
    const std::vector<Case> cases = {
        {201, R"({"id":"r1"})", "r1"},
        {200, R"({"id":7})", std::unexpected("Response missing id")},
        {200, R"(["r1"])", std::unexpected("Response missing id")},
        {500, R"({"message":"x"})", std::unexpected("[500] x")},
        {403, R"({})", std::unexpected("[403] submission failed")},
        {404, R"({"message":5})", std::unexpected("[404] submission failed")},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        Cloud cloud(c.status, c.body);
        // No log file is written here, yet the submission still succeeds.
        auto r =
            submit_diagnostic(report_args(), cloud.server.url() + "/api/", dir / "nuvak.log", true);
        EXPECT_EQ(r, c.expected) << c.status << " " << c.body;
        // Exactly one request per call, so a failing status is not retried.
        EXPECT_EQ(cloud.log.all().size(), 1u);
    }
}

TEST(Submit, ABodyThatIsNotJsonIsAnInvalidResponseWhateverTheStatus) {
    ScratchDir dir;
    // An empty or HTML body fails as an invalid response even for 2xx and 500, never as "[500]
    // ...".
    for (int status : {200, 201, 500}) {
        for (std::string body : {"", "<html>oops</html>"}) {
            Cloud cloud(status, body);
            auto r = submit_diagnostic(report_args(), cloud.server.url() + "/api",
                                       dir / "nuvak.log", true);
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with("Invalid response: ")) << status << " " << r.error();
        }
    }
}

TEST(Submit, SendsTheRedactedReportWithItsHeaders) {
    ScratchDir dir;
    std::string many;
    // 700 lines is more than the default 500, so the sent tail runs from log 200 to log 699.
    for (int i = 0; i < 700; ++i) many += "log " + std::to_string(i) + "\n";
    dir.write("nuvak.log", many);
    Cloud cloud(201, R"({"id":"r9"})");
    auto r = submit_diagnostic(report_args(), cloud.server.url() + "/api", dir / "nuvak.log", true);
    ASSERT_EQ(r, "r9");

    auto seen = cloud.log.all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/vnd.nuvak.v1+json");
    EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Bearer secret-token");
    json body = json::parse(seen[0].body);
    EXPECT_EQ(body["description"], "tc [REDACTED-TC] çalışmıyor");
    EXPECT_EQ(body["severity"], "user_report");
    EXPECT_EQ(body["bundle"]["clientState"]["email"], "[REDACTED-EMAIL]");
    EXPECT_EQ(body["bundle"]["nuvakLogTail"].size(), 500u);
    EXPECT_EQ(body["bundle"]["nuvakLogTail"].back(), "log 699");
    // The raw number appears nowhere in the sent body, not merely replaced in the description.
    EXPECT_EQ(seen[0].body.find("12345678901"), std::string::npos);
}

TEST(Submit, AnEmptyTokenSendsNoAuthorization) {
    ScratchDir dir;
    // An empty string and an absent token both leave out the Authorization header.
    for (std::optional<std::string> token :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        Cloud cloud(201, R"({"id":"r1"})");
        auto args = report_args();
        args.access_token = token;
        ASSERT_TRUE(submit_diagnostic(args, cloud.server.url() + "/api", dir / "nuvak.log", true));
        EXPECT_EQ(cloud.log.all().at(0).headers.count("Authorization"), 0u);
    }
}

TEST(Submit, NetworkErrorsForAClosedPortAndForAddressesOtherThanHttpsOrLoopback) {
    ScratchDir dir;
    // A closed port, plain HTTP to a non-loopback host, an ftp scheme and an unparsable address
    // all fail as network errors.
    auto closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    for (const std::string& url :
         {closed, std::string("http://example.org"), std::string("ftp://127.0.0.1/x"),
          std::string("not an address")}) {
        auto r = submit_diagnostic(report_args(), url, dir / "nuvak.log", true);
        ASSERT_FALSE(r) << url;
        EXPECT_TRUE(r.error().starts_with("Network error: ")) << url << ": " << r.error();
    }
}

TEST(Submit, PlainHttpToLoopbackOnlyWhereTheBuildAllowsIt) {
    ScratchDir dir;
    Cloud cloud(201, R"({"id":"r1"})");
    // With false, plain HTTP to loopback is refused before any request is made, so the server logs
    // nothing.
    auto r =
        submit_diagnostic(report_args(), cloud.server.url() + "/api", dir / "nuvak.log", false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Network error: ")) << r.error();
    EXPECT_TRUE(cloud.log.all().empty());
}

TEST(Submit, ARedirectIsNotFollowedSoTheTokenStaysWithItsHost) {
    ScratchDir dir;
    RequestLog elsewhere_log;
    // Accepts a POST on any path and would answer with an id, so a followed redirect would show up
    // in its log.
    LocalServer elsewhere([&](httplib::Server& s) {
        s.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
            elsewhere_log.add(req);
            res.set_content(R"({"id":"stolen"})", "application/json");
        });
    });
    LocalServer cloud([&](httplib::Server& s) {
        // There is no /api prefix here because the base passed in is the bare server URL.
        s.Post("/me/diagnostics", [&](const httplib::Request&, httplib::Response& res) {
            res.status = 307;
            res.set_header("Location",
                           "http://localhost:" + std::to_string(elsewhere.port()) + "/x");
            res.set_content(R"({"message":"moved"})", "application/json");
        });
    });
    // A 307 is treated like any non-2xx answer, reported from its message. The redirect target
    // receives nothing, so the bearer token never leaves the first host.
    auto r = submit_diagnostic(report_args(), cloud.url(), dir / "nuvak.log", true);
    EXPECT_EQ(r, std::unexpected(std::string("[307] moved")));
    EXPECT_TRUE(elsewhere_log.all().empty());
}

}  // namespace
}  // namespace nuvak::diagnostics
