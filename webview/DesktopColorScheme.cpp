/*
 * Tracks whether the desktop prefers a dark look. The constructor reads the portal's appearance
 * color-scheme once over the session bus and subscribes to its SettingChanged signal. The signal
 * handler updates portalScheme_ and calls the owner's callback. prefers_dark answers from
 * portalScheme_ when it holds 0, 1 or 2, and otherwise from whether GTK's theme name ends in
 * "-dark".
 */
#include "webview/DesktopColorScheme.h"

#include <cstring>

#include <gtk/gtk.h>

namespace quorvi::webview {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// Unwraps variants until a uint32 appears; the portal's Read wraps its value twice.
int colorSchemeOf(GVariant* value) {
    // Takes its own reference, so the loop can unref every level, the first included, without
    // dropping the caller's reference. A variant holding a variant holding uint32 1 unwraps twice
    // and returns 1; any other innermost type returns -1.
    GVariant* current = g_variant_ref(value);
    while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(current);
        g_variant_unref(current);
        current = inner;
    }
    int scheme = g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32) ? static_cast<int>(g_variant_get_uint32(current)) : -1;
    g_variant_unref(current);
    return scheme;
}

}  // namespace

DesktopColorScheme::DesktopColorScheme(std::function<void()> changed) : changed_(std::move(changed)) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    // The call is synchronous with a 1000 ms timeout and does not auto-start the portal, so a
    // missing portal leaves portalScheme_ at -1.
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, kSettings, "Read",
                                                  g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000,
                                                  nullptr, nullptr);
    if (reply) {
        GVariant* value = g_variant_get_child_value(reply, 0);
        portalScheme_ = colorSchemeOf(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    // Subscribes even when Read failed. The arg0 filter limits delivery to the appearance
    // namespace, and the handler checks the key itself.
    subscription_ = g_dbus_connection_signal_subscribe(bus_, kPortal, kSettings, "SettingChanged", kPortalPath,
                                                       "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &DesktopColorScheme::onSettingChanged, this, nullptr);
}

DesktopColorScheme::~DesktopColorScheme() {
    if (bus_) {
        if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }
}

void DesktopColorScheme::onSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                                          GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopColorScheme*>(data);
    const char* space = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    // &s borrows both strings from parameters, while v hands over a new reference to the value,
    // which is released at the end.
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (std::strcmp(key, "color-scheme") == 0) {
        self->portalScheme_ = colorSchemeOf(value);
        self->changed_();
    }
    g_variant_unref(value);
}

bool DesktopColorScheme::prefers_dark() const {
    if (portalScheme_ == 1) return true;
    // 0 and 2 both give light without consulting GTK. Only -1 or an unknown value falls through to
    // the theme name, so "Adwaita-dark" gives dark and "Adwaita" gives light.
    if (portalScheme_ == 2 || portalScheme_ == 0) return false;
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
    bool dark = theme && g_str_has_suffix(theme, "-dark");
    g_free(theme);
    return dark;
}

}  // namespace quorvi::webview
