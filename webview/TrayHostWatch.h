// Whether a StatusNotifier host (a desktop tray) is there to show the tray item, learnt without
// ever blocking: the watcher's bus name is watched, its IsStatusNotifierHostRegistered property
// read asynchronously when it appears, and its StatusNotifierHostRegistered signal followed.
// Until an answer has come, there is no host. Main thread only (the callbacks arrive on the
// main loop).
#pragma once

#include <gio/gio.h>

#include <functional>

namespace quorvi::webview {

class TrayHostWatch {
public:
    TrayHostWatch();
    ~TrayHostWatch();
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

    bool host_present() const { return present_; }
    // Called on the main loop whenever host_present() changes.
    void on_change(std::function<void()> changed) { changed_ = std::move(changed); }

private:
    static void onAppeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self);
    static void onVanished(GDBusConnection* bus, const gchar* name, gpointer self);
    void forget();
    void set_present(bool present);

    guint watch_ = 0;
    GDBusConnection* bus_ = nullptr;
    guint hostSignal_ = 0;
    GCancellable* pending_ = nullptr;  // the property read under way
    bool present_ = false;
    std::function<void()> changed_;
};

}  // namespace quorvi::webview
