/*
 * Builds the shell configuration for the one main window and scans the command-line arguments for
 * the automation flag.
 */
#include "src/main/AppConfig.h"

#include "src/main/AppIcon.h"
#include "src/main/WindowBehaviour.h"

namespace quorvi {

webview::ShellConfig app_context() {
    webview::ShellConfig config;
    config.applicationId = kApplicationId;
    config.window = webview::WindowConfig{
        kMainWindowLabel, "index.html", kProductName, 1040, 760, 760, 650, 0xFAFAFD, webview::Theme::Light, 16, 20};
    config.assets = &webview::kEmbeddedPage;
    config.windowIcon = app_icon();
    // These four commands are granted to the main window only.
    for (auto command : {"event_listen", "event_unlisten", "window_start_dragging", "window_toggle_maximize"}) {
        config.permissions.push_back({command, kMainWindowLabel});
    }
    return config;
}

bool automation_requested(std::span<char* const> arguments) {
    // The first argument is the program's own name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // The null check comes first, because a string_view cannot be built from a null pointer;
        // the comparison then checks contents, not pointers.
        if (arguments[i] && arguments[i] == kAutomationFlag) return true;
    }
    return false;
}

}  // namespace quorvi
