// Test-only executable: the application itself (its start-up, engine, commands and pages) in the
// real GTK shell, with a driver script that every window runs after the bridge. The script walks
// the real pages as a user would and uses three commands of this program:
//
//   driver_params {}                        -> the JSON of $NUVAK_DRIVER_PARAMS
//   driver_note {note}                      appends {label, note} as one line to
//                                           $NUVAK_DRIVER_OUT/notes.jsonl, which the test reads
//   driver_browser_login {loginUrl, username, password, doctor}
//                                           what the doctor does in the browser the engine opened:
//                                           the hospital system's login form, then the doctor
//   driver_echo {text}                      -> text, answered from the command lane like any call
//   driver_emit {event}                     sends `event` to every window, then answers null
//   driver_hold {key}                       -> key, once driver_release {key} has been called (a
//                                           call whose answer comes as late as the script wants)
//   driver_hold_storage {key}               the same on the storage lane, which it keeps busy
//                                           until then: the storage calls sent after it wait
//   driver_save_dialog {name}               what the doctor does in the open save dialog: reads
//                                           what it offers ({folder, name, filters: [{name,
//                                           patterns}]}), types `name` and presses Save
//   driver_script_dialog {keys, name}       what the doctor does at the alert or confirm dialog the
//                                           page shows next: waits for it (60 s at most), reads
//                                           it ({title, message, buttons, focus, modal, parent}),
//                                           draws it into $NUVAK_DRIVER_OUT/<name>.png, then
//                                           presses `keys` (GDK key names) on it in turn; the
//                                           page calls it just before it asks
//   driver_shot {title, name, mark}         the window of that title as it draws itself once
//                                           two frames in a row show the same pixels and the
//                                           page's `mark` (#rrggbb), which the page shows in its
//                                           top-left 4 px square when it asks for the shot, in
//                                           $NUVAK_DRIVER_OUT/<name>.ppm (for the test to read)
//                                           and <name>.png; answers {width, height, scale}, or
//                                           an error when no single window has that title, or
//                                           when its frames have not settled within 60 s
//   driver_count {key}                      -> how many times it was called with `key`, this one
//                                           included (a page loaded again counts its loads)
//   driver_kill_page {signal}               ends the program's one web process with SIGKILL or
//                                           SIGSEGV (as a fault would); answers its pid, or an
//                                           error when there is not exactly one
//   driver_window {title}                   the shown window of that title: {notice}, the text of
//                                           its bar that says the page was loaded again (null
//                                           while hidden), or an error when there is none
//   driver_close {title}                    presses that window's close button
//   driver_click {title, x, y}              a click of the mouse at (x, y) of that window's page,
//                                           as the display would deliver it
//
// The script is the file named by $NUVAK_DRIVER_SCRIPT, after the prelude.js beside it.
#include <curl/curl.h>
#include <dirent.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "shell/shell.hpp"
#include "util/json.hpp"

using namespace nuvak;

namespace {

inline constexpr Arg<ordered_json> kNote{"note"};
inline constexpr Arg<std::string> kLoginUrl{"loginUrl"};
inline constexpr Arg<std::string> kUsername{"username"};
inline constexpr Arg<std::string> kPassword{"password"};
inline constexpr Arg<std::string> kDoctor{"doctor"};
inline constexpr Arg<std::string> kText{"text"};
inline constexpr Arg<std::string> kEvent{"event"};
inline constexpr Arg<std::string> kKey{"key"};
inline constexpr Arg<std::string> kName{"name"};
inline constexpr Arg<std::string> kTitle{"title"};
inline constexpr Arg<std::string> kMark{"mark"};
inline constexpr Arg<std::vector<std::string>> kKeys{"keys"};
inline constexpr Arg<std::string> kSignal{"signal"};
inline constexpr Arg<std::int64_t> kX{"x"};
inline constexpr Arg<std::int64_t> kY{"y"};

inline constexpr std::string_view kReadyEvent = "driver:ready";
inline constexpr std::string_view kActEvent = "driver:act";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string escaped(const std::string& text) {
    char* e = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
}

// One form POST to the hospital system asking for its JSON answer.
std::expected<json, std::string> post_form(const std::string& url, const std::string& form) {
    CURL* c = curl_easy_init();
    if (!c) return std::unexpected("curl");
    std::string out;
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
            static_cast<std::string*>(u)->append(p, s * n);
            return s * n;
        });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK) return std::unexpected(curl_easy_strerror(rc));
    auto parsed = util::parse_strict(out);
    if (!parsed) return std::unexpected("not JSON: " + out);
    return *parsed;
}

