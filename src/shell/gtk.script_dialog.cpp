// GTK backend: the page's own alert and confirm dialogs, drawn by the shell in the doctor's
// language and titled with the application's name (the web view's stock dialog is in English and
// titled with the page's address). Shown without a loop of their own: the page waits for its
// answer while the window's loop runs on.
#include "shell/gtk.shell.hpp"

namespace nuvak::gtk {

namespace {

constexpr const char* kCancelText = "Vazgeç";
constexpr const char* kOkText = "Tamam";

// The page's question, held until the doctor has answered it or its window has gone.
struct ScriptDialogCall {
    WebKitScriptDialog* dialog;  // a reference of our own
    bool confirm;
};

void on_response(GtkDialog* shown, gint response, gpointer data) {
    auto* call = static_cast<ScriptDialogCall*>(data);
    if (call->confirm)
        webkit_script_dialog_confirm_set_confirmed(call->dialog, response == GTK_RESPONSE_OK);
    gtk_widget_destroy(GTK_WIDGET(shown));
}

// The one end of every dialog (answered, or destroyed with its window): the page gets its answer
// (a confirm not answered with "Tamam" is declined) and our reference goes.
void on_destroyed(GtkWidget*, gpointer data) {
    std::unique_ptr<ScriptDialogCall> call(static_cast<ScriptDialogCall*>(data));
    webkit_script_dialog_close(call->dialog);
    webkit_script_dialog_unref(call->dialog);
}

}  // namespace

gboolean GtkShell::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* window = static_cast<Window*>(data);
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    // A prompt or a leave-page question stays the web view's (the pages ask neither).
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    GtkWidget* shown =
        gtk_message_dialog_new(GTK_WINDOW(window->toplevel),
                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
                               "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(shown), window->shell->context().identity.product_name.c_str());
    if (confirm) gtk_dialog_add_button(GTK_DIALOG(shown), kCancelText, GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(shown), kOkText, GTK_RESPONSE_OK);
    // Enter answers "Tamam", Escape declines.
    gtk_dialog_set_default_response(GTK_DIALOG(shown), GTK_RESPONSE_OK);
    auto* call = new ScriptDialogCall{webkit_script_dialog_ref(dialog), confirm};
    g_signal_connect(shown, "response", G_CALLBACK(on_response), call);
    g_signal_connect(shown, "destroy", G_CALLBACK(on_destroyed), call);
    gtk_widget_show(shown);
    return TRUE;
}

}  // namespace nuvak::gtk
