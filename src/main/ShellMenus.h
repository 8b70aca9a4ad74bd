// The two fixed menus: the application menu, installed once, and the tray item's start-up menu,
// whose two items also close every later tray menu.
#pragma once

#include "webview/Menu.h"

namespace quorvi {

webview::Menu app_menu();
webview::Menu tray_startup_menu();

}  // namespace quorvi
