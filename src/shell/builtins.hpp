// The toolkit-free part of the shell's own built-in commands: names and labels, window addresses,
// the path helpers, and the shell's errors with their fixed texts.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/events.hpp"
#include "util/json.hpp"

namespace nuvak::shell {

// Why the shell refused or failed a page's request. Inside the shell a failure is one of these;
// it becomes its fixed text (page_text) only where the answer or event leaves for a page.
struct ShellError {
    enum class Kind {
        NotAllowed,        // the permission table refuses `command` in window `subject`
        InvalidEventName,  // `subject` is not an event name
        InvalidLabel,      // `subject` is not a window label
        WindowExists,      // a window labelled `subject` is already open
        WindowNotFound,    // no window is labelled `subject`
        NotAppRelative,    // the window address `subject` leads outside the application
        BadRequest,        // the message or its arguments are malformed; `subject` says how
        Failed,            // a step failed for a reason of its own, `subject` as it stands
    };
    Kind kind = Kind::BadRequest;
    std::string subject;
    std::string command;  // NotAllowed only

    static ShellError not_allowed(std::string_view command, std::string_view label);
    static ShellError invalid_event_name(std::string_view name);
    static ShellError invalid_label(std::string_view label);
    static ShellError window_exists(std::string_view label);
    static ShellError window_not_found(std::string_view label);
    static ShellError not_app_relative(std::string_view url);
    static ShellError bad_request(std::string_view detail);
    static ShellError failed(std::string_view reason);
    bool operator==(const ShellError&) const = default;
};

// The fixed text a page receives for an error ("window `x` not found", ...).
std::string page_text(const ShellError& error);

// Event names and window labels: one or more of A-Z a-z 0-9 - / : _
bool valid_event_name(std::string_view name);
bool valid_window_label(std::string_view label);

// A window address given by a page must stay inside the application: no scheme, no authority,
// no backslash. Answers the full address under `origin` ("nuvak://localhost").
std::expected<std::string, ShellError> app_relative_url(std::string_view url,
                                                        std::string_view origin);

// The scheme and host of an address ("nuvak://localhost/index.html" -> "nuvak://localhost").
std::string origin_of(std::string_view uri);

// path.join, path.basename, path.dirname, path.extname, path.normalize, path.resolve and
// path.is_absolute on POSIX paths; `cwd` is used by resolve.
std::expected<json, ShellError> path_builtin(std::string_view cmd, const ordered_json& args,
                                             std::string_view cwd);

std::string normalize_path(std::string_view path);

// The user's downloads folder ($HOME/Downloads when the desktop names none).
std::string download_dir();
// The user's documents folder ($HOME/Documents when the desktop names none).
std::string documents_dir();

// The built-ins every shell answers alike: app.name, app.version, app.identifier,
// app.shell_version and path.*. None when `cmd` is another built-in.
struct AppNames {
    std::string_view name;
    std::string_view version;
    std::string_view identifier;
    std::string_view shell_version;
};
std::optional<std::expected<json, ShellError>> common_builtin(std::string_view cmd,
                                                              const ordered_json& args,
                                                              const AppNames& names);

// event.listen and event.unlisten (counted per event name in the calling window's `listening`),
// event.emit and event.emit_to (handed to `queue` with the target label, none for every
// window). None when `cmd` is another built-in.
using ListenerCounts = std::map<std::string, int, std::less<>>;
using QueueEvent = std::function<std::expected<void, ShellError>(
    std::optional<std::string> target, std::string_view event, const ordered_json& payload)>;
std::optional<std::expected<json, ShellError>> event_builtin(std::string_view cmd,
                                                             const ordered_json& args,
                                                             ListenerCounts& listening,
                                                             const QueueEvent& queue);

// A window's close button becomes a close request when its page listens for kCloseRequested:
// the page gets the event (payload {label}), saves what it holds and closes itself; the shell
// closes the window anyway once kCloseGrace has passed. Without a listener the window closes at
// once. A page's own window.close is never turned into a request.
inline constexpr std::string_view kCloseRequested = event::kCloseRequested;
inline constexpr std::chrono::seconds kCloseGrace{5};
bool wants_close_request(const ListenerCounts& listening);

// The event an event built-in listens to or emits, for the check of the calling window's table;
// none for the other built-ins (unlistening only ever narrows what a window receives).
struct EventRequest {
    bool emit = false;
    std::string event;
};
std::optional<EventRequest> event_request(std::string_view cmd, const ordered_json& args);

}  // namespace nuvak::shell
