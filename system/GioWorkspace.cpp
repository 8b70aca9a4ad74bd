#include "system/GioWorkspace.h"

#include <gio/gio.h>

#include "system/HomeFolder.h"

namespace quorvi {

void GioWorkspace::openFile(const std::filesystem::path& file) {
    GFile* location = g_file_new_for_path(file.c_str());
    gchar* uri = g_file_get_uri(location);
    // Callers do not learn whether the application opened the file, so the error is dropped.
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    g_free(uri);
    g_object_unref(location);
}

std::filesystem::path GioWorkspace::homeFolder() const {
    return userHomeFolder();
}

}  // namespace quorvi
