// One native window with its web view: client-side decorations with an empty title bar (resize
// borders and shadow stay, the page lies under it), the window buttons and the application-menu
// button drawn by the shell in an overlay, the page's event listeners and the last button press
// for window drags. When the web process ends, the page is loaded again with no listeners.
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "webview/ShellConfig.h"

namespace quorvi::webview {

inline constexpr const char* kWebProcessEnded = "The window's web process ended; the page is loaded again";

class WebWindow {
public:
    // A view controlled by automation can be handed to a WebDriver session; WebKit fixes that
    // when the view is made.
    WebWindow(GtkApplication* application, const WindowConfig& config, WebKitWebContext* context,
              WebKitUserContentManager* scripts, bool controlledByAutomation);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const { return label_; }
    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

    void set_app_menu(GtkWidget* menu);
    GtkAccelGroup* accelerators() const { return accelerators_; }

    void start_dragging();
    void toggle_maximize();

    Theme theme = Theme::Light;
    // Handler ids of the page's listeners, by event name.
    std::map<std::string, std::set<std::int64_t>> listeners;

private:
    static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

    std::string label_;
    std::string address_;  // the page's own address
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* menuButton_ = nullptr;
    GtkAccelGroup* accelerators_ = nullptr;
    struct {
        guint button = 1;
        gint x = 0, y = 0;
        guint32 time = GDK_CURRENT_TIME;
    } lastPress_;
};

}  // namespace quorvi::webview
