// GTK backend: the web context with the application's scheme, windows and their web views, the
// navigation lock and the page side of the command bridge.
#include <libsoup/soup.h>

#include <algorithm>
#include <filesystem>

#include "core/assets.hpp"
#include "core/doctor.hpp"
#include "core/log.hpp"
#include "platform/paths.hpp"
#include "shell/builtins.hpp"
#include "shell/gtk.shell.hpp"
#include "shell/page_message.hpp"

namespace nuvak::gtk {

namespace {

constexpr const char* kScheme = "nuvak";
constexpr const char* kHandlerName = "nuvak";

void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

void GtkShell::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::string origin = shell->context().app_origin;
    std::string_view u(uri);
    if (shell::origin_of(u) != origin) return finish_not_found(request, uri);

    auto served = shell->context().serve(u.substr(origin.size()));
    if (!served) return finish_not_found(request, uri);

    auto size = static_cast<gint64>(served->body.size());
    GBytesPtr bytes(g_bytes_new(served->body.data(), served->body.size()));
    GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response =
        adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control",
                                std::string(assets::cache_control(served->key)).c_str());
    if (served->csp)
        soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Only the application's own pages may be shown; no window may be opened by a page itself.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
        shell::origin_of(uri) == window->shell->context().app_origin) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    log::warn(kLog, "[shell] {} penceresinde dış gezinme engellendi: {}", window->label,
              uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<Window*>(data);
    auto pending = std::make_shared<PendingReply>(window->shell, reply, window->label);
    std::string text;
    if (jsc_value_is_string(value)) {
        GString s(jsc_value_to_string(value));
        if (s) text = s.get();
    }
    window->shell->on_page_message(*window, text, std::move(pending));
    return TRUE;
}

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document starts without listeners; its script registers its own again.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(data)->listening.clear();
}

// Said in the window whose page died and was loaded again.
constexpr const char* kReloadedText =
    "Pencerenin sayfası beklenmedik biçimde kapandı ve yeniden yüklendi. Oturumunuz açık; "
    "kaydedilmemiş son değişiklikler kaybolmuş olabilir.";

const char* death_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "çöktü";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "bellek sınırını aştı";
        default:
            return "sonlandırıldı";
    }
}

}  // namespace

void GtkShell::on_main_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    if (event != WEBKIT_LOAD_FINISHED || shell->first_paint_done_ || shell->first_paint_asked_)
        return;
    shell->first_paint_asked_ = true;
    // The frame after the next: the first one has then reached the window. Asked of the page's
    // own frames, not of a timer; an error (the page gone meanwhile) counts as painted.
    webkit_web_view_call_async_javascript_function(
        view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));",
        -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* v, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GObjectPtr<JSCValue> value{webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(v), result, &error)};
            GErrorPtr owned(error);
            // Behind what the window's loop has waiting now (the page's own calls and answers).
            g_idle_add(
                +[](gpointer self) -> gboolean {
                    static_cast<GtkShell*>(self)->first_paint_done();
                    return G_SOURCE_REMOVE;
                },
                data);
        },
        shell);
}

void GtkShell::first_paint_done() {
    if (first_paint_done_) return;
    first_paint_done_ = true;
    if (first_paint_limit_) g_source_remove(first_paint_limit_);
    first_paint_limit_ = 0;
    auto waiting = std::move(after_first_paint_);
    after_first_paint_.clear();
    for (auto& fn : waiting) fn();
}

void GtkShell::after_first_paint(std::function<void()> fn) {
    if (first_paint_done_) return fn();
    after_first_paint_.push_back(std::move(fn));
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->shell->page_died(*window, reason);
}

