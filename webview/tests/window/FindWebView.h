// For window tests: the web view somewhere inside a widget. Main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quorvi::webview {

inline WebKitWebView* find_web_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next) found = find_web_view(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

}  // namespace quorvi::webview
