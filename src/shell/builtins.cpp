/*
 * Implements the shell's own built-in commands that need no toolkit: ShellError's constructors and
 * their page texts, the name and window-address checks, POSIX path string helpers, and the app.*,
 * path.* and event.* commands. common_builtin and event_builtin each answer none for a command
 * they do not own, so a caller can try them in turn before its own built-ins. Failures stay
 * ShellError values until page_text turns them into text for a page. path.* commands take the
 * working directory from GLib per call, and event.listen/unlisten keep a per-window count map that
 * wants_close_request reads later.
 */
#include "shell/builtins.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <vector>

#include "core/dispatcher.hpp"

namespace nuvak::shell {

// Puts the window label in `subject` and the refused command in `command`; every other kind leaves
// `command` empty.
ShellError ShellError::not_allowed(std::string_view command, std::string_view label) {
    return {Kind::NotAllowed, std::string(label), std::string(command)};
}
ShellError ShellError::invalid_event_name(std::string_view name) {
    return {Kind::InvalidEventName, std::string(name), {}};
}
ShellError ShellError::invalid_label(std::string_view label) {
    return {Kind::InvalidLabel, std::string(label), {}};
}
ShellError ShellError::window_exists(std::string_view label) {
    return {Kind::WindowExists, std::string(label), {}};
}
ShellError ShellError::window_not_found(std::string_view label) {
    return {Kind::WindowNotFound, std::string(label), {}};
}
ShellError ShellError::not_app_relative(std::string_view url) {
    return {Kind::NotAppRelative, std::string(url), {}};
}
ShellError ShellError::bad_request(std::string_view detail) {
    return {Kind::BadRequest, std::string(detail), {}};
}
ShellError ShellError::failed(std::string_view reason) {
    return {Kind::Failed, std::string(reason), {}};
}

std::string page_text(const ShellError& e) {
    using Kind = ShellError::Kind;
    switch (e.kind) {
        case Kind::NotAllowed:
            return WindowRights::not_allowed_text(e.command, e.subject);
        case Kind::InvalidEventName:
            return fmt::format(
                "invalid event name `{}`: only alphanumeric characters, `-`, `/`, `:` and "
                "`_` are allowed",
                e.subject);
        case Kind::InvalidLabel:
            return fmt::format(
                "invalid window label `{}`: only alphanumeric characters, `-`, `/`, `:` "
                "and `_` are allowed",
                e.subject);
        case Kind::WindowExists:
            return fmt::format("a window with label `{}` already exists", e.subject);
        case Kind::WindowNotFound:
            return fmt::format("window `{}` not found", e.subject);
        case Kind::NotAppRelative:
            return fmt::format("window address `{}` is not inside the application", e.subject);
        case Kind::BadRequest:
            return fmt::format("invalid request: {}", e.subject);
        // The reason is passed through without any prefix.
        case Kind::Failed:
            return e.subject;
    }
    // Reached only for a Kind value outside the enumerators, which the switch does not cover.
    return e.subject;
}

namespace {

// ASCII only: any byte of a multi-byte UTF-8 character fails.
bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
}

bool all_name_chars(std::string_view s) {
    // An empty name is rejected, so a missing argument read as "" never passes as a name.
    if (s.empty()) return false;
    for (char c : s)
        if (!name_char(c)) return false;
    return true;
}

// Keeps empty pieces and always yields at least one: "" -> {""}, "/a" -> {"", "a"}, "a//b/" ->
// {"a", "", "b", ""}; normalize_path drops the empty ones.
std::vector<std::string_view> split(std::string_view p) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= p.size()) {
        auto j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        out.push_back(p.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string_view strip_trailing_slashes(std::string_view p) {
    while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
    return p;
}

std::string basename_of(std::string_view p) {
    p = strip_trailing_slashes(p);
    // The root has no base name; an empty input also ends with "".
    if (p == "/") return "";
    auto slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string dirname_of(std::string_view p) {
    if (p.empty()) return ".";
    p = strip_trailing_slashes(p);
    if (p == "/") return "/";
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // Collapses repeated slashes before the last piece: "a/b//c" -> "a/b", and "/a" leaves an
    // empty head, answered as "/".
    auto dir = strip_trailing_slashes(p.substr(0, slash));
    if (dir.empty()) return "/";
    return std::string(dir);
}

std::string extname_of(std::string_view p) {
    auto base = basename_of(p);
    auto dot = base.rfind('.');
    // A leading dot is part of the name: ".bashrc" has no extension, "a.tar.gz" gives ".gz" and
    // "a." gives ".".
    if (dot == std::string::npos || dot == 0) return "";
    return base.substr(dot);
}

std::expected<std::string, ShellError> text_arg(const ordered_json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string())
        return std::unexpected(ShellError::bad_request(fmt::format("`{}` must be a string", key)));
    return args[key].get<std::string>();
}

std::expected<std::vector<std::string>, ShellError> paths_arg(const ordered_json& args) {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array())
        return std::unexpected(ShellError::bad_request("`paths` must be a list of strings"));
    std::vector<std::string> out;
    for (const auto& p : args["paths"]) {
        if (!p.is_string())
            return std::unexpected(ShellError::bad_request("`paths` must be a list of strings"));
        out.push_back(p.get<std::string>());
    }
    return out;
}

}  // namespace