// The page is the window: a page whose process died leaves a frozen picture that takes no click,
// and the alarm's overlay and sound with it. It is loaded again at once (the doctor's session and
// the alarm state are the native side's, and the new page reads them at its start); a page that
// dies again soon is loaded with painting kept off the GPU, and later ones after a pause.
void GtkShell::page_died(Window& window, WebKitWebProcessTerminationReason reason) {
    // The program's own ending of a page is no death.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // A main page that died before it painted may never paint: what waited for it goes on.
    if (window.label == context().main_window.label) first_paint_done();
    const auto now = std::chrono::steady_clock::now();
    const bool soon = window.deaths_in_a_row > 0 && now - window.last_death < kRepeatedDeath;
    window.deaths_in_a_row = soon ? window.deaths_in_a_row + 1 : 1;
    window.last_death = now;
    window.listening.clear();
    log::warn(kLog, "[shell] {} penceresinin sayfası {} ({}. kez üst üste); yeniden yükleniyor",
              window.label, death_text(reason), window.deaths_in_a_row);
    if (window.deaths_in_a_row >= 2) {
        WebKitSettings* settings = webkit_web_view_get_settings(window.view);
        if (webkit_settings_get_hardware_acceleration_policy(settings) !=
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) {
            log::warn(kLog, "[shell] {} penceresi donanım hızlandırması olmadan yükleniyor",
                      window.label);
            webkit_settings_set_hardware_acceleration_policy(
                settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
    }
    if (window.reload) g_source_remove(window.reload);
    auto load = +[](gpointer data) -> gboolean {
        auto* window = static_cast<Window*>(data);
        window->reload = 0;
        webkit_web_view_load_uri(window->view, window->url.c_str());
        gtk_widget_show(window->notice);
        return G_SOURCE_REMOVE;
    };
    window.reload = window.deaths_in_a_row > 2
                        ? g_timeout_add_seconds(kReloadBackoffSeconds, load, &window)
                        : g_idle_add(load, &window);
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->shell->forget_window(window);
}

// The close button: a page that listens for the request saves and closes itself; the window goes
// anyway when the grace is over, so a page that hangs cannot keep it open.
gboolean GtkShell::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (!shell::wants_close_request(window->listening)) return FALSE;
    if (window->close_grace == 0) {
        (void)window->shell->queue_event(window->label, shell::kCloseRequested,
                                         json{{"label", window->label}});
        window->close_grace = g_timeout_add_seconds(static_cast<guint>(shell::kCloseGrace.count()),
                                                    on_close_grace_over, window);
    }
    return TRUE;
}

gboolean GtkShell::on_close_grace_over(gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->close_grace = 0;
    log::warn(kLog, "[shell] {} penceresi kapanma isteğine yanıt vermedi; kapatılıyor",
              window->label);
    gtk_widget_destroy(window->toplevel);
    return G_SOURCE_REMOVE;
}

void GtkShell::setup_web_context() {
    // Persistent website data: localStorage and the page's settings survive restarts.
    auto base = platform::app_data_dir() / "webview";
    auto data_dir = (base / "data").string();
    auto cache_dir = (base / "cache").string();
    GObjectPtr<WebKitWebsiteDataManager> manager =
        adopt(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                              "base-cache-directory", cache_dir.c_str(), nullptr));
    web_context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_register_uri_scheme(web_context_.get(), kScheme, serve_asset, this, nullptr);
    // Module scripts with crossorigin load only from a secure, CORS-enabled scheme.
    auto* security = webkit_web_context_get_security_manager(web_context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

Window* GtkShell::find_window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::string GtkShell::window_origin(const Window& window) const {
    const char* uri = webkit_web_view_get_uri(window.view);
    return uri ? shell::origin_of(uri) : std::string();
}

std::expected<void, shell::ShellError> GtkShell::create_window(const WindowSpec& spec) {
    if (!shell::valid_window_label(spec.label))
        return std::unexpected(shell::ShellError::invalid_label(spec.label));
    if (windows_.contains(spec.label))
        return std::unexpected(shell::ShellError::window_exists(spec.label));

    auto window = std::make_unique<Window>();
    window->shell = this;
    window->label = spec.label;
    window->content = adopt(webkit_user_content_manager_new());
    auto* content = window->content.get();

    // The label first, then the bridge, both before any script of the page.
    std::string label_script =
        "Object.defineProperty(window, '__nuvakLabel', {value: " + json(spec.label).dump() + "});";
    for (const std::string& source :
         {label_script, std::string(context().assets.shim_script()), options_.page_script}) {
        if (source.empty()) continue;
        auto* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::nuvak",
                     G_CALLBACK(on_script_message), window.get());

    GObjectPtr<WebKitSettings> settings = adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), context().main_window.devtools);
    webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    // An alarm at night must ring with nobody at the keyboard: media plays without a gesture,
    // said explicitly in the settings and in the page's autoplay policy.
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
    GObjectPtr<WebKitWebsitePolicies> policies = adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

    window->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager", content,
        "settings", settings.get(), "website-policies", policies.get(), nullptr));
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
    if (spec.label == context().main_window.label)
        g_signal_connect(window->view, "load-changed", G_CALLBACK(on_main_load_changed), this);
    g_signal_connect(window->view, "script-dialog", G_CALLBACK(on_script_dialog), window.get());
    g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     window.get());
    window->url = spec.url;

    window->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* top = GTK_WINDOW(window->toplevel);
    gtk_window_set_title(top, spec.title.c_str());
    gtk_window_set_default_size(top, spec.width, spec.height);
    if (spec.min_width > 0 || spec.min_height > 0)
        gtk_widget_set_size_request(window->toplevel, spec.min_width, spec.min_height);
    gtk_window_set_resizable(top, spec.resizable);
    gtk_window_set_keep_above(top, spec.always_on_top);
    if (spec.center) gtk_window_set_position(top, GTK_WIN_POS_CENTER);
    // Its own group: a dialog of this window (a save dialog, the page's confirm) is modal to this
    // window only, and the other windows and an alarm's overlay stay usable meanwhile.
    GObjectPtr<GtkWindowGroup> group = adopt(gtk_window_group_new());
    gtk_window_group_add_window(group.get(), top);
    // The notice that the page was loaded again sits above the page, hidden until then.
    window->notice = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(window->notice), GTK_MESSAGE_WARNING);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(window->notice), TRUE);
    GtkWidget* notice_text = gtk_label_new(kReloadedText);
    gtk_label_set_line_wrap(GTK_LABEL(notice_text), TRUE);
    gtk_label_set_xalign(GTK_LABEL(notice_text), 0);
    gtk_widget_show(notice_text);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(window->notice))),
                      notice_text);
    g_signal_connect(window->notice, "response", G_CALLBACK(+[](GtkInfoBar* bar, gint, gpointer) {
                         gtk_widget_hide(GTK_WIDGET(bar));
                     }),
                     nullptr);
    gtk_widget_set_no_show_all(window->notice, TRUE);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), window->notice, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(window->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window->toplevel), column);
    g_signal_connect(window->toplevel, "destroy", G_CALLBACK(on_destroy), window.get());
    g_signal_connect(window->toplevel, "delete-event", G_CALLBACK(on_delete_event), window.get());

    webkit_web_view_load_uri(window->view, spec.url.c_str());
    gtk_widget_show_all(window->toplevel);
    gtk_window_present(top);
    windows_.emplace(spec.label, std::move(window));
    return {};
}

