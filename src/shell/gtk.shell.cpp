// GTK backend: the main loop, the one main-thread dispatch queue, events, exit and the entry seam.
#include "shell/gtk.shell.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <vector>

#include "core/log.hpp"
#include "core/state.hpp"
#include "platform/paths.hpp"
#include "services/updates/updater.hpp"
#include "shell/builtins.hpp"
#include "shell/page_message.hpp"

namespace nuvak {

namespace gtk {

namespace {

constexpr const char* kSkiaGpuThreads = "WEBKIT_SKIA_GPU_PAINTING_THREADS";

std::string envelope(bool ok, const json& value) {
    // Commands have checked their answers; replace rather than throw on a stray invalid byte.
    return shell::page_answer(ok, util::dump_safe(value));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

PendingReply::PendingReply(GtkShell* shell, WebKitScriptMessageReply* reply, std::string label)
    : shell_(shell), label_(std::move(label)), reply_(webkit_script_message_reply_ref(reply)) {}

PendingReply::~PendingReply() {
    if (!reply_) return;
    // Never answered (a dropped task): the page must still get its one answer, and the WebKit
    // handle must be released on the main thread.
    auto reply = std::make_shared<ReplyPtr>(std::move(reply_));
    shell_->post([shell = shell_, label = std::move(label_), reply] {
        shell->return_answer(std::move(*reply), label,
                             envelope(false, json("the command ended without an answer")));
    });
}

void PendingReply::answer(bool ok, const json& value) {
    send(envelope(ok, value));
}

void PendingReply::send(const std::string& answer) {
    if (!reply_) return;
    shell_->return_answer(std::move(reply_), label_, answer);
}

// ---------------------------------------------------------------------------------------------

GtkShell::GtkShell(ShellOptions options)
    : options_(std::move(options)),
      dispatcher_(*this, options_.registry ? *options_.registry : command_registry(),
                  options_.windows ? *options_.windows : window_table()) {
    // A window of a doctor who left is closed as final as its page's own close.
    dispatcher_.rights().set_window_closer([this](std::string label) {
        post([this, label = std::move(label)] {
            if (Window* w = find_window(label)) gtk_widget_destroy(w->toplevel);
        });
    });
    setup_web_context();
}

GtkShell::~GtkShell() {
    if (first_paint_limit_) g_source_remove(first_paint_limit_);
    if (loop_) g_main_loop_unref(loop_);
}

void GtkShell::post(std::function<void()> fn) {
    main_queue_.post(std::move(fn));
}

std::expected<void, shell::ShellError> GtkShell::queue_event(std::optional<std::string> target,
                                                             std::string_view event,
                                                             const ordered_json& payload) {
    if (!shell::valid_event_name(event))
        return std::unexpected(shell::ShellError::invalid_event_name(event));
    std::string message;
    try {
        message = ordered_json{{"event", event}, {"payload", payload}}.dump();
    } catch (const json::exception& e) {
        return std::unexpected(shell::ShellError::failed(e.what()));
    }
    post([this, target = std::move(target), name = std::string(event),
          message = std::move(message)] { deliver(target, name, message); });
    return {};
}

void GtkShell::emit(std::string_view event, const ordered_json& payload) {
    if (auto r = queue_event(std::nullopt, event, payload); !r)
        log::warn(kLog, "[shell] olay gönderilemedi ({}): {}", event, shell::page_text(r.error()));
}

void GtkShell::emit_to(std::string_view label, std::string_view event,
                       const ordered_json& payload) {
    if (auto r = queue_event(std::string(label), event, payload); !r)
        log::warn(kLog, "[shell] olay gönderilemedi ({}): {}", event, shell::page_text(r.error()));
}

void GtkShell::deliver(const std::optional<std::string>& target, const std::string& event,
                       const std::string& message) {
    for (auto& [label, window] : windows_) {
        if (target && *target != label) continue;
        auto it = window->listening.find(event);
        if (it == window->listening.end() || it->second <= 0) continue;
        // The message travels as an argument, never spliced into script text.
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(message.c_str()));
        webkit_web_view_call_async_javascript_function(
            window->view, "if (window.__nuvakEvt) window.__nuvakEvt(m);", -1,
            g_variant_builder_end(&args), nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer) {
                GError* error = nullptr;
                GObjectPtr<JSCValue> v{webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(view), result, &error)};
                GErrorPtr owned(error);
            },
            nullptr);
    }
}

// WORKAROUND(webkit-reply-context): an answer goes back as the reply's error message, a plain text
// the web engine copies as it is, with no JavaScript value of this process in the way. A value
// (webkit_script_message_reply_return_value) would have to be made in the engine's JavaScript
// context of that moment, which it replaces after some idle seconds: a value made in any other
// context (the one a late call's message came in, or one of our own) hands the engine a string that
// another JavaScript machine owns, the engine files it among its own strings and keeps it there
// after that machine has freed it, and its next use of them reads freed memory. Asking the page
// first for a value of the current context cost every answer a round trip, and an event sent after
// the answer overtook it. The text is the page's envelope {ok, value|error}; the bridge script
// reads it from the rejection. Sent at once, an answer reaches the page before any event queued
// after it. A window already gone is not answered; the engine ends its call itself.
void GtkShell::return_answer(ReplyPtr reply, const std::string& label, const std::string& answer) {
    if (!find_window(label)) return;
    webkit_script_message_reply_return_error_message(reply.get(), answer.c_str());
}

void GtkShell::quit(int code) {
    exit_code_ = code;
    if (loop_ && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

void GtkShell::exit(int code) {
    post([this, code] { quit(code); });
}

void GtkShell::restart(const std::filesystem::path& executable) {
    post([this, executable] {
        restart_ = executable;
        quit(0);
    });
}

bool GtkShell::has_window(std::string_view label) const {
    return windows_.contains(label);
}

std::expected<void, IconError> GtkShell::set_window_icon(std::string_view label,
                                                         std::span<const std::uint8_t> png) {
    auto it = windows_.find(label);
    if (it == windows_.end())
        return std::unexpected(IconError{
            IconError::Stage::Set, shell::page_text(shell::ShellError::window_not_found(label))});
    GObjectPtr<GdkPixbufLoader> loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    GError* error = nullptr;
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error) ||
        !gdk_pixbuf_loader_close(loader.get(), &error)) {
        GErrorPtr owned(error);
        return std::unexpected(
            IconError{IconError::Stage::Decode, owned ? owned->message : "no PNG loader"});
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf || gdk_pixbuf_get_n_channels(pixbuf) != 4 ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return std::unexpected(IconError{IconError::Stage::Decode, "the icon is not 8-bit RGBA"});
    gtk_window_set_icon(GTK_WINDOW(it->second->toplevel), pixbuf);
    return {};
}

int GtkShell::run() {
    loop_ = g_main_loop_new(nullptr, FALSE);
    const auto& w = context().main_window;
    WindowSpec spec{w.label,         context().app_origin + "/" + w.page,
                    w.title,         w.width,
                    w.height,        w.min_width,
                    w.min_height,    w.resizable,
                    w.always_on_top, w.center};
    if (auto made = create_window(spec); !made) {
        std::fprintf(stderr, "nuvak: the main window cannot be created: %s\n",
                     shell::page_text(made.error()).c_str());
        return 1;
    }
    // What waits for the main window's first paint is not held longer than this by a window
    // that paints nothing.
    first_paint_limit_ = g_timeout_add_seconds(
        static_cast<guint>(kFirstPaintLimit.count()),
        +[](gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
            shell->first_paint_limit_ = 0;
            shell->first_paint_done();
            return G_SOURCE_REMOVE;
        },
        this);
    // The hook runs once the loop is running and window "main" exists.
    post([this] {
        if (setup_done_) return;
        setup_done_ = true;
        if (options_.setup) options_.setup(*this);
    });
    auto on_signal = [](gpointer self) -> gboolean {
        static_cast<GtkShell*>(self)->quit(0);
        return G_SOURCE_CONTINUE;
    };
    guint signals[] = {g_unix_signal_add(SIGTERM, on_signal, this),
                       g_unix_signal_add(SIGINT, on_signal, this),
                       g_unix_signal_add(SIGHUP, on_signal, this)};
    log::info(kLog, "[shell] pencere açık; kapanma isteği bekleniyor");
    g_main_loop_run(loop_);
    for (guint id : signals) g_source_remove(id);
    if (options_.run_event) options_.run_event(RunEvent::Exit);
    return exit_code_;
}

}  // namespace gtk

namespace {

// Whether every GL device of this machine paints in software (Mesa's llvmpipe on a virtual
// desktop, a thin client, a machine whose GPU driver is missing), or there is none. Asked of EGL
// without a display; a library that cannot tell leaves the web engine's own choice.
bool software_gl_only() {
    // Loaded, not linked: a machine without EGL paints in software anyway. Never unloaded; the web
    // engine loads the same library.
    void* egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!egl) return true;
    auto query_string = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(dlsym(egl, "eglQueryString"));
    auto get_proc = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(egl, "eglGetProcAddress"));
    if (!query_string || !get_proc) return false;
    const char* client = query_string(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!client || !std::string_view(client).contains("EGL_EXT_device_enumeration")) return false;
    auto query_devices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(get_proc("eglQueryDevicesEXT"));
    auto device_string =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(get_proc("eglQueryDeviceStringEXT"));
    if (!query_devices || !device_string) return false;
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (!query_devices(16, devices, &count)) return false;
    for (EGLint i = 0; i < count; ++i) {
        const char* extensions = device_string(devices[i], EGL_EXTENSIONS);
        if (!extensions || !std::string_view(extensions).contains("EGL_MESA_device_software"))
            return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Shell> make_gtk_shell(ShellOptions options) {
    return std::make_unique<gtk::GtkShell>(std::move(options));
}

int run_gui(std::shared_ptr<AppState> state, Runtime& runtime, const GuiOptions& options) {
    // WORKAROUND(webkit-skia-swrast): on a software GL the web engine's GPU painting threads fault
    // in Mesa's software rasteriser and the page's process dies; with no such thread the page
    // paints on the CPU and lives. Set before the first web process starts (it inherits the
    // environment), and never over a value the user gave. No other thread of the program writes
    // the environment.
    if (!std::getenv(gtk::kSkiaGpuThreads) && software_gl_only())
        setenv(gtk::kSkiaGpuThreads, "0", 0);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs(
            "nuvak: no display is available (DISPLAY or WAYLAND_DISPLAY is unset or unreachable).\n"
            "Start it on a desktop session, or under a virtual display: xvfb-run -a nuvak\n",
            stderr);
        return 1;
    }
    auto context =
        app_context_on_config_thread(options.embedded ? *options.embedded : assets::embedded());
    if (!context) {
        std::fprintf(stderr, "nuvak: %s\n", context.error().text.c_str());
        return context.error().exit_status;
    }

    ShellOptions shell_options;
    shell_options.state = state;
    shell_options.runtime = &runtime;
    shell_options.context = *context;
    shell_options.registry = options.registry;
    shell_options.windows = options.windows;
    shell_options.setup = [state, context = *context](Shell& shell) {
        setup_app(shell, shell, context->assets.icon_png(), state->sidecar, state->alarms);
    };
    shell_options.run_event = handle_run_event;
    shell_options.page_script = options.page_script;

    auto shell = make_gtk_shell(std::move(shell_options));
    int status = shell->run();
    end_engine_at_exit(*state, runtime);
    // The loop has ended and the exit handler has run (crash marker removed): start the
    // program the restart names in place of this one.
    if (auto target = shell->restart_target()) platform::exec_new_program(*target);
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached tasks may still run: no static destructors under live threads.
    _exit(status);
}

}  // namespace nuvak
