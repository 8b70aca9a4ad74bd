// The tray item over Ayatana AppIndicator. AppIndicator takes an icon file, not pixels, so the
// icon is written under the user's runtime folder: a template icon as a symbolic SVG that the
// tray host draws in the panel's own colour (whatever the window's appearance), any other as PNG.
// It has a title but no tooltip: the tooltip text is kept here and given to hosts as the title.
//
// A tray is a StatusNotifier host or, for AppIndicator's fallback icon, an XEmbed system tray
// (the owner of the screen's _NET_SYSTEM_TRAY_S<n> selection). The item is active only while
// one is there: without any, the fallback icon would map as a stray window of its own.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "webview/NativeMenu.h"
#include "webview/Shell.h"
#include "webview/TrayHostWatch.h"

struct _AppIndicator;

namespace quorvi::webview {

inline constexpr const char* kNoTrayHost = "No tray is running to show the tray item.";
inline constexpr const char* kSymbolicIconSuffix = "-symbolic";

// A template icon's shape as a symbolic SVG: its alpha channel, in the host's colour.
std::string symbolic_svg(const Image& image);

class TrayIndicator {
public:
    static Result<std::unique_ptr<TrayIndicator>> create(const TrayItemConfig& config, MenuTargets targets);
    ~TrayIndicator();

    const std::string& id() const { return id_; }
    Result<void> set_visible(bool visible);
    void set_menu(const Menu& menu);
    void set_tooltip(const std::string& tooltip);
    const std::string& tooltip() const { return tooltip_; }
    // A tray is there to show the item in.
    bool tray_present() const;

private:
    TrayIndicator() = default;
    void apply_status();

    std::string id_;
    std::string tooltip_;
    MenuTargets targets_;
    bool wanted_visible_ = true;
    ::_AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    TrayHostWatch hosts_;
};

}  // namespace quorvi::webview
