// Login items on Linux: an XDG autostart entry, "com.quorvi.vpn.desktop" in the autostart folder
// of the user's configuration folder, that starts this executable. Registering writes it
// atomically; unregistering removes it (an entry that is already gone is no error).
#pragma once

#include <filesystem>
#include <string>

#include "system/LoginItems.h"
#include "system/MainQueue.h"

namespace quorvi {

class XdgAutostartLoginItems final : public LoginItems {
public:
    XdgAutostartLoginItems(MainQueue& queue, std::filesystem::path autostartFolder, std::filesystem::path executable);

    // The autostart folder of userConfigurationFolder(), and the running executable.
    static std::filesystem::path standardFolder();
    static std::filesystem::path runningExecutable();

    std::filesystem::path entryFile() const { return folder_ / "com.quorvi.vpn.desktop"; }
    // The entry's text; the executable is quoted so that no character of its path is taken
    // for a field code or an argument separator.
    std::string entryText() const;

    Result<void> registerMainApp() override;
    void unregisterMainApp(std::function<void(Result<void>)> onDone) override;

private:
    MainQueue& queue_;
    std::filesystem::path folder_;
    std::filesystem::path executable_;
};

}  // namespace quorvi