CommandResult browser_login(const std::string& login_url, const std::string& username,
                            const std::string& password, const std::string& doctor) {
    auto path = login_url.find("/login?");
    auto ticket = login_url.find("ticket=");
    if (path == std::string::npos || ticket == std::string::npos)
        return command_error("not a login address: " + login_url);
    const std::string origin = login_url.substr(0, path);
    auto first = post_form(origin + "/login", "username=" + escaped(username) +
                                                  "&password=" + escaped(password) +
                                                  "&ticket=" + login_url.substr(ticket + 7));
    if (!first) return command_error(first.error());
    if (first->value("state", "") == "ok") return CommandResult(nullptr);
    if (first->value("state", "") != "doctor-select") return command_error(first->dump());
    auto chosen =
        post_form(origin + "/doktor-sec", "selection=" + escaped(first->value("selection", "")) +
                                              "&doctor=" + escaped(doctor));
    if (!chosen) return command_error(chosen.error());
    if (chosen->value("state", "") != "ok") return command_error(chosen->dump());
    return CommandResult(nullptr);
}

// The calls held by driver_hold, each waiting on its own channel for driver_release.
using Release = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct Holds {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Release>> channels;
};

Holds& holds() {
    static Holds h;
    return h;
}

std::shared_ptr<Release> channel_of(const std::string& key, asio::any_io_executor ex) {
    std::lock_guard lock(holds().mutex);
    auto& channel = holds().channels[key];
    if (!channel) channel = std::make_shared<Release>(ex, 1);
    return channel;
}

// The storage lane's holds: its thread waits here until driver_release names the key.
struct LaneHolds {
    std::mutex mutex;
    std::condition_variable released_cv;
    std::set<std::string> released;
};

LaneHolds& lane_holds() {
    static LaneHolds h;
    return h;
}

Task<CommandResult> hold(CommandContext, Args a) {
    auto key = a.take(kKey);
    auto channel = channel_of(key, co_await asio::this_coro::executor);
    co_await channel->async_receive(asio::use_awaitable);
    co_return CommandResult(ordered_json(key));
}

// The save dialog shown now (the shell's own chooser, as on a desktop without portals): what it
// offers, then `name` typed and Save pressed. Runs on the window's loop.
CommandResult answer_save_dialog(const std::string& name) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            dialog = GTK_WIDGET(w->data);
    g_list_free(windows);
    if (!dialog) return command_error("no save dialog is open");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    ordered_json shown = ordered_json::object();
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    shown["folder"] = folder ? folder : "";
    g_free(folder);
    gchar* current = gtk_file_chooser_get_current_name(chooser);
    shown["name"] = current ? current : "";
    g_free(current);
    shown["filters"] = ordered_json::array();
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* f = filters; f; f = f->next) {
        GVariant* v = g_variant_ref_sink(gtk_file_filter_to_gvariant(GTK_FILE_FILTER(f->data)));
        const char* filter_name = nullptr;
        GVariantIter* rules = nullptr;
        g_variant_get(v, "(&sa(us))", &filter_name, &rules);
        ordered_json patterns = ordered_json::array();
        guint32 kind = 0;
        const char* pattern = nullptr;
        while (g_variant_iter_loop(rules, "(u&s)", &kind, &pattern)) patterns.push_back(pattern);
        g_variant_iter_free(rules);
        shown["filters"].push_back({{"name", filter_name}, {"patterns", patterns}});
        g_variant_unref(v);
    }
    g_slist_free(filters);
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return CommandResult(std::move(shown));
}

// The page's dialog shown next, read and answered from the keyboard on the window's loop.
struct DialogAnswer {
    std::vector<std::string> keys;
    std::filesystem::path picture;
    std::promise<CommandResult> done;
    guint tick = 0;
    int ticks = 0;
};

constexpr int kDialogTicks = 1200;  // of 50 ms: the 60 s bound

