/*
 * Locates resource files and the application's data folder on disk.
 */
#include "system/InstalledBundleResources.h"

#include <system_error>

namespace quorvi {

std::optional<std::filesystem::path> InstalledBundleResources::urlForResource(const std::string& name,
                                                                               const std::string& extension) const {
    const std::filesystem::path file = folder_ / (name + "." + extension);
    std::error_code error;
    // A missing file, a folder of that name or an error while checking all give none. The error
    // code keeps is_regular_file from throwing.
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::filesystem::path applicationDataFolder() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // For an executable in /usr/bin, this is the folder under /usr/share.
        const auto installed = executable.parent_path().parent_path() / "share" / "quorvi-vpn";
        if (std::filesystem::is_directory(installed, error)) return installed;
    }
    return std::filesystem::path(QV_BUILD_DATA_DIR);
}

}  // namespace quorvi
