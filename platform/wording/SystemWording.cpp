/*
 * Gives the platform layer one table of user-facing texts per operating system, chosen at compile
 * time by systemWording. Each table fills the SystemWording fields in their declared order, and
 * aggregate initialisation ties every string to its field by position alone. Keychain failures are
 * split between a fixed lead per operation and a reason from the table's function. On Linux that
 * reason is chosen by keyringReason from the status; on macOS noReason returns null.
 */
#include "platform/wording/SystemWording.h"

namespace quorvi {
namespace {

// Returns null for every status, so the macOS table supplies no reason words and the message
// carries only the status.
const char* noReason(KeychainStatus) { return nullptr; }

// The status stays in the message (in parentheses) for the logs and for support; the words
// before it say what happened and what the user can do.
const char* keyringReason(KeychainStatus status) {
    switch (status) {
    case kKeychainNotAvailable:
        return "No keyring service is running. Start your desktop's keyring (for example GNOME Keyring), "
               "then try again.";
    // Both statuses share the locked-keyring text; the vault tests expect it for -25308 and -128
    // alike.
    case kKeychainInteractionNotAllowed:
    case kKeychainUserCanceled:
        return "The keyring is locked and its unlock was cancelled. Try again and unlock the keyring when "
               "asked.";
    case kKeychainNoDefaultKeychain:
        return "There is no keyring to keep it in: creating one was cancelled. Try again and choose a password "
               "for the new keyring when asked.";
    case kKeychainAuthFailed:
        return "The keyring refused access to Quorvi VPN. Allow Quorvi VPN in your keyring's settings, then "
               "try again.";
    case kKeychainItemNotFound:
        return "The keyring has no entry for it. Remove the profile and import it again.";
    // A read can report success and still return no data; that case gets its own reason instead of
    // falling to the default.
    case kKeychainSuccess:
        return "The keyring returned no data for it. Remove the profile and import it again.";
    case kKeychainParam:
        return "The keyring cannot hold an entry of that name.";
    // Any status not listed here, for example -2070 in the vault tests, gets this general reason.
    default:
        return "The keyring reported an error. Check that it runs and is unlocked, then try again.";
    }
}

// Only one of the two tables is referenced in a given build because of the #ifdef below, so the
// attribute keeps the other one from causing an unused-variable warning.
[[maybe_unused]] constexpr SystemWording kMacOSWording{
    "Quorvi VPN stores profiles on this Mac and optional credentials in Keychain. It collects no analytics and "
    "sends VPN traffic only to your chosen VPN server. The server operator handles that traffic. Continue to "
    "macOS VPN authorization?",
    "Choose an OpenVPN profile. It will be stored securely on this Mac.",
    "Authorizing the VPN configuration with macOS\u2026",
    "Restart this Mac to finish activating the VPN extension.",
    "Waiting for macOS approval. Enable Quorvi VPN in System Settings \u2192 General \u2192 Login Items & "
    "Extensions \u2192 Network Extensions. You can cancel this connection below.",
    "Could not securely save this profile to Keychain",
    "The saved profile could not be read from Keychain",
    "Could not remove the Keychain entry",
    noReason,
};

[[maybe_unused]] constexpr SystemWording kLinuxWording{
    "Quorvi VPN stores profiles on this computer and optional credentials in the keyring. It collects no "
    "analytics and sends VPN traffic only to your chosen VPN server. The server operator handles that traffic. "
    "Continue and connect?",
    "Choose an OpenVPN profile. It will be stored securely on this computer.",
    "Saving the VPN configuration on this computer\u2026",
    "Restart this computer to finish activating the VPN extension.",
    "Waiting for approval of the VPN extension on this computer. You can cancel this connection below.",
    "Could not securely save this profile to the keyring",
    "The saved profile could not be read from the keyring",
    "Could not remove the keyring entry",
    keyringReason,
};

}  // namespace

const SystemWording& systemWording() {
#ifdef __APPLE__
    return kMacOSWording;
#else
    return kLinuxWording;
#endif
}

}  // namespace quorvi