GtkWidget* shown_message_dialog() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            dialog = GTK_WIDGET(w->data);
    g_list_free(windows);
    return dialog;
}

std::string label_of(GtkWidget* widget) {
    if (!widget || !GTK_IS_BUTTON(widget)) return {};
    const char* text = gtk_button_get_label(GTK_BUTTON(widget));
    return text ? text : "";
}

// A key pressed and let go on the dialog as the display would deliver it.
void press_key(GtkWidget* dialog, const std::string& name) {
    GdkWindow* gdk = gtk_widget_get_window(dialog);
    GdkDisplay* display = gdk_window_get_display(gdk);
    const guint keyval = gdk_keyval_from_name(name.c_str());
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gdk));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                              &n) &&
            n > 0) {
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            event->key.group = static_cast<guint8>(keys[0].group);
        }
        g_free(keys);
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// Reads the dialog, draws it, and presses the keys; the dialog may be gone after the last one.
CommandResult answer_message_dialog(GtkWidget* dialog, const DialogAnswer& answer) {
    ordered_json shown = ordered_json::object();
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    shown["title"] = title ? title : "";
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    shown["message"] = text ? text : "";
    g_free(text);
    shown["buttons"] = ordered_json::array();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GList* buttons =
        gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
    G_GNUC_END_IGNORE_DEPRECATIONS
    for (GList* b = buttons; b; b = b->next)
        shown["buttons"].push_back(label_of(GTK_WIDGET(b->data)));
    g_list_free(buttons);
    shown["focus"] = label_of(gtk_window_get_focus(GTK_WINDOW(dialog)));
    shown["modal"] = gtk_window_get_modal(GTK_WINDOW(dialog)) == TRUE;
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    const char* parent_title = parent ? gtk_window_get_title(parent) : nullptr;
    shown["parent"] = parent_title ? parent_title : "";

    const int w = gtk_widget_get_allocated_width(dialog);
    const int h = gtk_widget_get_allocated_height(dialog);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(dialog, cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, answer.picture.c_str());
    cairo_surface_destroy(surface);

    for (const auto& key : answer.keys) {
        if (!gtk_widget_get_mapped(dialog)) return command_error("the dialog closed before " + key);
        press_key(dialog, key);
    }
    return CommandResult(std::move(shown));
}

gboolean on_dialog_tick(gpointer data) {
    auto& answer = *static_cast<DialogAnswer*>(data);
    GtkWidget* dialog = shown_message_dialog();
    // Drawn once before it is read: the picture shows it as the doctor sees it.
    if (!dialog || !gtk_widget_get_realized(dialog) || answer.ticks++ == 0) {
        if (answer.ticks < kDialogTicks) return G_SOURCE_CONTINUE;
        answer.tick = 0;
        answer.done.set_value(command_error("no dialog was shown within 60 s"));
        return G_SOURCE_REMOVE;
    }
    answer.tick = 0;
    answer.done.set_value(answer_message_dialog(dialog, answer));
    return G_SOURCE_REMOVE;
}

// One shot of a window, taken on the window's loop from the frames it draws after the call: the
// first of two frames in a row that show the same pixels with the page's mark (the page's frame
// of the call has reached the screen, and nothing is caught half-drawn). Bounded, so that a window
// that never settles fails the call instead of holding it.
struct Shot {
    std::string title;
    std::filesystem::path base;
    std::array<int, 3> mark;
    std::promise<CommandResult> done;
    GtkWidget* window = nullptr;
    GdkFrameClock* clock = nullptr;
    gulong painted = 0;
    guint bound = 0;
    guint next = 0;             // the wait before the next frame is asked for
    GdkPixbuf* last = nullptr;  // the frame before, once one has been read
};

constexpr guint kShotBoundSeconds = 60;

void shot_answer(Shot& shot, CommandResult result) {
    if (shot.painted) g_signal_handler_disconnect(shot.clock, shot.painted);
    if (shot.bound) g_source_remove(shot.bound);
    if (shot.next) g_source_remove(shot.next);
    shot.painted = 0;
    shot.bound = 0;
    shot.next = 0;
    g_clear_object(&shot.last);
    shot.done.set_value(std::move(result));
}