void GtkShell::forget_window(Window* window) {
    auto it = windows_.find(window->label);
    if (it == windows_.end() || it->second.get() != window) return;
    g_signal_handlers_disconnect_by_data(window->content.get(), window);
    g_signal_handlers_disconnect_by_data(window->view, window);
    g_signal_handlers_disconnect_by_data(window->toplevel, window);
    if (window->close_grace) g_source_remove(window->close_grace);
    if (window->reload) g_source_remove(window->reload);
    std::string label = window->label;
    windows_.erase(it);
    dispatcher_.rights().window_closed(label);
    (void)queue_event(std::nullopt, kWindowDestroyed, json{{"label", label}});
    // The program is its main window: closing it ends the program with every other window.
    if (windows_.empty() || label == context().main_window.label) return quit(0);
    if (save_round_ && save_round_->waiting.erase(label) && save_round_->waiting.empty())
        end_save_round();
}

bool GtkShell::start_save_round(const shell::PageMessage& message) {
    const auto* args = std::get_if<ordered_json>(&message.args);
    if (!args) return false;
    // Every window opened for a doctor closes when the call names another doctor than the one
    // signed in now.
    const WindowTable& table = options_.windows ? *options_.windows : window_table();
    if (std::ranges::find(table.policy().names_the_next_doctor, message.cmd) ==
        table.policy().names_the_next_doctor.end())
        return false;
    std::optional<std::string> next;
    if (auto it = args->find("userId"); it != args->end() && it->is_string())
        next = it->get<std::string>();
    if (next == doctor::signed_in().user) return false;
    SaveRound round;
    for (auto& [label, window] : windows_) {
        const WindowKind* kind = table.kind_of(label);
        if (!kind || !kind->for_doctor || !shell::wants_close_request(window->listening)) continue;
        (void)queue_event(label, shell::kCloseRequested, json{{"label", label}});
        round.waiting.insert(label);
    }
    if (round.waiting.empty()) return false;
    log::info(kLog, "[shell] hekim değişiyor: {} pencerenin kaydetmesi bekleniyor",
              round.waiting.size());
    round.grace = g_timeout_add(
        kSaveGraceMs,
        +[](gpointer data) -> gboolean {
            auto* shell = static_cast<GtkShell*>(data);
            shell->save_round_->grace = 0;
            log::warn(kLog, "[shell] {} pencere kaydetmeyi bitirmeden hekim değişiyor",
                      shell->save_round_->waiting.size());
            shell->end_save_round();
            return G_SOURCE_REMOVE;
        },
        this);
    save_round_ = std::move(round);
    return true;
}

