/*
 * Builds a diagnostic bundle from the newest lines of the log and its rotated copies, wraps it
 * with a redacted description into a problem report, and posts that report to the service's
 * diagnostics endpoint. Log lines pass through a bounded Tail, so files are read oldest first and
 * only the newest lines survive. submit_diagnostic drives the path: it builds the report, checks
 * the URL before anything is sent, posts the body and reads the report id from the JSON answer.
 */
#include "services/diagnostics/diagnostics.hpp"

#include <fcntl.h>

#include <algorithm>
#include <deque>

#include "core/log.hpp"
#include "core/redaction.hpp"
#include "core/version.hpp"
#include "platform/constants.hpp"
#include "util/http.hpp"
#include "util/posix.hpp"
#include "util/utf8.hpp"

namespace nuvak::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMediaType = "application/vnd.nuvak.v1+json";

// Keeps only the newest `cap` lines pushed.
class Tail {
  public:
    // A cap of 0 keeps nothing, because push returns before storing.
    explicit Tail(std::size_t cap) : cap_(cap) {}
    void push(std::string line) {
        if (cap_ == 0) return;
        // Once full, the oldest line is dropped first; with cap 2, pushing "a", "b", "c" leaves
        // "b", "c".
        if (lines_.size() == cap_) lines_.pop_front();
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        // Moves the lines out oldest first; the Tail is not meant to be used afterwards.
        return {std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end())};
    }

  private:
    std::size_t cap_;
    std::deque<std::string> lines_;
};

// Appends the lines of one file until its end, its first invalid UTF-8 line or a read error.
void read_lines(const fs::path& path, Tail& tail) {
    auto opened = util::posix::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!opened) return;
    const int fd = *opened;
    // Holds an unfinished line across reads: reading "ab\ncd" pushes "ab" and keeps "cd", and a
    // following "e\n" completes it as "cde".
    std::string pending;
    char buf[65536];
    auto take_line = [&tail](std::string_view line) {
        // Strips the "\r" of a "\r\n" ending before the UTF-8 check, so CRLF logs yield the same
        // lines as LF logs.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!util::is_valid_utf8(line)) return false;
        tail.push(std::string(line));
        return true;
    };
    bool go_on = true;
    while (go_on) {
        auto n = util::posix::read_some(fd, buf, sizeof buf);
        if (!n) {
            pending.clear();  // a read error ends the file; its last, incomplete line goes too
            break;
        }
        if (*n == 0) break;
        pending.append(buf, *n);
        std::size_t from = 0;
        for (std::size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = nl + 1) {
            if (!take_line(std::string_view(pending).substr(from, nl - from))) {
                // An invalid line stops this file; nothing after it, including the unfinished
                // remainder, is pushed.
                go_on = false;
                pending.clear();
                from = 0;
                break;
            }
        }
        // Drops only the complete lines already handed to the Tail, keeping any partial line at
        // the front for the next read.
        pending.erase(0, from);
    }
    if (go_on && !pending.empty()) take_line(pending);  // a last line without "\n"
    (void)util::posix::close(fd);
}

