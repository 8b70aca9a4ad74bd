// The tray item over Ayatana AppIndicator. AppIndicator takes an icon file, not pixels, and
// recolours nothing, so the icon is written as PNG under the user's runtime folder together with
// a light variant for dark panels. It has a title but no tooltip: the tooltip text is kept here
// and given to hosts as the title. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "webview/NativeMenu.h"
#include "webview/Shell.h"

struct _AppIndicator;

namespace quorvi::webview {

inline constexpr const char* kNoTrayHost = "No status notifier host is running to show the tray item.";

class TrayIndicator {
public:
    static Result<std::unique_ptr<TrayIndicator>> create(const TrayItemConfig& config, MenuTargets targets,
                                                         bool darkDesktop);
    ~TrayIndicator();

    const std::string& id() const { return id_; }
    Result<void> set_visible(bool visible);
    void set_menu(const Menu& menu);
    void set_tooltip(const std::string& tooltip);
    const std::string& tooltip() const { return tooltip_; }
    // Dark panels get the light variant of a template icon.
    void follow_desktop(bool dark);

private:
    TrayIndicator() = default;

    std::string id_;
    std::string tooltip_;
    bool templateIcon_ = true;
    MenuTargets targets_;
    ::_AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
};

// Whether a StatusNotifier host is registered on the session bus.
bool tray_host_available();

}  // namespace quorvi::webview
