// Builds GTK menus from menu descriptions. Text items report their id through onChosen; the
// editing items run the web view's editing commands; accelerators are shown on the items and
// bound on the window's accelerator group, except the editing shortcuts, which stay WebKit's.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "webview/Menu.h"

namespace quorvi::webview {

struct MenuTargets {
    std::function<void(const std::string& id)> onChosen;
    std::function<WebKitWebView*()> webView;  // for the editing items; may give null
    GtkAccelGroup* accelerators = nullptr;    // null: shortcuts are neither shown nor bound
};

// A floating GtkMenu; the caller sinks or attaches it.
GtkWidget* build_native_menu(const Menu& menu, const MenuTargets& targets);

}  // namespace quorvi::webview