bool same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
    const int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
    const int channels = gdk_pixbuf_get_n_channels(a);
    if (w != gdk_pixbuf_get_width(b) || h != gdk_pixbuf_get_height(b) ||
        channels != gdk_pixbuf_get_n_channels(b))
        return false;
    const int sa = gdk_pixbuf_get_rowstride(a), sb = gdk_pixbuf_get_rowstride(b);
    const guchar* pa = gdk_pixbuf_get_pixels(a);
    const guchar* pb = gdk_pixbuf_get_pixels(b);
    for (int y = 0; y < h; ++y)
        if (std::memcmp(pa + y * sa, pb + y * sb, static_cast<std::size_t>(w) * channels) != 0)
            return false;
    return true;
}

// A frame into <base>.ppm (P6, for the test) and <base>.png (the artifact).
CommandResult write_shot(GdkPixbuf* pixbuf, const std::filesystem::path& base, int scale) {
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    std::ofstream ppm(base.string() + ".ppm", std::ios::binary);
    ppm << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ppm.write(reinterpret_cast<const char*>(pixels + y * stride + x * channels), 3);
    ppm.close();
    GError* error = nullptr;
    const bool png =
        gdk_pixbuf_save(pixbuf, (base.string() + ".png").c_str(), "png", &error, nullptr);
    if (!png) {
        std::string text = error ? error->message : "png";
        g_clear_error(&error);
        return command_error("the shot was not written: " + text);
    }
    if (!ppm) return command_error("the shot was not written");
    return CommandResult(ordered_json{{"width", w}, {"height", h}, {"scale", scale}});
}

// Whether the frame shows the page's mark in its top-left square.
bool shows_mark(GdkPixbuf* frame, const std::array<int, 3>& mark, int scale) {
    if (gdk_pixbuf_get_width(frame) < 4 * scale || gdk_pixbuf_get_height(frame) < 4 * scale)
        return false;
    const guchar* p = gdk_pixbuf_get_pixels(frame) + 2 * scale * gdk_pixbuf_get_rowstride(frame) +
                      2 * scale * gdk_pixbuf_get_n_channels(frame);
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - mark[c]) > 2) return false;
    return true;
}

void on_shot_frame(GdkFrameClock*, gpointer data) {
    auto& shot = *static_cast<Shot*>(data);
    // The window as it draws itself, whatever other windows cover it on the screen (tests of
    // other windows share the display).
    GdkWindow* gdk = gtk_widget_get_window(shot.window);
    const int w = gtk_widget_get_allocated_width(shot.window);
    const int h = gtk_widget_get_allocated_height(shot.window);
    const int factor = gdk_window_get_scale_factor(gdk);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * factor, h * factor);
    cairo_surface_set_device_scale(surface, factor, factor);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(shot.window, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    GdkPixbuf* frame = gdk_pixbuf_get_from_surface(surface, 0, 0, w, h);
    cairo_surface_destroy(surface);
    const int scale = gdk_window_get_scale_factor(gdk);
    if (frame && shot.last && shows_mark(frame, shot.mark, scale) &&
        same_pixels(shot.last, frame)) {
        auto result = write_shot(frame, shot.base, scale);
        g_object_unref(frame);
        return shot_answer(shot, std::move(result));
    }
    if (frame) {
        g_clear_object(&shot.last);
        shot.last = frame;
    }
    // The next frame a little later (the loop stays free for the page's frames to come in), unless
    // it is asked for already: the window also draws on its own.
    if (shot.next) return;
    shot.next = g_timeout_add(
        50,
        +[](gpointer data) -> gboolean {
            auto& shot = *static_cast<Shot*>(data);
            shot.next = 0;  // this source ends with this call
            gtk_widget_queue_draw(shot.window);
            return G_SOURCE_REMOVE;
        },
        &shot);
}

