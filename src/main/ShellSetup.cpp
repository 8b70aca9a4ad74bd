/*
 * Installs the application menu and then the tray item, returning the first failure. The snapshot
 * poll starts only when both succeed.
 */
#include "src/main/ShellSetup.h"

#include "src/main/MenuBarIcon.h"
#include "src/main/ShellMenus.h"
#include "src/main/SnapshotPoll.h"
#include "src/main/WindowBehaviour.h"

namespace quorvi {

Result<void> setup_shell(const AppHandle& app) {
    if (auto installed = app.shell->set_app_menu(app_menu()); !installed) return installed;
    webview::TrayItemConfig tray{kMenuBarItemId, menu_bar_icon(), true, kMenuBarTooltip, tray_startup_menu()};
    if (auto created = app.shell->create_tray_item(tray); !created) return created;
    app.spawn(poll_snapshot(app));
    return {};
}

}  // namespace quorvi
