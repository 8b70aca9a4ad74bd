// What the GTK shell is built from: the application's identity, its one window, the embedded
// page, the built-in commands the page may use, and the handlers of the application shell.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "webview/Assets.h"
#include "webview/Shell.h"

namespace quorvi::webview {

struct WindowConfig {
    std::string label;
    std::string page;  // a path of the embedded page, e.g. "index.html"
    std::string title;
    int width = 0, height = 0;
    int minWidth = 0, minHeight = 0;
    unsigned backgroundRgb = 0xFFFFFF;
    Theme theme = Theme::Light;
    // The window buttons' row: its left edge at buttonsX, its middle at buttonsY.
    int buttonsX = 0, buttonsY = 0;
};

// A built-in command of the shell that the page may call, and the window label allowed to call
// it; only pages of the shell's own origin get any of them.
struct Permission {
    std::string command;
    std::string windowLabel;
};

struct ShellConfig {
    std::string applicationId;
    WindowConfig window;
    const EmbeddedAssets* assets = nullptr;
    std::vector<Permission> permissions;
    Image windowIcon;
    // WebKit's WebDriver may drive the window: only for the end-to-end tests, which start the
    // application with --automation. Off, no automation session can reach the page.
    bool automation = false;
};

// The application shell's hooks. All run on the main thread.
struct ShellHandlers {
    // Run once when the loop is ready, right after the window exists; a failure stops the loop.
    std::function<Result<void>(Shell&)> setup;
    // An application command from a page; false leaves it to the shell, which refuses it.
    std::function<bool(Invocation)> invoke;
    std::function<void(const std::string& id)> menu;
    // True holds the close of the window with this label back.
    std::function<bool(const std::string& label)> closeRequested;
    // True holds the exit request back.
    std::function<bool()> exitRequested;
    std::function<void()> reopen;
};

}  // namespace quorvi::webview