void start_shot(Shot& shot) {
    GList* windows = gtk_window_list_toplevels();
    int found = 0;
    for (GList* w = windows; w; w = w->next) {
        auto* top = GTK_WINDOW(w->data);
        const char* title = gtk_window_get_title(top);
        if (!gtk_widget_get_mapped(GTK_WIDGET(top)) || !title || shot.title != title) continue;
        shot.window = GTK_WIDGET(top);
        ++found;
    }
    g_list_free(windows);
    if (found != 1)
        return shot_answer(shot, command_error(std::to_string(found) +
                                               " shown windows have the title " + shot.title));
    shot.clock = gtk_widget_get_frame_clock(shot.window);
    if (!shot.clock) return shot_answer(shot, command_error("the window has no frame clock"));
    shot.painted = g_signal_connect(shot.clock, "after-paint", G_CALLBACK(on_shot_frame), &shot);
    shot.bound = g_timeout_add_seconds(
        kShotBoundSeconds,
        +[](gpointer data) -> gboolean {
            auto& shot = *static_cast<Shot*>(data);
            shot.bound = 0;  // this source ends with this call
            shot_answer(shot, command_error(shot.last ? "no two frames in a row showed the mark"
                                                      : "the window drew no frame"));
            return G_SOURCE_REMOVE;
        },
        &shot);
    gtk_widget_queue_draw(shot.window);
}

// The web processes this program started (WebKit names them so; the kernel keeps 15 bytes).
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": the name may hold spaces, so it is read up to the last ')'.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        // A process that died and is not reaped yet ("Z") is no longer the page's.
        if (parent == getpid() && state != "Z" &&
            line.substr(open + 1, close - open - 1) == "WebKitWebProces")
            found.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return found;
}

// The one shown toplevel of that title, or null.
GtkWidget* window_titled(const std::string& title) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    int count = 0;
    for (GList* w = windows; w; w = w->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
        if (!gtk_widget_get_mapped(GTK_WIDGET(w->data)) || !t || title != t) continue;
        found = GTK_WIDGET(w->data);
        ++count;
    }
    g_list_free(windows);
    return count == 1 ? found : nullptr;
}

// The first descendant of `widget` of the type, or null.
GtkWidget* descendant(GtkWidget* widget, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next)
        found = descendant(GTK_WIDGET(c->data), type);
    g_list_free(children);
    return found;
}

CommandResult read_window(const std::string& title) {
    GtkWidget* top = window_titled(title);
    if (!top) return command_error("no single shown window has the title " + title);
    GtkWidget* bar = descendant(top, GTK_TYPE_INFO_BAR);
    ordered_json out{{"notice", nullptr}};
    if (bar && gtk_widget_get_visible(bar)) {
        GtkWidget* label = descendant(bar, GTK_TYPE_LABEL);
        if (label) out["notice"] = gtk_label_get_text(GTK_LABEL(label));
    }
    return CommandResult(std::move(out));
}

// A press and a release of the first button at (x, y) of the page, through the toolkit's own
// dispatch: a modal grab elsewhere in the window's group takes it as it would a real click.
CommandResult click(const std::string& title, std::int64_t x, std::int64_t y) {
    GtkWidget* top = window_titled(title);
    if (!top) return command_error("no single shown window has the title " + title);
    GtkWidget* view = descendant(top, WEBKIT_TYPE_WEB_VIEW);
    if (!view || !gtk_widget_get_window(view)) return command_error("the window shows no page");
    GdkWindow* gdk = gtk_widget_get_window(view);
    GdkDisplay* display = gdk_window_get_display(gdk);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(gdk));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = static_cast<double>(x);
        event->button.y = static_cast<double>(y);
        event->button.button = 1;
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    return CommandResult(nullptr);
}

// Runs `fn` on the window's loop and answers what it gives; the lane waits for it there.
CommandResult on_window_loop(std::function<CommandResult()> fn) {
    struct Job {
        std::function<CommandResult()> fn;
        std::promise<CommandResult> done;
    } job{std::move(fn), {}};
    auto result = job.done.get_future();
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            job->done.set_value(job->fn());
            return G_SOURCE_REMOVE;
        },
        &job);
    return result.get();
}

