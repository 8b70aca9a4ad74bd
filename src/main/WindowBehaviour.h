// The window behaviour the rest of the shell relies on: hiding the window "main" into the tray
// item instead of closing it, bringing it back, and holding back exit requests for quit
// negotiation. All handlers run on the main thread; show_main_window also runs on workers.
#pragma once

#include <memory>

#include "src/main/AppHandle.h"

namespace quorvi {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kMenuBarItemId = "vpn";

std::shared_ptr<webview::Window> find_main_window(const AppHandle& app);
std::shared_ptr<webview::TrayItem> find_menu_bar_item(const AppHandle& app);

void show_main_window(const AppHandle& app);

// Returns true to hold the exit request back.
bool on_exit_requested(const AppHandle& app);
void on_reopen(const AppHandle& app);

// A close request of the window with this label; returns true to hold the close back.
bool on_window_close_requested(const AppHandle& app, std::string_view label);

}  // namespace quorvi
