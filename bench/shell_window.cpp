// The application window beside a bare WebKitGTK window (run by bench/shell-window.sh under a
// virtual display; the tests run it once with a few calls).
//
//   nuvak-shell-bench app|bare --t0 <CLOCK_REALTIME ns at launch> [--calls N]
//
// Both load the same embedded main page. Prints one JSON line:
//   {"mode", "first_paint_ms" (launch to the first frame after the page loaded),
//    "round_trip_us" (mean page -> native -> page call), "rss_kib" (this process only)}
// app:  the real GTK shell and dispatcher; the call is a command that answers null.
// bare: one window, the assets served by a plain scheme handler, a bare reply handler.
//
// What the app's call does beyond the bare one: the page writes and reads a JSON envelope, the
// main thread reads the call and hands it to the command lane, whose thread must wake for it
// (sync commands never run on the window's thread), and the answer comes back as the reply's
// text. An answer ready at once is taken by the main thread that waits a moment for it, with no
// turn of the main loop. Measured on the shared 8-core machine (medians, interleaved runs):
// 1.18x against 1.32x before that, and 1.09x / 1.16x in two runs of shell-window.sh (9 each);
// the run-to-run spread (0.9x to 1.5x) is wider than what is left above the goal of 1.1, and the
// lane's wake is the most of it.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/setup.hpp"
#include "app/startup.hpp"
#include "core/app_context.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "services/settings/config.hpp"
#include "shell/gtk.web_view.hpp"
#include "shell/shell.hpp"

using namespace nuvak;

namespace {

struct Run {
    std::string mode;
    long long t0_ns = 0;
    int calls = 2000;
    double first_paint_ms = 0;
    double round_trip_us = 0;
    std::function<void()> done;
};

Run g_run;

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Runs `body` (an async function body) in the page and hands its number to `then`.
void in_page(WebKitWebView* view, const std::string& body, void (*then)(double)) {
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* v, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(v), result, &error);
            if (!value) {
                std::fprintf(stderr, "page script failed: %s\n", error ? error->message : "?");
                std::_Exit(1);
            }
            reinterpret_cast<void (*)(double)>(data)(jsc_value_to_double(value));
            g_object_unref(value);
        },
        reinterpret_cast<gpointer>(then));
}

WebKitWebView* g_view = nullptr;

std::string round_trip_script() {
    std::string call = g_run.mode == "app" ? "window.__NUVAK__.invoke('bench_noop', {})"
                                           : "window.webkit.messageHandlers.bare.postMessage('x')";
    return "for (let i = 0; i < 50; i++) await " + call +
           ";\n"
           "const t0 = performance.now();\n"
           "for (let i = 0; i < " +
           std::to_string(g_run.calls) + "; i++) await " + call +
           ";\n"
           "return (performance.now() - t0) * 1000 / " +
           std::to_string(g_run.calls) + ";";
}

// Once the page has loaded: wait for its next frame, then measure the round trips.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED || g_run.first_paint_ms > 0) return;
    g_view = view;
    in_page(view,
            "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
            "return 1;",
            [](double) {
                g_run.first_paint_ms = double(now_ns() - g_run.t0_ns) / 1e6;
                in_page(g_view, round_trip_script(), [](double us) {
                    g_run.round_trip_us = us;
                    std::printf(
                        "{\"mode\":\"%s\",\"first_paint_ms\":%.1f,\"round_trip_us\":%.2f,"
                        "\"rss_kib\":%ld}\n",
                        g_run.mode.c_str(), g_run.first_paint_ms, g_run.round_trip_us, rss_kib());
                    std::fflush(stdout);
                    g_run.done();
                });
            });
}

// ---- bare -------------------------------------------------------------------------------------

int run_bare(const AppContext& context) {
    WebKitWebContext* web = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        web, "bare",
        [](WebKitURISchemeRequest* request, gpointer data) {
            auto* ctx = static_cast<const AppContext*>(data);
            std::string_view path = webkit_uri_scheme_request_get_path(request);
            auto served = ctx->serve(path);
            if (!served) {
                GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
                webkit_uri_scheme_request_finish_error(request, e);
                g_error_free(e);
                return;
            }
            auto* body = new std::string(std::move(served->body));
            GBytes* bytes = g_bytes_new_with_free_func(
                body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
                body);
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            g_bytes_unref(bytes);
            webkit_uri_scheme_request_finish(request, stream, gint64(body->size()),
                                             served->content_type.c_str());
            g_object_unref(stream);
        },
        const_cast<AppContext*>(&context), nullptr);
    auto* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                         JSCValue* answer =
                             jsc_value_new_string(jsc_value_get_context(value), "null");
                         webkit_script_message_reply_return_value(reply, answer);
                         g_object_unref(answer);
                         return TRUE;
                     }),
                     nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                              "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    webkit_web_view_load_uri(view, "bare://localhost/index.html");
    gtk_widget_show_all(window);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_run.done = [loop] { g_main_loop_quit(loop); };
    g_main_loop_run(loop);
    return 0;
}

// ---- app --------------------------------------------------------------------------------------

// The web view of the one window the application has open when its setup hook runs.
WebKitWebView* main_web_view() {
    WebKitWebView* view = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t && !view; t = t->next) {
        view = gtk::web_view_in(GTK_WIDGET(t->data));
    }
    g_list_free(toplevels);
    return view;
}

int run_app(std::shared_ptr<const AppContext> context) {
    static CommandRegistry registry;
    register_all_commands(registry);
    registry.add_sync("bench_noop", {},
                      [](CommandContext&, Args&) { return CommandResult(nullptr); });

    auto started = start_up();  // the application's own start-up
    if (!started) return started.error().exit_status;
    auto state = std::move(*started);
    Runtime runtime;
    ShellOptions options;
    options.state = state;
    options.runtime = &runtime;
    options.context = context;
    options.registry = &registry;
    options.setup = [state, context](Shell& shell) {
        setup_app(shell, shell, context->assets.icon_png(), state->sidecar, state->alarms);
        g_signal_connect(main_web_view(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
        g_run.done = [&shell] { shell.exit(0); };
    };
    auto shell = make_gtk_shell(std::move(options));
    const int status = shell->run();
    // As the application does: calls may still be on their way, and their answers go to this
    // shell; it is never torn down under them.
    std::fflush(stdout);
    _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if ((a == "app" || a == "bare") && g_run.mode.empty())
            g_run.mode = a;
        else if (a == "--t0" && i + 1 < argc)
            g_run.t0_ns = std::atoll(argv[++i]);
        else if (a == "--calls" && i + 1 < argc)
            g_run.calls = std::atoi(argv[++i]);
        else
            g_run.mode = "?";
    }
    if ((g_run.mode != "app" && g_run.mode != "bare") || g_run.calls <= 0) {
        std::fputs("usage: nuvak-shell-bench app|bare --t0 <ns> [--calls N]\n", stderr);
        return 2;
    }
    if (g_run.t0_ns == 0) g_run.t0_ns = now_ns();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("nuvak-shell-bench: no display; run it through bench/shell-window.sh\n", stderr);
        return 1;
    }
    auto context = app_context_on_config_thread();
    if (!context) {
        std::fprintf(stderr, "nuvak-shell-bench: %s\n", context.error().text.c_str());
        return 1;
    }
    int status = g_run.mode == "app" ? run_app(*context) : run_bare(**context);
    std::fflush(stdout);
    _exit(status);
}
