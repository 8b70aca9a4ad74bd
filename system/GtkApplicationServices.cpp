#include "system/GtkApplicationServices.h"

#include <gtk/gtk.h>

namespace quorvi {

bool GtkApplicationServices::setIconImage(const std::filesystem::path& file) {
    GError* error = nullptr;
    if (!gtk_window_set_default_icon_from_file(file.c_str(), &error)) {
        g_error_free(error);
        return false;
    }
    return true;
}

void GtkApplicationServices::activateIgnoringOtherApps() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        // A hidden window stays hidden: activation brings the application forward, it does not
        // reopen what the user closed.
        if (gtk_widget_get_visible(GTK_WIDGET(window))) gtk_window_present(window);
    }
    g_list_free(windows);
}

}  // namespace quorvi
