// Every system double the platform layer needs, over a new temporary settings folder. The bridge
// tests run their own entry over them; the programs that go through platform_request itself (the
// entry test, the fuzz target and the benchmark) install them as the process's services.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/entry/ProcessEntry.h"
#include "system/AlertsDouble.h"
#include "system/ApplicationDouble.h"
#include "system/BundleInformationDouble.h"
#include "system/BundleResourcesDouble.h"
#include "system/KeychainDouble.h"
#include "system/LoginItemsDouble.h"
#include "system/PanelsDouble.h"
#include "system/PlainMainQueue.h"
#include "system/SystemExtensionsDouble.h"
#include "system/TunnelServiceDouble.h"
#include "system/UpdateFrameworkDouble.h"
#include "system/UserDefaultsDouble.h"
#include "system/WorkspaceDouble.h"

namespace quorvi {

struct ProcessDoubles {
    ProcessDoubles() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvi-process-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
        workspace.home = folder / "home";
    }
    ~ProcessDoubles() { std::filesystem::remove_all(folder); }

    PlatformServices services() { return services(tunnels); }
    // The same over another tunnel service, such as the Linux one over the settings folder.
    PlatformServices services(TunnelService& tunnelService) {
        return PlatformServices{queue,  keychain, tunnelService, extensions, bundle,      resources,  defaults,
                                alerts, panels,   workspace,     application, loginItems, updates};
    }
    void install() { installPlatformServices(services()); }

    std::filesystem::path folder;
    PlainMainQueue queue;
    KeychainDouble keychain;
    TunnelServiceDouble tunnels{queue};
    SystemExtensionsDouble extensions{queue};
    BundleInformationDouble bundle;
    BundleResourcesDouble resources;
    UserDefaultsDouble defaults;
    AlertsDouble alerts{queue};
    PanelsDouble panels{queue};
    WorkspaceDouble workspace;
    ApplicationDouble application;
    LoginItemsDouble loginItems{queue};
    UpdateFrameworkDouble updates;
};

}  // namespace quorvi
