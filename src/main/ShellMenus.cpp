/*
 * Builds the two fixed menu trees from text items, separators and edit commands. Each text item's
 * id is what on_menu_event dispatches on, so ids such as open, check-updates and quit must match
 * its cases.
 */
#include "src/main/ShellMenus.h"

namespace quorvi {

using webview::EditCommand;
using webview::EditItem;
using webview::Separator;
using webview::Submenu;
using webview::TextItem;

webview::Menu app_menu() {
    Submenu application{"Quorvi VPN", true, {
        TextItem{"open", "Show Quorvi VPN", true, "CmdOrCtrl+0"},
        Separator{},
        TextItem{"check-updates", "Check for Updates\u2026", true, std::nullopt},
        Separator{},
        TextItem{"quit", "Quit Quorvi VPN", true, "CmdOrCtrl+Q"},
    }};
    Submenu edit{"Edit", true, {
        EditItem{EditCommand::Undo},
        EditItem{EditCommand::Redo},
        Separator{},
        EditItem{EditCommand::Cut},
        EditItem{EditCommand::Copy},
        EditItem{EditCommand::Paste},
        EditItem{EditCommand::SelectAll},
    }};
    return {std::move(application), std::move(edit)};
}

// tray_menu appends these same two items to every menu it builds, so a change here alters both the
// start-up tray menu and every later one.
webview::Menu tray_startup_menu() {
    return {
        TextItem{"open", "Open Quorvi VPN", true, std::nullopt},
        TextItem{"quit", "Quit Quorvi VPN", true, std::nullopt},
    };
}

}  // namespace quorvi
