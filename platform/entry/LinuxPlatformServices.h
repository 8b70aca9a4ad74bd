// The services of the Linux application: GTK dialogs and panels, GIO, the Secret Service
// keychain, the tunnel service, XDG autostart and user defaults in the configuration folder,
// all on the GLib main loop that GTK runs. No packet-tunnel host is installed yet, so a connect
// is refused by the tunnel service with its own message.
#pragma once

#include <memory>

#include "platform/bridge/PlatformServices.h"
#include "system/Result.h"

namespace quorvi {

class LinuxPlatformServices {
public:
    // Fails when the settings folder cannot be found or made.
    static Result<std::unique_ptr<LinuxPlatformServices>> create();
    ~LinuxPlatformServices();

    const PlatformServices& services() const;

private:
    struct Parts;
    explicit LinuxPlatformServices(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace quorvi