void GtkShell::end_save_round() {
    if (!save_round_) return;
    if (save_round_->grace) g_source_remove(save_round_->grace);
    auto held = std::move(save_round_->held);
    save_round_.reset();
    // In arrival order; a held call that changes the doctor again starts a round of its own, which
    // holds the rest.
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (save_round_) {
            save_round_->held.insert(save_round_->held.end(),
                                     std::make_move_iterator(held.begin() + i),
                                     std::make_move_iterator(held.end()));
            return;
        }
        held[i]();
    }
}

void GtkShell::on_page_message(Window& window, std::string_view text,
                               std::shared_ptr<PendingReply> reply) {
    // The windows a change of doctor waits for go on; the others' calls wait for the change, so
    // they reach the dispatcher after it, as they were sent.
    if (save_round_ && !save_round_->waiting.contains(window.label)) {
        save_round_->held.push_back([this, label = window.label, text = std::string(text), reply] {
            if (Window* w = find_window(label)) handle_page_message(*w, text, reply);
        });
        return;
    }
    handle_page_message(window, text, std::move(reply));
}

void GtkShell::handle_page_message(Window& window, std::string_view text,
                                   std::shared_ptr<PendingReply> reply) {
    auto message = shell::read_page_message(text);
    if (!message) {
        reply->answer(false,
                      json(shell::page_text(shell::ShellError::bad_request(message.error()))));
        return;
    }
    const std::string& kind = message->kind;
    const std::string& cmd = message->cmd;
    if (kind == "builtin") {
        const auto* args = std::get_if<ordered_json>(&message->args);
        if (!args) {
            reply->answer(false, json(shell::page_text(shell::ShellError::bad_request(
                                     std::get<Call::Unparsable>(message->args).error))));
            return;
        }
        return run_builtin(window, cmd, *args, std::move(reply));
    }
    if (kind != "invoke") {
        reply->answer(
            false, json(shell::page_text(shell::ShellError::bad_request("unknown message kind"))));
        return;
    }
    // A change of doctor goes to the dispatcher once the windows it closes have saved.
    if (!save_round_ && start_save_round(*message)) {
        auto held = std::make_shared<shell::PageMessage>(std::move(*message));
        save_round_->held.push_back([this, label = window.label, held, reply] {
            if (Window* w = find_window(label)) send_call(*w, std::move(*held), reply);
        });
        return;
    }
    send_call(window, std::move(*message), std::move(reply));
}

void GtkShell::send_call(Window& window, shell::PageMessage message,
                         std::shared_ptr<PendingReply> reply) {
    const std::string& cmd = message.cmd;
    // Answers may come from any thread; the page is answered on the main thread. The answer is
    // written where it is made: the main thread only hands the finished text to the page.
    auto slot = std::make_shared<shell::AnswerSlot>();
    Responder responder = Responder::text([this, reply, slot](bool ok, std::string value_text) {
        std::string answer = shell::page_answer(ok, value_text);
        if (slot->offer(answer)) return;
        post([reply, answer = std::move(answer)] { reply->send(answer); });
    });
    Call call;
    call.name = cmd;
    if (auto* args = std::get_if<ordered_json>(&message.args))
        call.body = std::move(*args);
    else
        call.body = std::get<Call::Unparsable>(std::move(message.args));
    call.window_label = window.label;
    call.responder = responder;
    const bool at_once =
        lane_.post([this, call = std::make_shared<Call>(std::move(call)), cmd, slot] {
            auto responder = call->responder;
            if (!dispatcher_.invoke_handler(std::move(*call)))
                responder.reject(json(Dispatcher::not_found_text(cmd)));
            slot->left_lane();
        });
    // A call that starts at once on the lane and answers from memory is answered from here. The
    // answer still comes after whatever was posted before it (an event its command sent).
    auto answer = slot->wait(at_once ? shell::kQuickAnswer : std::chrono::nanoseconds(0));
    if (!answer) return;
    if (main_queue_.clear())
        reply->send(*answer);
    else
        post([reply, answer = std::move(*answer)] { reply->send(answer); });
}

}  // namespace nuvak::gtk
