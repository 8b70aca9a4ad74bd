// The system doubles installed as the process's platform services, for the programs that go
// through platform_request itself (the fuzz target and the benchmark); the settings folder is a
// new temporary folder.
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

    void install() {
        installPlatformServices(PlatformServices{queue, keychain, tunnels, extensions, bundle, resources, defaults,
                                                 alerts, panels, workspace, application, loginItems, updates});
    }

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
