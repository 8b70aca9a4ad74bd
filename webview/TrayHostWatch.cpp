/*
 * Tracks whether a StatusNotifier host is registered by watching the watcher's session-bus name.
 * When an owner appears, the watch subscribes to its host-registered signal and reads its
 * registration property without blocking; when the owner vanishes, both are dropped. The
 * connection, the subscription and the pending read are shared state that forget() releases before
 * each new owner and at destruction. Listeners hear only real changes of presence.
 */
#include "webview/TrayHostWatch.h"

namespace quorvi::webview {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

}  // namespace

TrayHostWatch::TrayHostWatch() {
    // The callbacks carry this pointer, so the watch must stay at one address for its lifetime;
    // copying is deleted for that reason.
    watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &onAppeared,
                              &onVanished, this, nullptr);
}

TrayHostWatch::~TrayHostWatch() {
    g_bus_unwatch_name(watch_);
    // Cleared before forget(), so the final drop to absent calls no callback.
    changed_ = nullptr;  // its owner is going too
    forget();
}

void TrayHostWatch::set_present(bool present) {
    // Repeated reports of the same state, such as a host registering twice, notify once.
    if (present == present_) return;
    present_ = present;
    if (changed_) changed_();
}

void TrayHostWatch::forget() {
    set_present(false);
    if (pending_) {
        g_cancellable_cancel(pending_);
        g_clear_object(&pending_);
    }
    if (bus_) {
        if (hostSignal_) g_dbus_connection_signal_unsubscribe(bus_, hostSignal_);
        hostSignal_ = 0;
        g_clear_object(&bus_);
    }
}

void TrayHostWatch::onAppeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<TrayHostWatch*>(data);
    // A new owner replaces any earlier one: presence drops to absent, an earlier read is cancelled
    // and the old subscription ends before the new ones start.
    self->forget();
    self->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    self->hostSignal_ = g_dbus_connection_signal_subscribe(
        bus, owner, kWatcherName, "StatusNotifierHostRegistered", kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
            static_cast<TrayHostWatch*>(data)->set_present(true);
        },
        self, nullptr);
    // The reply arrives on the main loop; a cancelled read (the watcher went, or the watch
    // ended) never touches the watch.
    self->pending_ = g_cancellable_new();
    g_dbus_connection_call(
        bus, owner, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, self->pending_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) {
                bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                g_error_free(error);
                // Any other error leaves presence as it was; only the finished read is dropped.
                if (!cancelled) g_clear_object(&static_cast<TrayHostWatch*>(data)->pending_);
                return;
            }
            auto* self = static_cast<TrayHostWatch*>(data);
            g_clear_object(&self->pending_);
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // Only a boolean true counts; false or any other type leaves presence absent until the
            // signal reports a host.
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value)) self->set_present(true);
            g_variant_unref(value);
            g_variant_unref(reply);
        },
        self);
}

// Losing the owner drops presence, the pending read and the subscription.
void TrayHostWatch::onVanished(GDBusConnection*, const gchar*, gpointer data) { static_cast<TrayHostWatch*>(data)->forget(); }

}  // namespace quorvi::webview
