// What the application shell uses of our web-view shell, and no more. The GTK implementation
// (GtkShell) carries out every call on the main thread: called from a worker thread, it hands
// the work to the main loop and waits for it there, so these calls must never be made from the
// main thread while it waits for a worker. Tests use a recording double of the same interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "system/Result.h"
#include "webview/Menu.h"

namespace quorvi::webview {

// A window's colour theme; None follows the desktop's colour scheme.
enum class Theme { Light, Dark, None };

// Regular: the window is in the taskbar. Accessory: the application lives in its tray item.
enum class ActivationPolicy { Regular, Accessory };

// An RGBA image, 8 bits per channel, row by row from the top.
struct Image {
    std::vector<std::uint8_t> rgba;
    int width = 0;
    int height = 0;
};

// The web view a page call came from, as it was when the call arrived.
struct Caller {
    std::string label;
    std::string address;  // the web view's current address; empty when it has none
};

// One page call of an application command. respond may be called from any thread, exactly once:
// a value resolves the page's promise with its compact JSON text, a failure rejects it with the
// failure's description, unchanged.
struct Invocation {
    Caller caller;
    std::string command;
    nlohmann::json args;
    std::function<void(Result<nlohmann::json>)> respond;
};

class Window {
public:
    virtual ~Window() = default;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> minimise() = 0;
    virtual Result<void> unminimise() = 0;
    virtual Result<void> focus() = 0;
    virtual Result<void> set_theme(Theme theme) = 0;
};

class TrayItem {
public:
    virtual ~TrayItem() = default;
    virtual Result<void> set_visible(bool visible) = 0;
    virtual Result<void> set_menu(const Menu& menu) = 0;
    virtual Result<void> set_tooltip(const std::string& tooltip) = 0;
};

struct TrayItemConfig {
    std::string id;
    Image icon;
    bool templateIcon = true;  // drawn by the tray host in the panel's own colour from the alpha channel
    std::string tooltip;
    Menu menu;
};

class Shell {
public:
    virtual ~Shell() = default;

    // The window whose web view carries this label, or null.
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    // The tray item with this id, or null; any thread, the registry lock is held for the look-up.
    virtual std::shared_ptr<TrayItem> tray_item(std::string_view id) = 0;

    virtual Result<void> set_activation_policy(ActivationPolicy policy) = 0;
    virtual Result<void> set_app_menu(const Menu& menu) = 0;
    virtual Result<void> create_tray_item(const TrayItemConfig& config) = 0;

    // Sends a named event with a JSON payload text to the listeners of every web view.
    virtual Result<void> emit(std::string_view event, std::string payloadJson) = 0;

    // Asks the event loop to exit with this code; the exit request still passes the run-event
    // handler, which may hold it back.
    virtual void request_exit(int code) = 0;
};

}  // namespace quorvi::webview
