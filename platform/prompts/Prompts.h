// The few places where the platform layer itself talks to the user or reads the application's
// bundle: the first-use privacy consent, the quit confirmation, the profile open panel, the
// diagnostics save panel, the open-source notices and the application icon.
//
// Main thread only. Alerts are modal to the whole application and hold their request until the
// user answers; while a panel is open, other requests keep being answered.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/connection/VPNController.h"
#include "system/Alerts.h"
#include "system/Application.h"
#include "system/BundleResources.h"
#include "system/MainQueue.h"
#include "system/Panels.h"
#include "system/Result.h"
#include "system/UserDefaults.h"
#include "system/Workspace.h"
#include "system/async/Task.h"

namespace quorvi {

inline constexpr const char* kPrivacyAcceptedKey = "privacyAccepted";
inline constexpr const char* kDiagnosticsFileName = "Quorvi-VPN-diagnostics.json";
// Where another maker's OpenVPN client keeps its profiles, under the user's home folder.
inline constexpr const char* kOpenVPNConnectProfiles = "Library/Application Support/OpenVPN Connect/profiles";

class Prompts {
public:
    Prompts(MainQueue& queue, Alerts& alerts, Panels& panels, UserDefaults& defaults, const BundleResources& resources,
            Workspace& workspace, Application& application);

    // Succeeds when consent is on record or has just been given; "Connection cancelled." when
    // the user declines, and the next connect asks again.
    Task<Result<void>> ensurePrivacyConsent();
    // True when the user chose to disconnect and quit.
    Task<bool> confirmDisconnectAndQuit();
    // The profile file the user chose, or none. For the source "openvpn" the panel starts in the
    // other client's profile folder when that exists.
    Task<std::optional<std::filesystem::path>> runProfileOpenPanel(std::optional<std::string> source);
    // True after writing the activity log where the user chose, false when the user cancelled.
    Task<Result<bool>> runDiagnosticsSavePanel(const VPNController& vpn);
    // Hands the notices to their default application; "License notices are unavailable." when
    // the application carries none.
    Result<void> openLicenseNotices();
    // Replaces the application icon with the bundled one; a missing or unreadable icon changes
    // nothing.
    void installApplicationIcon();

private:
    MainQueue& queue_;
    Alerts& alerts_;
    Panels& panels_;
    UserDefaults& defaults_;
    const BundleResources& resources_;
    Workspace& workspace_;
    Application& application_;
};

}  // namespace quorvi
