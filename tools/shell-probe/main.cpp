// Test-only executable: the real GTK shell with a probe page that exercises the command bridge,
// events across windows, the permission and window tables, the content security policy and web
// storage.
// Each window writes what it saw to $NUVAK_PROBE_OUT/<label>.json through the bridge.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "app/setup.hpp"
#include "app/startup.hpp"
#include "core/assets.hpp"
#include "core/dispatcher.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "shell/builtins.hpp"
#include "shell/gtk.web_view.hpp"
#include "shell/shell.hpp"
#include "util/fs.hpp"

namespace nuvak::assets {
const Embedded& probe_embedded();
}

using namespace nuvak;

namespace {

inline constexpr Arg<ordered_json> kValue{"value"};
inline constexpr Arg<std::string> kEvent{"event"};
inline constexpr Arg<std::uint32_t> kCount{"count"};
inline constexpr Arg<ordered_json> kReport{"report"};
inline constexpr Arg<std::string> kTitle{"title"};

// Presses the close button of the window titled `title`, as the window manager does.
gboolean press_close(gpointer data) {
    std::unique_ptr<std::string> title(static_cast<std::string*>(data));
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
        if (t && *title == t) gtk_window_close(GTK_WINDOW(w->data));
    }
    g_list_free(all);
    return G_SOURCE_REMOVE;
}

// The media settings of every web view, as WebKit reports them. Main thread only (GTK).
json media_settings_of_views() {
    json views = json::array();
    GList* tops = gtk_window_list_toplevels();  // the windows are not referenced for us
    for (GList* l = tops; l; l = l->next) {
        auto* view = gtk::web_view_in(GTK_WIDGET(l->data));
        if (!view) continue;
        auto* policies = webkit_web_view_get_website_policies(view);
        const bool allow = policies && webkit_website_policies_get_autoplay_policy(policies) ==
                                           WEBKIT_AUTOPLAY_ALLOW;
        views.push_back(
            {{"requiresGesture",
              static_cast<bool>(webkit_settings_get_media_playback_requires_user_gesture(
                  webkit_web_view_get_settings(view)))},
             {"autoplay", allow ? "allow" : "restricted"}});
    }
    g_list_free(tops);
    return views;
}

void register_probe_commands(CommandRegistry& r) {
    // Page calls run on the command lane; the views are read on the main loop's thread.
    r.add_sync("probe_media_settings", {}, [](CommandContext&, Args&) -> CommandResult {
        std::promise<json> read;
        auto result = read.get_future();
        g_main_context_invoke(
            nullptr,
            +[](gpointer p) -> gboolean {
                static_cast<std::promise<json>*>(p)->set_value(media_settings_of_views());
                return G_SOURCE_REMOVE;
            },
            &read);
        return CommandResult(result.get());
    });
    r.add_sync("probe_echo", {kValue},
               [](CommandContext&, Args& a) { return CommandResult(a[kValue]); });
    r.add_async("probe_async", {kValue}, [](CommandContext, Args a) -> Task<CommandResult> {
        co_return CommandResult(a[kValue]);
    });
    r.add_sync("probe_fail_object", {}, [](CommandContext&, Args&) -> CommandResult {
        return std::unexpected(json{{"kind", "io"}, {"message", "probe failure"}});
    });
    // Emits `count` events from a runtime thread, numbered from 0.
    r.add_async("probe_emit", {kEvent, kCount},
                [](CommandContext ctx, Args a) -> Task<CommandResult> {
                    auto event = a[kEvent];
                    for (std::uint32_t i = 0; i < a[kCount]; ++i) ctx.emit(event, json{{"n", i}});
                    co_return CommandResult(nullptr);
                });
    r.add_sync("probe_press_close", {kTitle}, [](CommandContext&, Args& a) {
        g_idle_add(press_close, new std::string(a[kTitle]));
        return CommandResult(nullptr);
    });
    r.add_sync("probe_report", {kReport}, [](CommandContext& ctx, Args& a) -> CommandResult {
        const char* out = std::getenv("NUVAK_PROBE_OUT");
        if (!out || !shell::valid_window_label(ctx.window_label))
            return command_error("no output folder");
        json report = a[kReport];
        report["label"] = ctx.window_label;
        auto path = std::filesystem::path(out) / (ctx.window_label + ".json");
        if (auto w = util::write_file_atomic(path, report.dump(2)); !w)
            return command_error(util::os_error_text(w.error()));
        ctx.emit("probe:reported", json{{"label", ctx.window_label}});
        return CommandResult(nullptr);
    });
}

// The program's window table, with the probe's own commands and events where its pages use them.
const WindowTable& probe_window_table() {
    static const WindowTable table = [] {
        auto kinds = window_table().kinds();
        for (auto& kind : kinds) {
            if (kind.name == "capture preview") kind.commands.emplace_back("probe_report");
            if (kind.name != "report") continue;
            kind.commands.insert(kind.commands.end(), {"probe_report"});
            kind.listens.insert(kind.listens.end(), {"probe:tick"});
            kind.emits.insert(kind.emits.end(), {"probe:ready"});
        }
        return window_table().with_kinds(std::move(kinds));
    }();
    return table;
}

}  // namespace

int main() {
    log::install_logger();
    // Stands in for the start-up's crash marker so that the exit handling can be observed.
    std::ofstream(crash_marker_path()).close();

    static CommandRegistry registry;
    register_all_commands(registry);
    register_probe_commands(registry);

    auto state = std::make_shared<AppState>();
    Runtime runtime;
    GuiOptions options;
    options.registry = &registry;
    options.windows = &probe_window_table();
    options.embedded = &assets::probe_embedded();
    return run_gui(state, runtime, options);
}