void register_driver_commands(CommandRegistry& r) {
    r.add_sync("driver_count", {kKey}, [](CommandContext&, Args& a) -> CommandResult {
        static std::mutex mutex;
        static std::map<std::string, std::int64_t> counts;
        std::lock_guard lock(mutex);
        return CommandResult(ordered_json(++counts[a[kKey]]));
    });
    r.add_sync("driver_kill_page", {kSignal}, [](CommandContext&, Args& a) -> CommandResult {
        const int signal = a[kSignal] == "SIGSEGV" ? SIGSEGV : SIGKILL;
        const auto pids = web_processes();
        if (pids.size() != 1)
            return command_error(std::to_string(pids.size()) + " web processes are running");
        // The web engine's fault handler lets a SIGSEGV that is no fault of its code pass once
        // and leaves the next to the system: sent until the process is gone (bounded).
        for (int sent = 0; sent < 50 && kill(pids.front(), signal) == 0; ++sent) {
            if (web_processes() != pids) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return CommandResult(ordered_json(pids.front()));
    });
    r.add_sync("driver_window", {kTitle}, [](CommandContext&, Args& a) {
        return on_window_loop([title = a[kTitle]] { return read_window(title); });
    });
    r.add_sync("driver_close", {kTitle}, [](CommandContext&, Args& a) {
        return on_window_loop([title = a[kTitle]] {
            GtkWidget* top = window_titled(title);
            if (!top) return command_error("no single shown window has the title " + title);
            gtk_window_close(GTK_WINDOW(top));
            return CommandResult(nullptr);
        });
    });
    r.add_sync("driver_click", {kTitle, kX, kY}, [](CommandContext&, Args& a) {
        return on_window_loop(
            [title = a[kTitle], x = a[kX], y = a[kY]] { return click(title, x, y); });
    });
    r.add_sync("driver_params", {}, [](CommandContext&, Args&) -> CommandResult {
        const char* params = std::getenv("NUVAK_DRIVER_PARAMS");
        auto parsed = util::parse_strict(params ? params : "{}");
        if (!parsed) return command_error("NUVAK_DRIVER_PARAMS is not JSON");
        return CommandResult(ordered_json(*parsed));
    });
    r.add_sync("driver_note", {kNote}, [](CommandContext& ctx, Args& a) -> CommandResult {
        static std::mutex mutex;
        const char* out = std::getenv("NUVAK_DRIVER_OUT");
        if (!out) return command_error("no output folder");
        std::lock_guard lock(mutex);
        std::ofstream notes(std::filesystem::path(out) / "notes.jsonl", std::ios::app);
        notes << ordered_json{{"label", ctx.window_label}, {"note", a[kNote]}}.dump() << "\n";
        notes.flush();
        if (!notes) return command_error("the note was not written");
        return CommandResult(nullptr);
    });
    r.add_sync("driver_echo", {kText}, [](CommandContext&, Args& a) -> CommandResult {
        return CommandResult(ordered_json(a[kText]));
    });
    r.add_sync("driver_emit", {kEvent}, [](CommandContext& ctx, Args& a) -> CommandResult {
        ctx.emit(a[kEvent], nullptr);
        return CommandResult(nullptr);
    });
    r.add_async("driver_hold", {kKey}, hold);
    r.add_sync("driver_save_dialog", {kName}, [](CommandContext&, Args& a) -> CommandResult {
        // The dialog lives on the window's loop; this lane waits for its answer there.
        struct Job {
            std::string name;
            std::promise<CommandResult> done;
        } job{a[kName], {}};
        auto result = job.done.get_future();
        g_main_context_invoke(
            nullptr,
            +[](gpointer data) -> gboolean {
                auto* job = static_cast<Job*>(data);
                job->done.set_value(answer_save_dialog(job->name));
                return G_SOURCE_REMOVE;
            },
            &job);
        return result.get();
    });
    r.add_sync("driver_shot", {kTitle, kName, kMark},
               [](CommandContext&, Args& a) -> CommandResult {
                   const char* out = std::getenv("NUVAK_DRIVER_OUT");
                   if (!out) return command_error("no output folder");
                   const std::string name = a[kName];
                   if (name.empty() || name.find('/') != std::string::npos)
                       return command_error("bad name");
                   unsigned r = 0, g = 0, b = 0;
                   const std::string& colour = a[kMark];
                   if (colour.size() != 7 || colour[0] != '#' ||
                       std::sscanf(colour.c_str(), "#%2x%2x%2x", &r, &g, &b) != 3)
                       return command_error("bad mark");
                   const std::array<int, 3> mark{int(r), int(g), int(b)};
                   // The window lives on the window's loop; this lane waits for the shot there,
                   // which answers within its bound.
                   Shot shot{a[kTitle], std::filesystem::path(out) / name, mark, {}};
                   auto result = shot.done.get_future();
                   g_main_context_invoke(
                       nullptr,
                       +[](gpointer data) -> gboolean {
                           start_shot(*static_cast<Shot*>(data));
                           return G_SOURCE_REMOVE;
                       },
                       &shot);
                   return result.get();
               });
    r.add_sync("driver_script_dialog", {kKeys, kName},
               [](CommandContext&, Args& a) -> CommandResult {
                   const char* out = std::getenv("NUVAK_DRIVER_OUT");
                   if (!out) return command_error("no output folder");
                   const std::string name = a[kName];
                   if (name.empty() || name.find('/') != std::string::npos)
                       return command_error("bad name");
                   DialogAnswer answer{a[kKeys], std::filesystem::path(out) / (name + ".png"), {}};
                   auto result = answer.done.get_future();
                   // Looked for on the window's loop, which the page's question leaves running.
                   g_main_context_invoke(
                       nullptr,
                       +[](gpointer data) -> gboolean {
                           auto* answer = static_cast<DialogAnswer*>(data);
                           answer->tick = g_timeout_add(50, on_dialog_tick, answer);
                           return G_SOURCE_REMOVE;
                       },
                       &answer);
                   return result.get();
               });
    r.add_on(Lane::storage, "driver_hold_storage", {kKey},
             [](CommandContext&, Args& a) -> CommandResult {
                 auto& h = lane_holds();
                 std::unique_lock lock(h.mutex);
                 h.released_cv.wait(lock, [&] { return h.released.contains(a[kKey]); });
                 return CommandResult(ordered_json(a[kKey]));
             });
    r.add_sync("driver_release", {kKey}, [](CommandContext& ctx, Args& a) -> CommandResult {
        (void)channel_of(a[kKey], ctx.runtime().executor())->try_send(boost::system::error_code{});
        {
            auto& h = lane_holds();
            std::lock_guard lock(h.mutex);
            h.released.insert(a[kKey]);
        }
        lane_holds().released_cv.notify_all();
        return CommandResult(nullptr);
    });
    r.add_sync("driver_browser_login", {kLoginUrl, kUsername, kPassword, kDoctor},
               [](CommandContext&, Args& a) {
                   return browser_login(a[kLoginUrl], a[kUsername], a[kPassword], a[kDoctor]);
               });
}

// The program's window table; the companion windows may also use the driver's commands and its
// two events.
const WindowTable& driver_window_table() {
    static const WindowTable table = [] {
        auto kinds = window_table().kinds();
        for (auto& kind : kinds) {
            if (kind.everything) continue;
            kind.commands.insert(
                kind.commands.end(),
                {"driver_params", "driver_note", "driver_echo", "driver_hold", "driver_save_dialog",
                 "driver_shot", "driver_script_dialog", "driver_window", "driver_click"});
            kind.listens.emplace_back(kActEvent);
            kind.emits.emplace_back(kReadyEvent);
        }
        return window_table().with_kinds(std::move(kinds));
    }();
    return table;
}

int run_window(std::shared_ptr<AppState> state) {
    static Runtime runtime;  // lives until the process ends; run_gui never returns normally
    static CommandRegistry registry;
    register_all_commands(registry);
    register_driver_commands(registry);
    GuiOptions options;
    options.registry = &registry;
    options.windows = &driver_window_table();
    const char* script = std::getenv("NUVAK_DRIVER_SCRIPT");
    if (!script || read_file(script).empty()) {
        std::fputs("nuvak-window-driver: NUVAK_DRIVER_SCRIPT names no script\n", stderr);
        return 64;
    }
    // The helpers every script of the folder shares (prelude.js beside it) and the script, in one
    // function of their own so that neither leaves a global on the page.
    const std::filesystem::path prelude =
        std::filesystem::path(script).parent_path() / "prelude.js";
    options.page_script =
        "(function () {\n" + read_file(prelude) + "\n" + read_file(script) + "\n})();\n";
    return run_gui(std::move(state), runtime, options);
}

}  // namespace

int main(int argc, char** argv) {
    return program_main(argc, argv, run_window);
}
