// GTK backend: the shell's own built-in commands, checked against the permission table.
#include <glib.h>

#include <cstdlib>
#include <functional>

#include "core/log.hpp"
#include "shell/builtins.hpp"
#include "shell/gtk.shell.hpp"

namespace nuvak::gtk {

namespace {

// Gives the string stored under `key` only when `args` is an object holding a string there; a
// missing key, a number, null or a non-object `args` all give an empty string, so callers treat
// empty as "not given".
std::string string_arg(const ordered_json& args, const char* key) {
    if (args.is_object() && args.contains(key) && args[key].is_string())
        return args[key].get<std::string>();
    return {};
}

// Converts a filesystem-encoded name to UTF-8: null input or a failed conversion gives nullopt,
// and the GString frees the converted buffer when it leaves scope.
std::optional<std::string> to_utf8(const char* filename) {
    if (!filename) return std::nullopt;
    GString utf8(g_filename_to_utf8(filename, -1, nullptr, nullptr, nullptr));
    if (!utf8) return std::nullopt;
    return std::string(utf8.get());
}

// One filter {name, extensions}; patterns match any case ("*.[hH][tT][mM][lL]").
void add_filters(GtkFileChooser* chooser, const ordered_json& args) {
    // No "filters" array means no filter is added, and the chooser offers every file.
    if (!args.contains("filters") || !args["filters"].is_array()) return;
    for (const auto& f : args["filters"]) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", "").c_str());
        if (f.contains("extensions") && f["extensions"].is_array())
            for (const auto& e : f["extensions"]) {
                if (!e.is_string()) continue;
                // Each letter becomes a bracket of both cases and every other character is copied
                // as is, so "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
                std::string pattern = "*.";
                for (char c : e.get<std::string>()) {
                    if (g_ascii_isalpha(c)) {
                        pattern += '[';
                        pattern += g_ascii_tolower(c);
                        pattern += g_ascii_toupper(c);
                        pattern += ']';
                    } else {
                        pattern += c;
                    }
                }
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// `answered` makes the answer the page gets from the doctor's (or refuses it with a text). A
// file chooser lives as long as the window that asked for it: `parent_gone` ends it with that
// window, unanswered.
using DialogAnswer = std::function<std::expected<json, std::string>(const json&)>;
// Heap state shared by a file dialog's "response" handler and its parent's "destroy" handler;
// whichever runs first takes it into a unique_ptr and disconnects the other, so it is freed once
// and the reply answered once. A zero `parent_gone` means no destroy handler was connected.
struct DialogCall {
    std::shared_ptr<PendingReply> reply;
    bool multiple = false;
    DialogAnswer answered;
    GtkNativeDialog* dialog = nullptr;
    GtkWidget* parent = nullptr;
    gulong parent_gone = 0;
};

// Returns before the user answers; `reply` is answered later from one of the two signal handlers.
// `save` picks the save action; otherwise "directory" picks folder selection over opening files.
void file_dialog(GtkWindow* parent, bool save, const ordered_json& args,
                 std::shared_ptr<PendingReply> reply, DialogAnswer answered) {
    std::string title = string_arg(args, "title");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), parent,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : (args.value("directory", false) ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                               : GTK_FILE_CHOOSER_ACTION_OPEN),
        nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // Several names only when opening; a save always yields one name.
    bool multiple = !save && args.value("multiple", false);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string default_path = string_arg(args, "defaultPath");
    if (!default_path.empty()) {
        // An existing directory becomes the current folder. Otherwise an absolute path also sets
        // its directory, and when saving its last part is proposed: "/home/u/report.pdf" opens in
        // "/home/u" with "report.pdf". A relative "report.pdf" sets no folder, only the name. The
        // name comes from the UTF-8 text, as the current-name setter expects UTF-8.
        GString local(g_filename_from_utf8(default_path.c_str(), -1, nullptr, nullptr, nullptr));
        if (local && g_file_test(local.get(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, local.get());
        } else if (local) {
            if (g_path_is_absolute(local.get())) {
                GString dir(g_path_get_dirname(local.get()));
                gtk_file_chooser_set_current_folder(chooser, dir.get());
            }
            GString name(g_path_get_basename(default_path.c_str()));
            if (save) gtk_file_chooser_set_current_name(chooser, name.get());
        }
    }
    add_filters(chooser, args);
    // `parent_gone` stays 0 until the destroy handler below is connected; without a parent window
    // none is.
    auto* call = new DialogCall{std::move(reply),          multiple,           std::move(answered),
                                GTK_NATIVE_DIALOG(dialog), GTK_WIDGET(parent), 0};
    // The chooser has its window as parent only, which does not end it: when the window goes
    // (its page closed it, or its doctor left), the chooser goes with it and its answer grants
    // nothing.
    if (parent)
        call->parent_gone =
            g_signal_connect(parent, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                 // Adopting the dialog takes over the reference from
                                 // gtk_file_chooser_native_new, so it is released when this
                                 // handler returns. Both handlers are disconnected before hide and
                                 // destroy, so no response handler can run on the freed call. The
                                 // page gets null, as for a cancel.
                                 std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
                                 GObjectPtr<GtkNativeDialog> owned = adopt(call->dialog);
                                 g_signal_handler_disconnect(call->parent, call->parent_gone);
                                 g_signal_handlers_disconnect_by_data(call->dialog, call.get());
                                 gtk_native_dialog_hide(call->dialog);
                                 gtk_native_dialog_destroy(call->dialog);
                                 call->reply->answer(true, nullptr);
                             }),
                             call);
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            // Owns both the call and the dialog's reference from here; both are released when the
            // handler returns, on every path including the early refusal.
            std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
            GObjectPtr<GtkNativeDialog> owned = adopt(d);
            if (call->parent_gone) g_signal_handler_disconnect(call->parent, call->parent_gone);
            json result = nullptr;
            // Any response but accept (cancel, closed by the window manager) leaves the result
            // null.
            if (response == GTK_RESPONSE_ACCEPT) {
                auto* chooser = GTK_FILE_CHOOSER(d);
                if (call->multiple) {
                    result = json::array();
                    // Each list entry's string is freed whether or not it converts; a name that is
                    // not valid UTF-8 is left out of the array rather than failing the call.
                    GSList* files = gtk_file_chooser_get_filenames(chooser);
                    for (GSList* f = files; f; f = f->next) {
                        if (auto p = to_utf8(static_cast<char*>(f->data))) result.push_back(*p);
                        g_free(f->data);
                    }
                    g_slist_free(files);
                } else {
                    GString name(gtk_file_chooser_get_filename(chooser));
                    if (auto p = to_utf8(name.get())) result = *p;
                }
            }
            // The hook may replace the selection or refuse it; a refusal answers the page with the
            // hook's text as a failure. With no hook the selection goes to the page unchanged.
            if (call->answered) {
                auto given = call->answered(result);
                if (!given)
                    return call->reply->answer(
                        false, json(shell::page_text(shell::ShellError::failed(given.error()))));
                result = std::move(*given);
            }
            call->reply->answer(true, result);
        }),
        call);
    // Modal, so the parent window takes no input while the chooser is up.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void message_dialog(GtkWindow* parent, const ordered_json& args,
                    std::shared_ptr<PendingReply> reply) {
    std::string kind = string_arg(args, "kind");
    // Only "error" and "warning" are recognised; any other or missing kind shows an information
    // dialog.
    GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                          : kind == "warning" ? GTK_MESSAGE_WARNING
                                              : GTK_MESSAGE_INFO;
    // The message is passed as the argument of "%s", so text from the page is never read as a
    // format string.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK, "%s",
                               string_arg(args, "message").c_str());
    std::string title = string_arg(args, "title");
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Only the reply is used here: no hook, and no parent handler to disconnect. The response
    // handler destroys the widget and answers null whatever button closed it.
    auto* call = new DialogCall{std::move(reply), false, {}, nullptr, nullptr, 0};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                         std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
                         gtk_widget_destroy(GTK_WIDGET(d));
                         call->reply->answer(true, nullptr);
                     }),
                     call);
    gtk_widget_show(dialog);  // modeless: the loop keeps running
}

