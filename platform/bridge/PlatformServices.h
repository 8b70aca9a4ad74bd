// The system services the platform layer runs over: the Linux implementations in the
// application, doubles in tests and in the qv-platform harness. They outlive the platform layer.
#pragma once

#include "system/Alerts.h"
#include "system/Application.h"
#include "system/BundleInformation.h"
#include "system/BundleResources.h"
#include "system/Keychain.h"
#include "system/LoginItems.h"
#include "system/MainQueue.h"
#include "system/Panels.h"
#include "system/SystemExtensions.h"
#include "system/TunnelService.h"
#include "system/UpdateFramework.h"
#include "system/UserDefaults.h"
#include "system/Workspace.h"

namespace quorvi {

struct PlatformServices {
    MainQueue& queue;
    Keychain& keychain;
    TunnelService& tunnels;
    SystemExtensions& extensions;
    const BundleInformation& bundle;
    const BundleResources& resources;
    UserDefaults& defaults;
    Alerts& alerts;
    Panels& panels;
    Workspace& workspace;
    Application& application;
    LoginItems& loginItems;
    UpdateFramework& updates;
};

}  // namespace quorvi
