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
//   driver_hold {key}                       -> key, once driver_release {key} has been called (a
//                                           call whose answer comes as late as the script wants)
//   driver_save_dialog {name}               what the doctor does in the open save dialog: reads
//                                           what it offers ({folder, name, filters: [{name,
//                                           patterns}]}), types `name` and presses Save
//
// The script is the file named by $NUVAK_DRIVER_SCRIPT.
#include <curl/curl.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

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
inline constexpr Arg<std::string> kKey{"key"};
inline constexpr Arg<std::string> kName{"name"};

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

void register_driver_commands(CommandRegistry& r) {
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
    r.add_sync("driver_release", {kKey}, [](CommandContext& ctx, Args& a) -> CommandResult {
        (void)channel_of(a[kKey], ctx.runtime().executor())->try_send(boost::system::error_code{});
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
            kind.commands.insert(kind.commands.end(),
                                 {"driver_params", "driver_note", "driver_echo", "driver_hold",
                                  "driver_save_dialog"});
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
    options.page_script = read_file(script);
    return run_gui(std::move(state), runtime, options);
}

}  // namespace

int main(int argc, char** argv) {
    return program_main(argc, argv, run_window);
}
