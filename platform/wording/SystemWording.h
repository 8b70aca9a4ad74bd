// The texts the platform layer shows that name the operating system or one of its services
// (alerts, panel messages, connection progress, keychain failures). Each platform has one table;
// the build picks the table of the system it runs on, so a Linux user never reads of a Mac, of
// Keychain or of System Settings. Constant data: any thread may read it.
#pragma once

#include "system/Keychain.h"

namespace quorvi {

struct SystemWording {
    // The first-use privacy consent.
    const char* privacyConsentText;
    // The message of the open panel that picks a profile.
    const char* openPanelMessage;
    // Connection progress while the VPN configuration is saved with the system.
    const char* authorizingConfigurationText;
    // System-extension activation.
    const char* restartForExtensionText;
    const char* extensionApprovalText;
    // Leads of the keychain failures; the vault adds the reason and the keychain's status.
    const char* keychainSaveFailed;
    const char* keychainReadFailed;
    const char* keychainRemoveFailed;
    // What a keychain status means for the user and what to do about it; null where the
    // platform's own wording carries only the status.
    const char* (*keychainReason)(KeychainStatus status);
};

// The table of the platform this build runs on.
const SystemWording& systemWording();

}  // namespace quorvi
