// The desktop's colour scheme, which a window with no theme of its own follows: read and watched
// through the XDG desktop portal's appearance setting, falling back to GTK's theme name when no
// portal answers. Main thread only.
#pragma once

#include <functional>

#include <gio/gio.h>

namespace quorvi::webview {

class DesktopColorScheme {
public:
    explicit DesktopColorScheme(std::function<void()> changed);
    ~DesktopColorScheme();
    DesktopColorScheme(const DesktopColorScheme&) = delete;
    DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

    bool prefers_dark() const;

private:
    static void onSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                                 gpointer self);

    std::function<void()> changed_;
    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    int portalScheme_ = -1;  // 0 no preference, 1 dark, 2 light; -1 no portal
};

}  // namespace quorvi::webview
