// Test-only executable (never installed or shipped): the real application state, dispatcher and
// asset table on a GLib loop without a display, served to a browser on 127.0.0.1.
//
//   nuvak-headless [--port N] [--print-url] [--test-pages DIR] [--cloud-origin ORIGIN]
//                  [--hbys-url URL]
//
// Test-only switches: --test-pages serves the pages of DIR (the web interface's end-to-end build,
// which adds harness pages) instead of the embedded ones, under the same policy and fallbacks;
// --cloud-origin names the run's stand-in cloud in connect-src in place of the compiled cloud
// origins, so the pages may reach it on its free port; --hbys-url puts the run's fake hospital
// system in place of the compiled default HBYS address, in settings that still hold that default.
//
// Pages are served under the same content security policy as the application's own scheme
// (connect-src also names this server's WebSocket origin) with the bridge script inlined, so the
// page runs exactly the script the policy's hash allows. The bridge is a WebSocket:
//
//   /ipc?label=L&token=T      page <-> shell: {id, t, cmd, args} -> {id, ok, value|error};
//                             events are pushed as {t: "event", event, payload}
//   /control?token=T          test driver: receives {t: "create", label, url, options},
//                             {t: "close", label} and {t: "dialog-shown", kind, options} (a file
//                             dialog a page opened); sends {t: "dialog", answer} to queue the
//                             answer of the next file dialog, acknowledged with
//                             {t: "dialog-queued", queued: N}, and {t: "close-button", label} to
//                             press a window's close button (the close request as the windowed
//                             shell makes it; the window's "close" follows)
//
// Both need the run's random token; /ipc also needs the server's own Origin, /control its own
// Origin or none (a driver outside the browser). The printed address carries the token and
// opens window "main".
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "app/startup.hpp"
#include "core/app_context.hpp"
#include "core/assets.hpp"
#include "core/dispatcher.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "services/keys/crypto.hpp"
#include "services/settings/config.hpp"
#include "shell/builtins.hpp"
#include "shell/command_lane.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_message.hpp"
#include "util/fs.hpp"

