/*
 * Builds the Linux implementation of every platform service in one heap-held block and hands out
 * the PlatformServices built from them. Parts owns each implementation as a member, and later
 * members are given earlier ones, so declaration order is the construction order they rely on.
 * create resolves the settings folder first and builds nothing when the application support folder
 * cannot be found.
 */
#include "platform/entry/LinuxPlatformServices.h"

#include "system/ApplicationSupport.h"
#include "system/GLibMainQueue.h"
#include "system/GioWorkspace.h"
#include "system/GtkAlerts.h"
#include "system/GtkApplicationServices.h"
#include "system/GtkPanels.h"
#include "system/InfoFileBundleInformation.h"
#include "system/InstalledBundleResources.h"
#include "system/JSONFileUserDefaults.h"
#include "system/LinuxSystemExtensions.h"
#include "system/LinuxTunnelService.h"
#include "system/LinuxUpdateFramework.h"
#include "system/SecretServiceKeychain.h"
#include "system/SocketPacketTunnelHost.h"
#include "system/XdgAutostartLoginItems.h"

namespace quorvi {

struct LinuxPlatformServices::Parts {
    // Members are built in declaration order, not the order of this list: queue and tunnelHost
    // exist before tunnels, defaults before updates, and keychain, alerts, panels, workspace and
    // application are default-built before services.
    explicit Parts(const std::filesystem::path& settingsFolder)
        : tunnelHost(SocketPacketTunnelHost::configuredSocketPath()),
          tunnels(queue, settingsFolder, tunnelHost),
          extensions(queue),
          bundle(applicationDataFolder() / "Info.json"),
          resources(applicationDataFolder()),
          defaults(JSONFileUserDefaults::standardFile()),
          loginItems(queue, XdgAutostartLoginItems::standardFolder(), XdgAutostartLoginItems::runningExecutable()),
          updates(defaults),
          services{queue, keychain, tunnels, extensions, bundle, resources, defaults,
                   alerts, panels, workspace, application, loginItems, updates} {}

    GLibMainQueue queue;
    SecretServiceKeychain keychain;
    SocketPacketTunnelHost tunnelHost;
    LinuxTunnelService tunnels;
    LinuxSystemExtensions extensions;
    InfoFileBundleInformation bundle;
    InstalledBundleResources resources;
    JSONFileUserDefaults defaults;
    GtkAlerts alerts;
    GtkPanels panels;
    GioWorkspace workspace;
    GtkApplicationServices application;
    XdgAutostartLoginItems loginItems;
    LinuxUpdateFramework updates;
    // Declared last so each member it is given already exists; members are destroyed in reverse
    // order, so it goes first.
    PlatformServices services;
};

LinuxPlatformServices::LinuxPlatformServices(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
LinuxPlatformServices::~LinuxPlatformServices() = default;

Result<std::unique_ptr<LinuxPlatformServices>> LinuxPlatformServices::create() {
    auto support = applicationSupportFolder();
    if (!support) return support.failure();
    return std::unique_ptr<LinuxPlatformServices>(
        new LinuxPlatformServices(std::make_unique<Parts>(*support / "Quorvi VPN")));
}

const PlatformServices& LinuxPlatformServices::services() const {
    // The reference stays valid as long as this object, which owns Parts.
    return parts_->services;
}

}  // namespace quorvi
