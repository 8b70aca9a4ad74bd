#include "src/main/WindowBehaviour.h"

#include "src/main/QuitNegotiation.h"

namespace quorvi {

std::shared_ptr<webview::Window> find_main_window(const AppHandle& app) {
    return app.shell->window(kMainWindowLabel);
}

std::shared_ptr<webview::TrayItem> find_menu_bar_item(const AppHandle& app) {
    return app.shell->tray_item(kMenuBarItemId);
}

void show_main_window(const AppHandle& app) {
    // Each step's failure is discarded: the next one may still bring the window back.
    (void)app.shell->set_activation_policy(webview::ActivationPolicy::Regular);
    auto window = find_main_window(app);
    if (!window) return;
    (void)window->show();
    (void)window->unminimise();
    (void)window->focus();
}

bool on_exit_requested(const AppHandle& app) {
    if (app.runtime->allow_exit.load()) return false;
    request_quit(app);
    return true;
}

void on_reopen(const AppHandle& app) { show_main_window(app); }

bool on_window_close_requested(const AppHandle& app, std::string_view label) {
    if (label != kMainWindowLabel || app.runtime->allow_exit.load()) return false;
    auto window = find_main_window(app);
    if (!window) return true;
    // Without a tray to show the item in, a hidden window would leave a running VPN without any
    // interface: the window is minimised instead, so the click still does something visible and
    // the taskbar brings it back.
    auto item = find_menu_bar_item(app);
    if (!item || !item->set_visible(true) || !window->hide()) {
        (void)window->minimise();
        return true;
    }
    if (!app.shell->set_activation_policy(webview::ActivationPolicy::Accessory)) show_main_window(app);
    return true;
}

}  // namespace quorvi