// The web engine's runtime version, as its three numbers joined by dots.
std::string shell_version() {
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

}  // namespace

// Two checks must both pass before any command runs: the window kind's rights, then the permission
// table with the page's origin. After that the handlers are tried in order, and the first that
// knows `cmd` answers.
void GtkShell::run_builtin(Window& window, const std::string& cmd, const ordered_json& args,
                           std::shared_ptr<PendingReply> reply) {
    // The window's kind first (logged once per name), then the table of the shell's own
    // commands with the page's origin.
    if (!dispatcher_.rights().allows_builtin(window.label, cmd, args)) {
        reply->answer(false,
                      json(shell::page_text(shell::ShellError::not_allowed(cmd, window.label))));
        return;
    }
    if (!context().permissions.allows(cmd, window.label, window_origin(window))) {
        log::warn(kLog, "[shell] {} penceresi için {} reddedildi", window.label, cmd);
        reply->answer(false,
                      json(shell::page_text(shell::ShellError::not_allowed(cmd, window.label))));
        return;
    }
    // Both lambdas capture `reply` by reference; each branch below calls exactly one of them, or
    // hands `reply` on, and then returns.
    auto ok = [&](json v) { reply->answer(true, std::move(v)); };
    // The one place a refusal becomes the page's text.
    auto fail = [&](const shell::ShellError& e) {
        reply->answer(false, json(shell::page_text(e)));
    };
    const auto& id = context().identity;
    const std::string version = shell_version();
    // An empty optional means "not a common command"; otherwise it holds either the answer or the
    // refusal.
    if (auto r =
            shell::common_builtin(cmd, args, {id.product_name, id.version, id.identifier, version}))
        return *r ? ok(std::move(**r)) : fail(r->error());

    // An emit or listen request is checked against the event rights before event_builtin sees it,
    // so a forbidden event never reaches the listening table.
    if (auto use = shell::event_request(cmd, args);
        use && !dispatcher_.rights().allows_event(
                   window.label, use->emit ? EventUse::emit : EventUse::listen, use->event))
        return fail(shell::ShellError::not_allowed(cmd, window.label));
    // queue_event validates the name and only posts the delivery to the main queue; nothing
    // reaches a page during this call.
    auto queue = [this](std::optional<std::string> target, std::string_view event,
                        const ordered_json& payload) {
        return queue_event(std::move(target), event, payload);
    };
    if (auto r = shell::event_builtin(cmd, args, window.listening, queue))
        return *r ? ok(std::move(**r)) : fail(r->error());

    // The URL must resolve against the application's origin. A non-object "options" is replaced by
    // an empty one, which gives the defaults: an 800 by 600 window titled with the product name,
    // resizable, with no minimum size.
    if (cmd == "window.create") {
        std::string label = string_arg(args, "label");
        auto url = shell::app_relative_url(string_arg(args, "url"), context().app_origin);
        std::expected<void, shell::ShellError> made =
            url ? std::expected<void, shell::ShellError>{} : std::unexpected(url.error());
        if (made) {
            ordered_json o = args.value("options", ordered_json::object());
            if (!o.is_object()) o = ordered_json::object();
            WindowSpec spec{label,
                            *url,
                            o.value("title", context().identity.product_name),
                            o.value("width", 800),
                            o.value("height", 600),
                            0,
                            0,
                            o.value("resizable", true),
                            o.value("alwaysOnTop", false),
                            o.value("center", false)};
            try {
                made = create_window(spec);
            } catch (const json::exception& e) {
                made = std::unexpected(shell::ShellError::bad_request(e.what()));
            }
            // The rights learn of the new window, its opener and URL only after it exists.
            if (made) dispatcher_.rights().window_opened(label, window.label, *url);
        }
        // A failure both tells the calling window through kWindowError with the label and rejects
        // the call itself.
        if (!made) {
            emit_to(window.label, kWindowError,
                    json{{"label", label}, {"error", shell::page_text(made.error())}});
            return fail(made.error());
        }
        return ok(nullptr);
    }
    if (cmd == "window.get_by_label") {
        std::string label = string_arg(args, "label");
        // Answers the label when such a window exists, null otherwise.
        return ok(find_window(label) ? json(label) : json());
    }
    if (cmd == "window.list") {
        json labels = json::array();
        for (const auto& [label, w] : windows_) labels.push_back(label);
        return ok(labels);
    }
    if (cmd == "window.focus" || cmd == "window.close") {
        std::string label = string_arg(args, "label");
        Window* target = find_window(label);
        // An unknown label fails before either action is taken.
        if (!target) return fail(shell::ShellError::window_not_found(label));
        if (cmd == "window.focus") {
            gtk_window_present(GTK_WINDOW(target->toplevel));
        } else {
            // A page's own close is final: it never becomes a close request. Later on the
            // loop, as the page may be closing the very view that is calling.
            post([this, label] {
                if (Window* w = find_window(label)) gtk_widget_destroy(w->toplevel);
            });
        }
        return ok(nullptr);
    }

    if (cmd == "dialog.save") {
        // File types, folder and granted names are the shell's own for the dialog's purpose;
        // the page proposes a file name only.
        auto shown = dispatcher_.rights().save_dialog(args);
        // The page's arguments go through save_dialog first; a refusal is answered as a bad
        // request carrying its text.
        if (!shown) return fail(shell::ShellError::bad_request(shown.error()));
        const std::string folder = shown->purpose->folder == SaveFolder::documents
                                       ? shell::documents_dir()
                                       : shell::download_dir();
        // The path the doctor's answer grants (with the purpose's extension) becomes the
        // window's to write.
        auto answered = [this, label = window.label, shown = *shown](const json& answer) {
            return dispatcher_.rights().save_dialog_answered(label, answer, shown);
        };
        // The chooser is built from the purpose's own options and folder, not from the page's
        // arguments.
        return file_dialog(GTK_WINDOW(window.toplevel), true, shown->options(folder),
                           std::move(reply), answered);
    }
    // Opening takes the page's arguments as they are, with no answer hook.
    if (cmd == "dialog.open")
        return file_dialog(GTK_WINDOW(window.toplevel), false, args, std::move(reply), {});
    if (cmd == "dialog.message")
        return message_dialog(GTK_WINDOW(window.toplevel), args, std::move(reply));

    // Any command not matched above is refused, even one that passed both permission checks.
    fail(shell::ShellError::not_allowed(cmd, window.label));
}

}  // namespace nuvak::gtk