std::optional<std::string> message_of(const json& answer) {
    // Only a string "message" inside a JSON object counts; anything else lets the caller fall back
    // to its own text.
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find("message");
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::vector<std::string> read_log_tail(const fs::path& log_file, std::size_t n) {
    Tail tail(n);
    // Oldest rotation first, so the Tail's front-dropping discards the oldest lines; a missing
    // rotation fails to open and is skipped.
    for (const char* suffix : {".3", ".2", ".1", ""}) {
        fs::path p = log_file;
        p += suffix;
        read_lines(p, tail);
    }
    return tail.take();
}

json collect_diagnostic_bundle(const fs::path& log_file, std::optional<std::uint64_t> lines,
                               std::optional<json> client_state, util::SysTime now) {
    // The request is clamped before reading: 5000 becomes 2000, and no value becomes 500.
    std::uint64_t n = std::min(lines.value_or(kDefaultLines), kMaxLines);
    json bundle = {
        {"appVersion", std::string(kAppVersion)},
        {"os", std::string(platform::kBundleOs)},
        {"arch", std::string(platform::kPlatformArch)},
        {"nuvakLogTail", read_log_tail(log_file, static_cast<std::size_t>(n))},
        {"sidecarLogTail", json::array()},
        {"generatedAt", util::rfc3339_millis_z(now)},
    };
    // A JSON null counts as no state, so "clientState" is left out rather than set to null.
    if (client_state && !client_state->is_null()) bundle["clientState"] = std::move(*client_state);
    return bundle;
}

std::expected<SubmitDiagnosticArgs, std::string> SubmitDiagnosticArgs::from_json(
    const json& value) {
    util::ObjectReader r(value, "struct SubmitDiagnosticArgs");
    SubmitDiagnosticArgs a;
    a.description = r.required<std::string>("description");
    a.include_logs = r.required<bool>("include_logs");
    a.severity = r.required<std::string>("severity");
    a.access_token = r.optional<std::string>("access_token");
    a.client_state = r.optional<json>("client_state");
    // Each field is read before the single ok() check, so the reader's collected error is what the
    // caller receives.
    if (!r.ok()) return std::unexpected(r.error());
    return a;
}

json problem_report(const SubmitDiagnosticArgs& args, const fs::path& log_file, util::SysTime now) {
    json bundle = nullptr;
    if (args.include_logs) {
        std::optional<json> state;
        if (args.client_state && !args.client_state->is_null()) {
            // Redaction runs on a copy, so the caller's args keep the original client state.
            state = *args.client_state;
            redact_json_with_keys(*state);
        }
        // The report always asks for kDefaultLines; without include_logs the bundle stays JSON
        // null.
        bundle = collect_diagnostic_bundle(log_file, kDefaultLines, std::move(state), now);
    }
    return {{"description", redact(args.description)},
            {"severity", args.severity},
            {"bundle", std::move(bundle)}};
}

std::string diagnostics_url(std::string_view api_url) {
    while (api_url.ends_with('/')) api_url.remove_suffix(1);
    return std::string(api_url) + "/me/diagnostics";
}

std::expected<std::string, std::string> submit_diagnostic(const SubmitDiagnosticArgs& args,
                                                          std::string_view api_url,
                                                          const fs::path& log_file,
                                                          bool allow_loopback_http) {
    json report = problem_report(args, log_file, std::chrono::system_clock::now());

    http::Request request;
    request.method = "POST";
    request.url = diagnostics_url(api_url);
    // The token and the log tail go only over TLS, or to a stand-in on this machine.
    if (auto allowed = http::check_url(request.url, allow_loopback_http); !allowed)
        return std::unexpected("Network error: " + allowed.error());
    request.headers = {{"Accept", std::string(kMediaType)}, {"Content-Type", "application/json"}};
    // An empty token sends no Authorization header at all.
    if (args.access_token && !args.access_token->empty())
        request.headers.push_back({"Authorization", "Bearer " + *args.access_token});
    request.body = util::dump_safe(report);
    // A stalled server must not leave the report (and its dialog) waiting for ever.
    request.connect_timeout = std::chrono::seconds(30);
    request.total_timeout = std::chrono::seconds(120);

    auto response = http::perform(request);
    if (!response) return std::unexpected("Network error: " + response.error());

    json answer;
    try {
        // The body is parsed before the status is checked, so an error reply without JSON also
        // ends as "Invalid response".
        answer = json::parse(response->body);
    } catch (const json::exception& e) {
        return std::unexpected(std::string("Invalid response: ") + e.what());
    }
    if (response->status < 200 || response->status > 299)
        return std::unexpected(fmt::format("[{}] {}", response->status,
                                           message_of(answer).value_or("submission failed")));
    if (!answer.is_object() || !answer.contains("id") || !answer["id"].is_string())
        return std::unexpected("Response missing id");
    std::string id = answer["id"].get<std::string>();
    log::info(kLog, "diagnostic submitted: id={}", id);
    return id;
}

}  // namespace nuvak::diagnostics
