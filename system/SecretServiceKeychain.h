// The keychain on Linux: the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC...)
// reached through libsecret's synchronous calls. Each item carries our own schema with exactly
// two attributes, "service" and "account", and answers like a macOS generic-password item:
//
//   update        replaces the data of every matching item; -25300 when there is none
//   add           creates the item in the default collection; -25299 when one already exists
//   copyMatching  copies the data of the first matching item; -25300 when there is none
//   remove        deletes every matching item; -25300 when there is none
//
// Data is stored as a binary secret ("application/octet-stream") and comes back byte for byte.
// Items are labelled "Quorvi VPN " + account, so a keyring browser shows which profile an item
// belongs to without showing anything secret.
//
// Every other failure becomes the macOS status that means the same:
//
//   -25291  errSecNotAvailable           no session bus, the bus cannot be reached, no Secret
//                                        Service on it, or the service vanished or timed out
//   -25308  errSecInteractionNotAllowed  the item or collection is locked and stays locked: the
//                                        service refused to unlock it or its unlock prompt was
//                                        dismissed (a headless session cannot show one)
//   -25307  errSecNoDefaultKeychain      there is no default collection to add to: its creation
//                                        was refused or its prompt dismissed (a fresh home)
//   -25293  errSecAuthFailed             the bus or the service denied us access
//   -128    errSecUserCanceled           the operation was cancelled
//   -50     errSecParam                  the service or account is not valid UTF-8 or holds a
//                                        NUL byte (D-Bus cannot carry it)
//   -2070   errSecInternalComponent      any other error of the service or of libsecret
//
// A locked collection is unlocked through the service, which may show its own unlock prompt and
// waits for the user; a session without a display dismisses that prompt at once, so nothing
// waits on a prompt nobody can see. Calls block the calling (main) thread until the service
// answers, as the keychain's own calls do.
#pragma once

#include "system/Keychain.h"

namespace quorvi {

class SecretServiceKeychain : public Keychain {
public:
    KeychainStatus update(const KeychainQuery& query, const std::string& data) override;
    KeychainStatus add(const KeychainQuery& query, const std::string& data) override;
    KeychainStatus copyMatching(const KeychainQuery& query, std::optional<std::string>& data) override;
    KeychainStatus remove(const KeychainQuery& query) override;
};

}  // namespace quorvi
