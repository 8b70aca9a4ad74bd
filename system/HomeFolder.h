// The current user's folders outside the application's own data: the home folder, and the XDG
// configuration folder beneath which user defaults and login items live.
#pragma once

#include <filesystem>

namespace quorvi {

// The home folder that the user database records for the current user's name, or the process's
// own home folder ($HOME) when that yields none.
std::filesystem::path userHomeFolder();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path userConfigurationFolder();

}  // namespace quorvi