namespace nuvak::headless {

namespace {

constexpr std::string_view kLog = "nuvak_lib::shell";
constexpr std::string_view kWindowDestroyed = "nuvak://window-destroyed";
constexpr std::string_view kWindowError = "nuvak://window-error";
constexpr const char* kShellVersion = "headless";
constexpr const char* kNoDriver = "no test driver is connected to open windows";
constexpr gsize kMaxMessage = 64u * 1024u * 1024u;

// ---- Start-up ---------------------------------------------------------------------------------

// The application's state as the windowed start builds it. Kept in this one function so the
// shared start-up can replace it.
struct Started {
    std::shared_ptr<AppState> state;
    std::unique_ptr<Runtime> runtime;
};

// The application's own start-up, so the page talks to exactly the state the window would.
Started start_app() {
    auto state = start_up();
    if (!state) std::_Exit(state.error().exit_status);
    Started s;
    s.state = std::move(*state);
    s.runtime = std::make_unique<Runtime>();
    return s;
}

// ---- Helpers ----------------------------------------------------------------------------------

std::string random_token() {
    std::uint8_t bytes[24];
    if (!crypto::random_bytes(bytes)) {
        std::fputs("nuvak-headless: no random source for the access token\n", stderr);
        std::_Exit(1);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string query_param(SoupServerMessage* msg, const char* key) {
    const char* query = g_uri_get_query(soup_server_message_get_uri(msg));
    if (!query) return {};
    GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
    if (!params) return {};
    const char* v = static_cast<const char*>(g_hash_table_lookup(params, key));
    std::string out = v ? v : "";
    g_hash_table_unref(params);
    return out;
}

std::string string_arg(const ordered_json& args, const char* key) {
    if (args.is_object() && args.contains(key) && args[key].is_string())
        return args[key].get<std::string>();
    return {};
}

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- The shell --------------------------------------------------------------------------------

// One connected page: a window of the application.
struct Connection {
    std::string label;
    SoupWebsocketConnection* socket = nullptr;  // referenced
    shell::ListenerCounts listening;

    ~Connection() { g_object_unref(socket); }
    bool open() const {
        return soup_websocket_connection_get_state(socket) == SOUP_WEBSOCKET_STATE_OPEN;
    }
    void send(const std::string& text) const {
        if (open()) soup_websocket_connection_send_text(socket, text.c_str());
    }
};

// The program's windows, and the test driver's own connection ("rig"), which sets up what the
// pages under test then read.
const WindowTable& headless_window_table() {
    static const WindowTable table = [] {
        auto kinds = window_table().kinds();
        kinds.push_back({.name = "test driver", .label_patterns = {"rig"}, .everything = true});
        return window_table().with_kinds(std::move(kinds));
    }();
    return table;
}

class HeadlessShell final : public AppHandle, public SetupTarget {
  public:
    HeadlessShell(Started started, std::shared_ptr<const AppContext> context, std::string token)
        : started_(std::move(started)),
          context_(std::move(context)),
          token_(std::move(token)),
          dispatcher_(*this, command_registry(), headless_window_table()) {
        // A window of a doctor who left: the driver closes it, as the window's own close does.
        dispatcher_.rights().set_window_closer([this](std::string label) {
            post([this, label = std::move(label)] {
                if (known_window(label)) send_control(json{{"t", "close"}, {"label", label}});
            });
        });
    }

    // AppHandle
    void emit(std::string_view event, const ordered_json& payload) override {
        if (auto r = queue_event(std::nullopt, event, payload); !r)
            log::warn(kLog, "[shell] olay gönderilemedi ({}): {}", event,
                      shell::page_text(r.error()));
    }
    AppState& state() override { return *started_.state; }
    Runtime& runtime() override { return *started_.runtime; }
    void restart(const std::filesystem::path&) override { exit(0); }
    void exit(int code) override {
        post([this, code] {
            exit_code_ = code;
            g_main_loop_quit(loop_);
        });
    }

    // SetupTarget: pages have no window icon here.
    bool has_window(std::string_view label) const override { return connections_.contains(label); }
    std::expected<void, IconError> set_window_icon(std::string_view,
                                                   std::span<const std::uint8_t>) override {
        return std::unexpected(
            IconError{IconError::Stage::Set, "no window icons without a display"});
    }
    // Nothing is painted here: what waits for a first paint goes on at once.
    void after_first_paint(std::function<void()> fn) override { fn(); }

    const AppContext& context() const { return *context_; }
    const std::string& token() const { return token_; }

    // Runs `fn` on the loop's thread after everything posted before it; from any thread.
    void post(std::function<void()> fn) { main_queue_.post(std::move(fn)); }

    int run() {
        loop_ = g_main_loop_new(nullptr, FALSE);
        post([this] {
            setup_app(*this, *this, context().assets.icon_png(), state().sidecar, state().alarms);
        });
        auto on_signal = [](gpointer self) -> gboolean {
            g_main_loop_quit(static_cast<HeadlessShell*>(self)->loop_);
            return G_SOURCE_CONTINUE;
        };
        g_unix_signal_add(SIGTERM, on_signal, this);
        g_unix_signal_add(SIGINT, on_signal, this);
        g_unix_signal_add(SIGHUP, on_signal, this);
        g_main_loop_run(loop_);
        return exit_code_;
    }

    // A page connected as window `label`; a reload replaces the earlier connection.
    void on_page_connected(std::string label, SoupWebsocketConnection* socket) {
        pending_windows_.erase(label);
        auto c = std::make_shared<Connection>();
        c->label = label;
        c->socket = static_cast<SoupWebsocketConnection*>(g_object_ref(socket));
        soup_websocket_connection_set_max_incoming_payload_size(socket, kMaxMessage);
        auto* key = new std::weak_ptr<Connection>(c);
        g_signal_connect_data(
            socket, "message",
            G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
                auto c = static_cast<std::weak_ptr<Connection>*>(data)->lock();
                if (!c || type != SOUP_WEBSOCKET_DATA_TEXT) return;
                gsize size = 0;
                auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                the_shell->on_page_message(c, std::string_view(text ? text : "", size));
            }),
            key,
            +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Connection>*>(data); },
            GConnectFlags(0));
        g_signal_connect(socket, "closed", G_CALLBACK(+[](SoupWebsocketConnection* s, gpointer) {
                             the_shell->on_page_closed(s);
                         }),
                         nullptr);
        if (auto old = connections_.find(label); old != connections_.end()) {
            // Kept until its socket has closed; it no longer receives anything.
            retired_.push_back(old->second);
            soup_websocket_connection_close(old->second->socket, SOUP_WEBSOCKET_CLOSE_NORMAL,
                                            "replaced");
            connections_.erase(old);
        }
        connections_.emplace(std::move(label), std::move(c));
    }

