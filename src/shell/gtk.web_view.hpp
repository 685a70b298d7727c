// The web view a window holds, for tools that look into the application's windows from outside
// the shell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace nuvak::gtk {

// The first web view among a widget's descendants, the widget itself included: a window's page
// shares it with the notice bar above it. Main thread only.
inline WebKitWebView* web_view_in(GtkWidget* widget) {
    if (!widget) return nullptr;
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && !found; c = c->next) found = web_view_in(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

}  // namespace nuvak::gtk
