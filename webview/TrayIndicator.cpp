#include "webview/TrayIndicator.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>
#include <png.h>

#include "system/AtomicFile.h"
#include "system/Folders.h"

namespace quorvi::webview {

namespace {

constexpr const char* kIconName = "tray-icon";

// An XEmbed system tray manages the screen by owning its _NET_SYSTEM_TRAY_S<n> selection.
bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = gdk_x11_display_get_xdisplay(display);
    const std::string selection =
        "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

// AppIndicator's fallback icon (used while no StatusNotifier host is there) adds the icon folder
// to GTK's default icon theme itself, but its search for the folder in the theme's path list goes
// on past the list's end until it meets a word that is not zero: a read past a heap block. With
// the folder already in the list that search stops where it finds it.
void addIconSearchPath(const std::filesystem::path& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i) present = g_strcmp0(paths[i], folder.c_str()) == 0;
    g_strfreev(paths);
    if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

Failure trayFailure(std::string message) { return Failure{"com.quorvi.vpn.tray", 1, std::move(message)}; }

Result<void> writeIcon(const std::filesystem::path& path, const std::string& bytes) {
    if (auto written = writeFileAtomically(path, bytes); !written) {
        return trayFailure("The tray icon could not be written: " + written.failure().description);
    }
    return {};
}

Result<std::string> encodePng(const Image& image) {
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
    return encoded;
}

}  // namespace

std::string symbolic_svg(const Image& image) {
    // Tray hosts recolour the shapes of a "-symbolic" SVG in the panel's own foreground colour:
    // GTK-based hosts override each shape's fill, Plasma's replaces the ColorScheme-Text colour.
    // Each run of equal alpha in a row is one rectangle whose opacity carries the edge smoothing.
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(image.width) +
                      "\" height=\"" + std::to_string(image.height) + "\" viewBox=\"0 0 " + std::to_string(image.width) +
                      " " + std::to_string(image.height) +
                      "\"><style id=\"current-color-scheme\">.ColorScheme-Text{color:#2e3436;}</style>";
    auto alphaAt = [&](int x, int y) { return image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3]; };
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width;) {
            int alpha = alphaAt(x, y);
            int end = x + 1;
            while (end < image.width && alphaAt(end, y) == alpha) ++end;
            if (alpha > 0) {
                char rect[160];
                std::snprintf(rect, sizeof rect,
                              "<rect class=\"ColorScheme-Text\" fill=\"currentColor\" x=\"%d\" y=\"%d\" width=\"%d\" "
                              "height=\"1\" fill-opacity=\"%.3f\"/>",
                              x, y, end - x, alpha / 255.0);
                svg += rect;
            }
            x = end;
        }
    }
    return svg + "</svg>";
}

Result<std::unique_ptr<TrayIndicator>> TrayIndicator::create(const TrayItemConfig& config, MenuTargets targets) {
    if (config.icon.rgba.size() != static_cast<std::size_t>(config.icon.width) * config.icon.height * 4) {
        return trayFailure("The tray icon's pixels do not match its size.");
    }
    std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "quorvi-vpn";
    if (auto created = createFolders(folder, 0700); !created) {
        return trayFailure("The tray icon folder could not be created: " + created.failure().description);
    }
    std::string iconName = std::string(kIconName) + (config.templateIcon ? kSymbolicIconSuffix : "");
    if (config.templateIcon) {
        if (auto written = writeIcon(folder / (iconName + ".svg"), symbolic_svg(config.icon)); !written) {
            return written.failure();
        }
    } else {
        auto png = encodePng(config.icon);
        if (!png) return png.failure();
        if (auto written = writeIcon(folder / (iconName + ".png"), png.value()); !written) return written.failure();
    }

    std::unique_ptr<TrayIndicator> tray(new TrayIndicator());
    tray->id_ = config.id;
    tray->targets_ = std::move(targets);
    addIconSearchPath(folder);
    tray->indicator_ = app_indicator_new(config.id.c_str(), iconName.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(tray->indicator_, folder.c_str());
    tray->set_tooltip(config.tooltip);
    tray->set_menu(config.menu);
    TrayIndicator* self = tray.get();
    tray->hosts_.on_change([self] { self->apply_status(); });
    tray->apply_status();
    return tray;
}

TrayIndicator::~TrayIndicator() {
    if (indicator_) g_object_unref(indicator_);
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

bool TrayIndicator::tray_present() const { return hosts_.host_present() || xembed_tray_present(); }

void TrayIndicator::apply_status() {
    const bool active = wanted_visible_ && tray_present();
    app_indicator_set_status(indicator_, active ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

Result<void> TrayIndicator::set_visible(bool visible) {
    // Without a tray the item would be "visible" nowhere; callers must know.
    if (visible && !tray_present()) return trayFailure(kNoTrayHost);
    wanted_visible_ = visible;
    apply_status();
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

}  // namespace quorvi::webview
