// The diagnostic bundle (version, platform, the newest log lines, the interface's state) and the
// problem report that carries it to the cloud.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/time.hpp"

namespace nuvak::diagnostics {

inline constexpr std::string_view kLog = "nuvak_lib::diagnostics";
inline constexpr std::uint64_t kDefaultLines = 500;
inline constexpr std::uint64_t kMaxLines = 2000;

// The newest `n` lines of the log, oldest first, read from `log_file` and its three rotated
// copies (".3" oldest … ".1", then the file itself). Line ends ("\n", "\r\n") are dropped; a
// file that cannot be opened is skipped; an invalid UTF-8 line or a read error ends that file.
// Reads without the log writer's lock: a rotation at that moment may repeat or lose lines.
std::vector<std::string> read_log_tail(const std::filesystem::path& log_file, std::size_t n);

// The bundle object. `lines`: capped at kMaxLines, kDefaultLines when not given. The key
// "clientState" is present only when a state is given.
json collect_diagnostic_bundle(const std::filesystem::path& log_file,
                               std::optional<std::uint64_t> lines, std::optional<json> client_state,
                               util::SysTime now);

// The argument of diagnostic_submit (snake_case keys).
struct SubmitDiagnosticArgs {
    static constexpr std::string_view kRecordName = "SubmitDiagnosticArgs";
    std::string description;
    bool include_logs = false;
    std::string severity;
    std::optional<std::string> access_token;
    std::optional<json> client_state;  // none also for JSON null

    static std::expected<SubmitDiagnosticArgs, std::string> from_json(const json& value);
};

// The report body: the redacted description, the severity and the bundle (500 lines, redacted
// client state) or null.
json problem_report(const SubmitDiagnosticArgs& args, const std::filesystem::path& log_file,
                    util::SysTime now);

// "<apiUrl without trailing slashes>/me/diagnostics".
std::string diagnostics_url(std::string_view api_url);

// Sends the report and answers the report's id, or the command's error text ("Network error: …",
// "Invalid response: …", "[status] message", "Response missing id"). Only https is used, or,
// when `allow_loopback_http` is set (local and test builds), plain http to 127.0.0.1, [::1] or
// localhost.
std::expected<std::string, std::string> submit_diagnostic(const SubmitDiagnosticArgs& args,
                                                          std::string_view api_url,
                                                          const std::filesystem::path& log_file,
                                                          bool allow_loopback_http);

}  // namespace nuvak::diagnostics