    void on_page_closed(SoupWebsocketConnection* socket) {
        std::erase_if(retired_, [socket](const auto& c) { return c->socket == socket; });
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it->second->socket != socket) continue;
            std::string label = it->first;
            connections_.erase(it);
            if (auto grace = close_graces_.find(label); grace != close_graces_.end()) {
                g_source_remove(grace->second);
                close_graces_.erase(grace);
            }
            dispatcher_.rights().window_closed(label);
            (void)queue_event(std::nullopt, kWindowDestroyed, json{{"label", label}});
            return;
        }
    }

    void on_control_connected(SoupWebsocketConnection* socket) {
        controls_.push_back(static_cast<SoupWebsocketConnection*>(g_object_ref(socket)));
        g_signal_connect(
            socket, "message",
            G_CALLBACK(+[](SoupWebsocketConnection* s, gint, GBytes* bytes, gpointer) {
                gsize size = 0;
                auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                auto message = util::parse_strict(std::string_view(text ? text : "", size));
                if (!message || !message->is_object()) return;
                if (message->value("t", "") == "close-button") {
                    auto label = message->value("label", json()).is_string()
                                     ? (*message)["label"].get<std::string>()
                                     : std::string();
                    return the_shell->press_close_button(label);
                }
                if (message->value("t", "") != "dialog") return;
                auto& answers = the_shell->dialog_answers_;
                answers.push_back(message->contains("answer") ? (*message)["answer"] : json());
                // The driver waits for this before it lets a page open the dialog.
                std::string ack = dump(json{{"t", "dialog-queued"}, {"queued", answers.size()}});
                soup_websocket_connection_send_text(s, ack.c_str());
            }),
            nullptr);
        g_signal_connect(socket, "closed", G_CALLBACK(+[](SoupWebsocketConnection* s, gpointer) {
                             auto& list = the_shell->controls_;
                             std::erase(list, s);
                             g_object_unref(s);
                         }),
                         nullptr);
    }

    // The close button: a page that listens for the request saves and closes itself; the
    // driver is told to close the window anyway once the grace is over.
    void press_close_button(const std::string& label) {
        auto c = connections_.find(label);
        if (c == connections_.end() || !shell::wants_close_request(c->second->listening)) {
            if (known_window(label)) send_control(json{{"t", "close"}, {"label", label}});
            return;
        }
        if (close_graces_.contains(label)) return;
        (void)queue_event(label, shell::kCloseRequested, json{{"label", label}});
        auto* key = new std::string(label);
        guint timer = g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(shell::kCloseGrace.count()),
            +[](gpointer data) -> gboolean {
                const auto& label = *static_cast<std::string*>(data);
                the_shell->close_graces_.erase(label);
                log::warn(kLog, "[shell] {} penceresi kapanma isteğine yanıt vermedi; kapatılıyor",
                          label);
                the_shell->send_control(json{{"t", "close"}, {"label", label}});
                return G_SOURCE_REMOVE;
            },
            key, +[](gpointer data) { delete static_cast<std::string*>(data); });
        close_graces_.emplace(label, timer);
    }

    static inline HeadlessShell* the_shell = nullptr;

  private:
    std::expected<void, shell::ShellError> queue_event(std::optional<std::string> target,
                                                       std::string_view event,
                                                       const ordered_json& payload) {
        if (!shell::valid_event_name(event))
            return std::unexpected(shell::ShellError::invalid_event_name(event));
        std::string message;
        try {
            // The envelope keeps its members in the order it has always been written in.
            message = ordered_json{{"event", event}, {"payload", payload}, {"t", "event"}}.dump();
        } catch (const json::exception& e) {
            return std::unexpected(shell::ShellError::failed(e.what()));
        }
        post([this, target = std::move(target), name = std::string(event),
              message = std::move(message)] {
            for (const auto& [label, c] : connections_) {
                if (target && *target != label) continue;
                auto it = c->listening.find(name);
                if (it != c->listening.end() && it->second > 0) c->send(message);
            }
        });
        return {};
    }

    void send_control(const json& message) {
        std::string text = dump(message);
        for (auto* s : controls_)
            if (soup_websocket_connection_get_state(s) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_send_text(s, text.c_str());
    }

    void on_page_message(const std::shared_ptr<Connection>& c, std::string_view text) {
        auto message = shell::read_page_message(text);
        ordered_json id = message ? message->id : shell::page_message_id(text);
        std::weak_ptr<Connection> weak = c;
        auto answer = [weak, id](bool ok, const ordered_json& value) {
            auto c = weak.lock();
            if (!c) return;
            // The value keeps its members' order; the envelope keeps the order it always had.
            c->send(util::dump_safe(ok ? ordered_json{{"id", id}, {"ok", ok}, {"value", value}}
                                       : ordered_json{{"error", value}, {"id", id}, {"ok", ok}}));
        };
        if (!message)
            return answer(false,
                          json(shell::page_text(shell::ShellError::bad_request(message.error()))));
        const std::string& kind = message->kind;
        const std::string& cmd = message->cmd;
        if (kind == "builtin") {
            const auto* args = std::get_if<ordered_json>(&message->args);
            if (!args)
                return answer(false, json(shell::page_text(shell::ShellError::bad_request(
                                         std::get<Call::Unparsable>(message->args).error))));
            return run_builtin(*c, cmd, *args, answer);
        }
        if (kind != "invoke")
            return answer(
                false,
                json(shell::page_text(shell::ShellError::bad_request("unknown message kind"))));
        // Answers may come from any thread; the page is answered from the loop, which only sends
        // the text written where the answer was made: a large answer holds no other call.
        Responder responder = Responder::text([this, weak, id = id.dump()](bool ok,
                                                                           std::string value_text) {
            std::string text =
                ok ? R"({"id":)" + id + R"(,"ok":true,"value":)" + std::move(value_text) + "}"
                   : R"({"error":)" + std::move(value_text) + R"(,"id":)" + id + R"(,"ok":false})";
            post([weak, text = std::move(text)] {
                if (auto c = weak.lock()) c->send(text);
            });
        });
        Call call;
        call.name = cmd;
        if (auto* args = std::get_if<ordered_json>(&message->args))
            call.body = std::move(*args);
        else
            call.body = std::get<Call::Unparsable>(std::move(message->args));
        call.window_label = c->label;
        call.responder = responder;
        lane_.post([this, call = std::make_shared<Call>(std::move(call)), cmd] {
            auto responder = call->responder;
            if (!dispatcher_.invoke_handler(std::move(*call)))
                responder.reject(json(Dispatcher::not_found_text(cmd)));
        });
    }

    template <class Answer>
    void run_builtin(Connection& c, const std::string& cmd, const ordered_json& args,
                     Answer answer) {
        // The window's kind first (logged once per name); the socket's Origin was checked at
        // the handshake: the page is one of our own.
        if (!dispatcher_.rights().allows_builtin(c.label, cmd, args) ||
            !context().permissions.allows(cmd, c.label, context().app_origin))
            return answer(false,
                          json(shell::page_text(shell::ShellError::not_allowed(cmd, c.label))));
        auto ok = [&](json v) { answer(true, v); };
        // The one place a refusal becomes the page's text.
        auto fail = [&](const shell::ShellError& e) { answer(false, json(shell::page_text(e))); };
        const auto& id = context().identity;
        if (auto r = shell::common_builtin(
                cmd, args, {id.product_name, id.version, id.identifier, kShellVersion}))
            return *r ? ok(std::move(**r)) : fail(r->error());

        if (auto use = shell::event_request(cmd, args);
            use && !dispatcher_.rights().allows_event(
                       c.label, use->emit ? EventUse::emit : EventUse::listen, use->event))
            return fail(shell::ShellError::not_allowed(cmd, c.label));
        auto queue = [this](std::optional<std::string> target, std::string_view event,
                            const ordered_json& payload) {
            return queue_event(std::move(target), event, payload);
        };
        if (auto r = shell::event_builtin(cmd, args, c.listening, queue))
            return *r ? ok(std::move(**r)) : fail(r->error());

        if (cmd == "window.create") {
            std::string label = string_arg(args, "label");
            auto made = create_window(label, c.label, string_arg(args, "url"),
                                      args.value("options", json::object()));
            if (!made) {
                (void)queue_event(
                    c.label, kWindowError,
                    json{{"label", label}, {"error", shell::page_text(made.error())}});
                return fail(made.error());
            }
            return ok(nullptr);
        }
        if (cmd == "window.get_by_label") {
            std::string label = string_arg(args, "label");
            return ok(known_window(label) ? json(label) : json());
        }
        if (cmd == "window.list") {
            std::set<std::string> labels(pending_windows_.begin(), pending_windows_.end());
            for (const auto& [label, conn] : connections_) labels.insert(label);
            return ok(json(labels));
        }
        if (cmd == "window.focus" || cmd == "window.close") {
            std::string label = string_arg(args, "label");
            if (!known_window(label)) return fail(shell::ShellError::window_not_found(label));
            if (cmd == "window.close") send_control(json{{"t", "close"}, {"label", label}});
            return ok(nullptr);
        }

        // File dialogs take the answers the driver queued; none left is a cancelled dialog.
        if (cmd == "dialog.save" || cmd == "dialog.open") {
            // A save dialog is shown as the shell's table has it for the page's purpose.
            std::optional<SaveDialog> shown;
            ordered_json options = args;
            if (cmd == "dialog.save") {
                auto asked = dispatcher_.rights().save_dialog(args);
                if (!asked) return fail(shell::ShellError::bad_request(asked.error()));
                shown = *asked;
                options = shown->options(shown->purpose->folder == SaveFolder::documents
                                             ? shell::documents_dir()
                                             : shell::download_dir());
            }
            send_control(json{{"t", "dialog-shown"},
                              {"kind", cmd.substr(std::strlen("dialog."))},
                              {"options", options}});
            json next = nullptr;
            if (!dialog_answers_.empty()) {
                next = std::move(dialog_answers_.front());
                dialog_answers_.pop_front();
            }
            // The path the doctor chose, with the purpose's extension, becomes the window's to
            // write; a hidden file's name is refused.
            if (shown) {
                auto answered = dispatcher_.rights().save_dialog_answered(c.label, next, *shown);
                if (!answered) return fail(shell::ShellError::failed(answered.error()));
                next = std::move(*answered);
            }
            return ok(std::move(next));
        }
        if (cmd == "dialog.message") return ok(nullptr);
        fail(shell::ShellError::not_allowed(cmd, c.label));
    }

    bool known_window(const std::string& label) const {
        return connections_.contains(label) || pending_windows_.contains(label);
    }

    // The driver opens the page; it counts as a window from now on.
    std::expected<void, shell::ShellError> create_window(const std::string& label,
                                                         const std::string& opener,
                                                         const std::string& url, json options) {
        if (!shell::valid_window_label(label))
            return std::unexpected(shell::ShellError::invalid_label(label));
        if (known_window(label)) return std::unexpected(shell::ShellError::window_exists(label));
        auto full = shell::app_relative_url(url, context().app_origin);
        if (!full) return std::unexpected(full.error());
        if (controls_.empty()) return std::unexpected(shell::ShellError::failed(kNoDriver));
        std::string address = *full;
        address += address.find('?') == std::string::npos ? '?' : '&';
        address += "nuvak-token=" + token_ + "&nuvak-label=" + label;
        pending_windows_.insert(label);
        dispatcher_.rights().window_opened(label, opener, address);
        send_control(json{{"t", "create"},
                          {"label", label},
                          {"url", address},
                          {"options", options.is_object() ? options : json::object()}});
        return {};
    }

    Started started_;
    std::shared_ptr<const AppContext> context_;
    std::string token_;
    Dispatcher dispatcher_;
    GMainLoop* loop_ = nullptr;
    int exit_code_ = 0;

    std::map<std::string, std::shared_ptr<Connection>, std::less<>> connections_;
    std::vector<std::shared_ptr<Connection>> retired_;  // replaced, still closing
    std::set<std::string, std::less<>> pending_windows_;
    std::vector<SoupWebsocketConnection*> controls_;  // referenced
    std::deque<json> dialog_answers_;
    std::map<std::string, guint, std::less<>> close_graces_;  // label -> timer of the request

    shell::MainQueue main_queue_;
    // Last: destroyed first, so the calls it still runs find the dispatcher and the queue.
    shell::CommandLane lane_;
};

