#include "webview/TrayIndicator.h"

#include <filesystem>
#include <string>

#include <gio/gio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <png.h>

#include "system/AtomicFile.h"
#include "system/Folders.h"

namespace quorvi::webview {

namespace {

constexpr const char* kDarkIconName = "tray-icon";
constexpr const char* kLightIconName = "tray-icon-light";

Failure trayFailure(std::string message) { return Failure{"com.quorvi.vpn.tray", 1, std::move(message)}; }

Result<void> writePng(const std::filesystem::path& path, const Image& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    std::string encoded;
    if (png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) {
        encoded.resize(size);
        if (!png_image_write_to_memory(&png, encoded.data(), &size, 0, image.rgba.data(), 0, nullptr)) size = 0;
    }
    if (size == 0) return trayFailure(std::string("The tray icon could not be written: ") + png.message);
    encoded.resize(size);
    if (auto written = writeFileAtomically(path, encoded); !written) {
        return trayFailure("The tray icon could not be written: " + written.failure().description);
    }
    return {};
}

// The same shape in white, for dark panels.
Image lightVariant(Image image) {
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = 255;
    }
    return image;
}

}  // namespace

bool tray_host_available() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher",
        "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

Result<std::unique_ptr<TrayIndicator>> TrayIndicator::create(const TrayItemConfig& config, MenuTargets targets,
                                                             bool darkDesktop) {
    std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "quorvi-vpn";
    if (auto created = createFolders(folder, 0700); !created) {
        return trayFailure("The tray icon folder could not be created: " + created.failure().description);
    }
    if (auto written = writePng(folder / (std::string(kDarkIconName) + ".png"), config.icon); !written) {
        return written.failure();
    }
    if (auto written = writePng(folder / (std::string(kLightIconName) + ".png"), lightVariant(config.icon)); !written) {
        return written.failure();
    }

    std::unique_ptr<TrayIndicator> tray(new TrayIndicator());
    tray->id_ = config.id;
    tray->templateIcon_ = config.templateIcon;
    tray->targets_ = std::move(targets);
    tray->indicator_ = app_indicator_new(config.id.c_str(), kDarkIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(tray->indicator_, folder.c_str());
    tray->follow_desktop(darkDesktop);
    tray->set_tooltip(config.tooltip);
    tray->set_menu(config.menu);
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

TrayIndicator::~TrayIndicator() {
    if (indicator_) g_object_unref(indicator_);
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

Result<void> TrayIndicator::set_visible(bool visible) {
    // Without a host the item would be "visible" nowhere; callers must know.
    if (visible && !tray_host_available()) return trayFailure(kNoTrayHost);
    app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
}

void TrayIndicator::set_menu(const Menu& menu) {
    GtkWidget* native = build_native_menu(menu, targets_);
    g_object_ref_sink(native);
    app_indicator_set_menu(indicator_, GTK_MENU(native));
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
    menu_ = native;
}

void TrayIndicator::set_tooltip(const std::string& tooltip) {
    tooltip_ = tooltip;
    app_indicator_set_title(indicator_, tooltip.c_str());
}

void TrayIndicator::follow_desktop(bool dark) {
    const char* name = templateIcon_ && dark ? kLightIconName : kDarkIconName;
    app_indicator_set_icon_full(indicator_, name, tooltip_.c_str());
}

}  // namespace quorvi::webview
