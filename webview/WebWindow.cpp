#include "webview/WebWindow.h"

#include <algorithm>
#include <cstdio>

#include "webview/Origin.h"
#include "webview/PageSettings.h"

namespace quorvi::webview {

namespace {

GtkWidget* overlayButton(const char* icon, const char* tooltip) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(button, tooltip);
    gtk_widget_set_can_focus(button, FALSE);
    return button;
}

// Only the page's own origin may be shown; everything else, and every new window, is refused.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !is_page_origin(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// A dropped file is the shell's: it never reaches WebKit, which would navigate to it.
gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    GdkAtom uriList = gdk_atom_intern_static_string("text/uri-list");
    if (gtk_drag_dest_find_target(widget, context, nullptr) == uriList ||
        g_list_find(gdk_drag_context_list_targets(context), uriList)) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    return FALSE;
}

// The buttons' row at its natural size, its left edge at x and its middle at y: its height
// depends on the theme (GTK's own buttons are 26 to 34 px tall), so it is placed by its centre.
struct ButtonsPlace {
    GtkWidget* buttons;
    int x, y;
};

gboolean placeButtons(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
    auto* place = static_cast<ButtonsPlace*>(data);
    if (widget != place->buttons) return FALSE;
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(widget, nullptr, &natural);
    *allocation = {place->x, std::max(0, place->y - natural.height / 2), natural.width, natural.height};
    return TRUE;
}

}  // namespace

WebWindow::WebWindow(GtkApplication* application, const WindowConfig& config, WebKitWebContext* context,
                     WebKitUserContentManager* scripts, bool controlledByAutomation)
    : label_(config.label), address_(std::string(kPageOrigin) + "/" + config.page) {
    window_ = GTK_WINDOW(gtk_application_window_new(application));
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_deletable(window_, TRUE);

    // An empty title bar keeps client-side decorations (resize borders, shadow) without drawing
    // the title; the page extends to the top edge.
    GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkCssProvider* flat = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        flat, "* { min-height: 0; padding: 0; margin: 0; border: none; background: none; box-shadow: none; }", -1,
        nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(titlebar), GTK_STYLE_PROVIDER(flat),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(flat);
    gtk_window_set_titlebar(window_, titlebar);

    GdkRGBA background{((config.backgroundRgb >> 16) & 0xFF) / 255.0, ((config.backgroundRgb >> 8) & 0xFF) / 255.0,
                       (config.backgroundRgb & 0xFF) / 255.0, 1.0};
    WebKitSettings* settings = new_page_settings();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         scripts, "settings", settings, "is-controlled-by-automation",
                                         controlledByAutomation, nullptr));
    g_object_unref(settings);
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(onDragDrop), nullptr);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(onButtonPress), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);

    GtkWidget* overlay = gtk_overlay_new();
    // The minimum size is the content's: GTK adds its client-side frame (resize borders, shadow)
    // when it tells the window manager, where a size hint set on the window would include it.
    gtk_widget_set_size_request(overlay, config.minWidth, config.minHeight);
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    GtkWidget* close = overlayButton("window-close-symbolic", "Close");
    GtkWidget* minimise = overlayButton("window-minimize-symbolic", "Minimise");
    GtkWidget* maximise = overlayButton("window-maximize-symbolic", "Maximise");
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_window_close), window_);
    g_signal_connect_swapped(minimise, "clicked", G_CALLBACK(gtk_window_iconify), window_);
    g_signal_connect_swapped(maximise, "clicked", G_CALLBACK(+[](WebWindow* self) { self->toggle_maximize(); }), this);
    menuButton_ = gtk_menu_button_new();
    gtk_button_set_image(GTK_BUTTON(menuButton_), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_MENU));
    gtk_button_set_relief(GTK_BUTTON(menuButton_), GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(menuButton_, FALSE);
    for (GtkWidget* button : {close, minimise, maximise, menuButton_}) gtk_box_pack_start(GTK_BOX(buttons), button, FALSE, FALSE, 0);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons);
    g_signal_connect_data(overlay, "get-child-position", G_CALLBACK(placeButtons),
                          new ButtonsPlace{buttons, config.buttonsX, config.buttonsY},
                          [](gpointer data, GClosure*) { delete static_cast<ButtonsPlace*>(data); }, GConnectFlags(0));
    gtk_container_add(GTK_CONTAINER(window_), overlay);

    accelerators_ = gtk_accel_group_new();
    gtk_window_add_accel_group(window_, accelerators_);

    webkit_web_view_load_uri(view_, address_.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

WebWindow::~WebWindow() {
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
    g_object_unref(accelerators_);
}

void WebWindow::set_app_menu(GtkWidget* menu) { gtk_menu_button_set_popup(GTK_MENU_BUTTON(menuButton_), menu); }

gboolean WebWindow::onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->lastPress_ = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
    return FALSE;
}

void WebWindow::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    std::fprintf(stderr, "%s (%s)\n", kWebProcessEnded,
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                 : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "ended by the application"
                                                                 : "crashed");
    // The new page load registers its callbacks from scratch: ids of the ended page would
    // deliver its events to whichever new callback happens to get the same number.
    self->listeners.clear();
    webkit_web_view_load_uri(self->view_, self->address_.c_str());
}

void WebWindow::start_dragging() {
    gtk_window_begin_move_drag(window_, static_cast<gint>(lastPress_.button), lastPress_.x, lastPress_.y, lastPress_.time);
}

void WebWindow::toggle_maximize() {
    if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
    } else {
        gtk_window_maximize(window_);
    }
}

}  // namespace quorvi::webview