// ---- HTTP ---------------------------------------------------------------------------------

// The bridge script inlined as the page's first script: the policy's hash names exactly it.
std::string with_inline_shim(std::string page, std::string_view shim) {
    std::string script = "<script>";
    script += shim;
    script += "</script>";
    auto head = page.find("<head>");
    page.insert(head == std::string::npos ? 0 : head + 6, script);
    return page;
}

// The folder given with --test-pages; empty: the embedded pages.
std::filesystem::path test_pages;

// A file of the test pages folder for a request path, with the embedded table's fallbacks
// (key, key.html, key/index.html, the main page); never a file outside the folder.
std::optional<ServedAsset> serve_test_page(const AppContext& context, std::string_view path) {
    std::string key;
    if (auto decoded = assets::percent_decode(path)) key = std::move(*decoded);
    while (key.ends_with('/')) key.pop_back();
    if (key.empty() || key.front() != '/') key.insert(0, "/");
    std::error_code ec;
    const auto base = std::filesystem::weakly_canonical(test_pages, ec);
    for (const auto& candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        auto full = std::filesystem::weakly_canonical(base / candidate.substr(1), ec);
        if (ec) continue;
        auto rel = full.lexically_relative(base);
        if (rel.empty() || *rel.begin() == "..") continue;
        if (!std::filesystem::is_regular_file(full, ec)) continue;
        auto body = util::read_file(full);
        if (!body) continue;
        ServedAsset out;
        out.key = candidate;
        out.body = std::move(*body);
        out.content_type = std::string(assets::mime_type(candidate));
        if (candidate.ends_with(".html")) out.csp = context.page_csp(candidate);
        return out;
    }
    return std::nullopt;
}