bool valid_event_name(std::string_view name) {
    return all_name_chars(name);
}
bool valid_window_label(std::string_view label) {
    return all_name_chars(label);
}

std::expected<std::string, ShellError> app_relative_url(std::string_view url,
                                                        std::string_view origin) {
    // Anything before the first "/", "?" or "#" that holds a ":" is a scheme.
    auto head = url.substr(0, url.find_first_of("/?#"));
    // `head` is the whole address when it has no "/", "?" or "#", so "mailto:x" is caught; a colon
    // after the first separator ("/a:b") is allowed. A leading "//" would name a host.
    if (url.empty() || head.find(':') != std::string_view::npos || url.starts_with("//") ||
        url.find('\\') != std::string_view::npos)
        return std::unexpected(ShellError::not_app_relative(url));
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return std::unexpected(ShellError::not_app_relative(url));
    std::string out(origin);
    if (!url.starts_with('/')) out += '/';
    out += url;
    return out;
}

std::string origin_of(std::string_view uri) {
    auto scheme_end = uri.find("://");
    // Not an absolute address: answers empty.
    if (scheme_end == std::string_view::npos) return "";
    // With no path, query or fragment the position is npos and the whole address is kept.
    auto host_end = uri.find_first_of("/?#", scheme_end + 3);
    return std::string(uri.substr(0, host_end));
}

