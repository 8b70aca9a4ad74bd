/*
 * Finds the user's home and configuration folders. For the home folder it prefers the user
 * database over the environment; for configuration it prefers the XDG variables.
 */
#include "system/HomeFolder.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

namespace quorvi {
namespace {

std::optional<std::string> homeOfUserNamed(const std::string& name) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A failed look-up, an unknown name and an empty home directory all count as none.
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

}  // namespace

std::filesystem::path userHomeFolder() {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The uid's entry supplies only the name, and the home comes from a second look-up by that
    // name. If either look-up fails, GLib's answer is used.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        if (auto home = homeOfUserNamed(found->pw_name)) return *home;
    }
    // GLib's answer is $HOME, or its own look-up when that is unset.
    return g_get_home_dir();
}

std::filesystem::path userConfigurationFolder() {
    // The XDG rules ignore a relative path in this variable.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') return config;
    // Here $HOME is taken first, before the user database that userHomeFolder prefers.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home) / ".config";
    }
    return userHomeFolder() / ".config";
}

}  // namespace quorvi