void serve_http(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* shell = static_cast<HeadlessShell*>(data);
    std::string_view method = soup_server_message_get_method(msg);
    if (method != "GET" && method != "HEAD") {
        soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return;
    }
    auto served =
        test_pages.empty() ? shell->context().serve(path) : serve_test_page(shell->context(), path);
    if (!served) {
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    if (served->csp) {
        served->body =
            with_inline_shim(std::move(served->body), shell->context().assets.shim_script());
        soup_message_headers_append(soup_server_message_get_response_headers(msg),
                                    "Content-Security-Policy", served->csp->c_str());
    }
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "Cache-Control",
                                std::string(assets::cache_control(served->key)).c_str());
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(msg, served->content_type.c_str(), SOUP_MEMORY_COPY,
                                     served->body.data(), served->body.size());
}

// Runs before the WebSocket handshake: a wrong token or Origin ends it with 403.
void check_bridge_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                          gpointer data) {
    auto* shell = static_cast<HeadlessShell*>(data);
    const char* origin =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
    bool own_origin = origin && origin == shell->context().app_origin;
    bool control = std::string_view(path) == "/control";
    bool origin_ok = own_origin || (control && !origin);
    bool label_ok = control || shell::valid_window_label(query_param(msg, "label"));
    if (!origin_ok || !label_ok || !same_secret(query_param(msg, "token"), shell->token())) {
        log::warn(kLog, "[shell] köprü bağlantısı reddedildi: {} (origin {})", path,
                  origin ? origin : "none");
        soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    }
}