std::string normalize_path(std::string_view path) {
    if (path.empty()) return ".";
    bool absolute = path.starts_with('/');
    bool trailing = path.ends_with('/');
    std::vector<std::string_view> parts;
    for (auto part : split(path)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." cancels a real piece; above the root it is dropped for an absolute path and
            // kept for a relative one: "a/../../b" -> "../b", "/../x" -> "/x".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    // Nothing left: the root for an absolute path, otherwise "./" or "." depending on the input's
    // trailing slash.
    if (out.empty()) return absolute ? "/" : (trailing ? "./" : ".");
    // A trailing slash in the input survives: "a/./b/" -> "a/b/".
    if (trailing && out != "/") out += '/';
    return out;
}

std::expected<json, ShellError> path_builtin(std::string_view cmd, const ordered_json& args,
                                             std::string_view cwd) {
    if (cmd == "path.join" || cmd == "path.resolve") {
        auto paths = paths_arg(args);
        if (!paths) return std::unexpected(paths.error());
        if (cmd == "path.join") {
            std::string joined;
            for (const auto& p : *paths) {
                // Empty pieces add nothing; if all are empty the joined "" normalizes to ".".
                if (p.empty()) continue;
                if (!joined.empty()) joined += '/';
                joined += p;
            }
            return json(normalize_path(joined));
        }
        std::string resolved;
        // Walks right to left, prepending pieces until one is absolute: ["a", "/b", "c"] ->
        // "/b/c", with "a" never read.
        for (auto it = paths->rbegin(); it != paths->rend(); ++it) {
            if (it->empty()) continue;
            resolved = resolved.empty() ? *it : *it + "/" + resolved;
            if (it->starts_with('/')) break;
        }
        // Still relative (or all pieces empty) means it is taken under `cwd`.
        if (!resolved.starts_with('/')) resolved = std::string(cwd) + "/" + resolved;
        auto out = normalize_path(resolved);
        // resolve answers without a trailing slash, except for "/" itself.
        if (out.size() > 1 && out.ends_with('/')) out.pop_back();
        return json(out);
    }
    auto path = text_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    if (cmd == "path.basename") {
        auto base = basename_of(*path);
        // A missing or non-string `ext` is ignored rather than rejected.
        if (args.contains("ext") && args["ext"].is_string()) {
            auto ext = args["ext"].get<std::string>();
            // Strips only when something remains: "a.txt" with ".txt" gives "a", but ".txt" stays
            // whole.
            if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
                base.resize(base.size() - ext.size());
        }
        return json(base);
    }
    if (cmd == "path.dirname") return json(dirname_of(*path));
    if (cmd == "path.extname") return json(extname_of(*path));
    if (cmd == "path.normalize") return json(normalize_path(*path));
    if (cmd == "path.is_absolute") return json(path->starts_with('/'));
    return std::unexpected(
        ShellError::bad_request(fmt::format("unknown path operation `{}`", cmd)));
}

namespace {
std::string user_dir(GUserDirectory which, const char* fallback) {
    if (const char* dir = g_get_user_special_dir(which)) {
        // The desktop's folder is in the filename encoding; if it cannot be turned into UTF-8, the
        // fallback under the home folder is used instead.
        gchar* utf8 = g_filename_to_utf8(dir, -1, nullptr, nullptr, nullptr);
        if (utf8) {
            std::string out(utf8);
            g_free(utf8);
            return out;
        }
    }
    const char* home = g_get_home_dir();
    // Without a home folder this gives "/Downloads" or "/Documents".
    return std::string(home ? home : "") + "/" + fallback;
}
}  // namespace

std::string download_dir() {
    return user_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
}

std::string documents_dir() {
    return user_dir(G_USER_DIRECTORY_DOCUMENTS, "Documents");
}

std::optional<std::expected<json, ShellError>> common_builtin(std::string_view cmd,
                                                              const ordered_json& args,
                                                              const AppNames& names) {
    if (cmd == "app.name") return json(names.name);
    if (cmd == "app.version") return json(names.version);
    if (cmd == "app.identifier") return json(names.identifier);
    if (cmd == "app.shell_version") return json(names.shell_version);
    // Tested before the generic "path." prefix, which would send it to path_builtin and fail for
    // lack of a `path` argument.
    if (cmd == "path.download_dir") return json(download_dir());
    if (cmd.starts_with("path.")) {
        // The working directory is read anew on each path.* call and freed once path_builtin has
        // answered.
        gchar* cwd = g_get_current_dir();
        auto r = path_builtin(cmd, args, cwd ? cwd : "/");
        g_free(cwd);
        return r;
    }
    return std::nullopt;
}

std::optional<std::expected<json, ShellError>> event_builtin(std::string_view cmd,
                                                             const ordered_json& args,
                                                             ListenerCounts& listening,
                                                             const QueueEvent& queue) {
    // A missing or non-string argument reads as "", which the event-name check then rejects.
    auto text = [&](const char* key) {
        return args.is_object() && args.contains(key) && args[key].is_string()
                   ? args[key].get<std::string>()
                   : std::string();
    };
    if (cmd == "event.listen" || cmd == "event.unlisten") {
        std::string event = text("event");
        if (!valid_event_name(event)) return std::unexpected(ShellError::invalid_event_name(event));
        // The map gains the entry even on an unlisten of an unknown event; the count never goes
        // below zero.
        int& n = listening[event];
        n = cmd == "event.listen" ? n + 1 : std::max(0, n - 1);
        return json(nullptr);
    }
    if (cmd == "event.emit" || cmd == "event.emit_to") {
        std::optional<std::string> target;
        // The event name and label are not checked here; `queue` answers for them, and its error
        // is passed on unchanged.
        if (cmd == "event.emit_to") target = text("label");
        auto queued =
            queue(target, text("event"),
                  args.is_object() && args.contains("payload") ? args["payload"] : ordered_json());
        if (!queued) return std::unexpected(queued.error());
        return json(nullptr);
    }
    return std::nullopt;
}

std::optional<EventRequest> event_request(std::string_view cmd, const ordered_json& args) {
    // event.unlisten is left out on purpose: it only narrows what the window receives, so it needs
    // no table check.
    if (cmd != "event.listen" && cmd != "event.emit" && cmd != "event.emit_to") return std::nullopt;
    EventRequest r;
    r.emit = cmd != "event.listen";
    if (args.is_object())
        if (auto it = args.find("event"); it != args.end() && it->is_string()) r.event = *it;
    return r;
}

bool wants_close_request(const ListenerCounts& listening) {
    auto it = listening.find(kCloseRequested);
    // Only a positive count counts: a page that listened and then unlistened leaves 0 and the
    // window closes at once.
    return it != listening.end() && it->second > 0;
}

}  // namespace nuvak::shell