void on_ipc(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* socket,
            gpointer data) {
    static_cast<HeadlessShell*>(data)->on_page_connected(query_param(msg, "label"), socket);
}

void on_control(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* socket,
                gpointer data) {
    static_cast<HeadlessShell*>(data)->on_control_connected(socket);
}

int usage() {
    std::fputs(
        "usage: nuvak-headless [--port N] [--print-url] [--test-pages DIR] "
        "[--cloud-origin ORIGIN] [--hbys-url URL]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    guint port = 0;
    bool print_url = false;
    std::string cloud_origin;
    std::string hbys_url;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--print-url") {
            print_url = true;
        } else if (a == "--test-pages" && i + 1 < argc) {
            test_pages = argv[++i];
            std::error_code ec;
            if (!std::filesystem::is_directory(test_pages, ec)) {
                std::fprintf(stderr, "nuvak-headless: no such folder: %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--cloud-origin" && i + 1 < argc) {
            cloud_origin = argv[++i];
            if (!(cloud_origin.starts_with("http://127.0.0.1:") ||
                  cloud_origin.starts_with("http://localhost:")) ||
                cloud_origin.find_first_of(" ;'\"") != std::string::npos)
                return usage();
        } else if (a == "--hbys-url" && i + 1 < argc) {
            hbys_url = argv[++i];
            if (!(hbys_url.starts_with("http://127.0.0.1:") ||
                  hbys_url.starts_with("http://localhost:")))
                return usage();
        } else if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            unsigned long p = std::strtoul(argv[++i], &end, 10);
            if (!end || *end || p > 65535) return usage();
            port = static_cast<guint>(p);
        } else {
            return usage();
        }
    }
    std::signal(SIGPIPE, SIG_IGN);

    SoupServer* server = soup_server_new("server-header", "nuvak-headless", nullptr);
    GError* error = nullptr;
    // Loopback only: the bridge reaches the user's data.
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    bool listening = soup_server_listen(server, address, SoupServerListenOptions(0), &error);
    g_object_unref(address);
    g_object_unref(loopback);
    if (!listening) {
        std::fprintf(stderr, "nuvak-headless: cannot listen on 127.0.0.1:%u: %s\n", port,
                     error ? error->message : "unknown error");
        return 1;
    }
    GSList* uris = soup_server_get_uris(server);
    guint bound = uris ? static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    const std::string origin = "http://127.0.0.1:" + std::to_string(bound);

    auto built = app_context_on_config_thread();
    if (!built) {
        std::fprintf(stderr, "nuvak-headless: %s\n", built.error().text.c_str());
        return built.error().exit_status;
    }
    // The application's configuration with this server as the application's origin.
    auto context = std::make_shared<AppContext>(**built);
    context->app_origin = origin;
    context->permissions = PermissionTable(context->permissions.commands(),
                                           context->permissions.window_patterns(), {origin});
    const std::string socket_origin = "ws://127.0.0.1:" + std::to_string(bound);
    auto& csp = context->csp_production;
    constexpr std::string_view kConnect = "connect-src 'self'";
    if (auto connect = csp.find(kConnect); connect != std::string::npos) {
        auto from = connect + kConnect.size();
        if (!cloud_origin.empty()) {
            // The compiled cloud origins give way to the run's stand-in.
            auto end = csp.find(';', from);
            csp.replace(from, (end == std::string::npos ? csp.size() : end) - from,
                        " " + cloud_origin);
        }
        csp.insert(from, " " + socket_origin);
    }

    std::string token = random_token();
    HeadlessShell shell(start_app(), context, token);
    HeadlessShell::the_shell = &shell;
    if (!hbys_url.empty()) {
        // Only a default address gives way: one the user set stays, also after a restart.
        auto& config = *shell.state().config;
        auto hbys = read_config_value(config, "hbys");
        if (hbys && hbys->value("url", std::string()) == kDefaultHbysUrl) {
            (*hbys)["url"] = hbys_url;
            if (auto failed = update_config_section(config, "hbys", *hbys))
                log::warn(kLog, "[shell] HBYS adresi ayarlanamadı: {}", *failed);
        }
    }

    soup_server_add_handler(server, "/ipc", check_bridge_request, &shell, nullptr);
    soup_server_add_handler(server, "/control", check_bridge_request, &shell, nullptr);
    soup_server_add_websocket_handler(server, "/ipc", nullptr, nullptr, on_ipc, &shell, nullptr);
    soup_server_add_websocket_handler(server, "/control", nullptr, nullptr, on_control, &shell,
                                      nullptr);
    soup_server_add_handler(server, nullptr, serve_http, &shell, nullptr);

    if (print_url) {
        std::printf("%s/index.html?nuvak-token=%s\n", origin.c_str(), token.c_str());
        std::fflush(stdout);
    }
    log::info(kLog, "[shell] headless shell on {}", origin);
    int status = shell.run();
    end_engine_at_exit(shell.state(), shell.runtime());
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached tasks may still run: no static destructors under live threads.
    _exit(status);
}

}  // namespace nuvak::headless

int main(int argc, char** argv) {
    return nuvak::headless::main(argc, argv);
}
