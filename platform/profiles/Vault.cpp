#include "platform/profiles/Vault.h"

#include <optional>

#include "platform/records/AppFailure.h"
#include "platform/wording/SystemWording.h"

namespace quorvi {
namespace {

constexpr const char* kProfilePrefix = "profile-";
constexpr const char* kCredentialsPrefix = "credentials-";

// The same wording serves every account: a failing credentials item speaks of a profile too.
// The status never stands alone: where the platform's table has words for it, they come first.
Failure keychainFailure(const char* lead, KeychainStatus status) {
    const std::string code = "(" + std::to_string(status) + ")";
    const char* reason = systemWording().keychainReason(status);
    if (reason == nullptr) return AppFailure(std::string(lead) + " " + code + ".");
    return AppFailure(std::string(lead) + ". " + reason + " " + code);
}

KeychainQuery queryFor(std::string_view account) {
    return KeychainQuery{kKeychainService, std::string(account)};
}

}  // namespace

std::string Vault::profileAccount(std::string_view profileId) {
    return kProfilePrefix + std::string(profileId);
}

std::string Vault::credentialsAccount(std::string_view profileId) {
    return kCredentialsPrefix + std::string(profileId);
}

Result<void> Vault::save(std::string_view account, std::string_view data) {
    const KeychainQuery query = queryFor(account);
    const std::string bytes(data);
    // Overwrite in place when the item exists; create it only when there is none.
    KeychainStatus status = keychain_.update(query, bytes);
    if (status == kKeychainItemNotFound) status = keychain_.add(query, bytes);
    if (status != kKeychainSuccess) return keychainFailure(systemWording().keychainSaveFailed, status);
    return {};
}

Result<std::string> Vault::read(std::string_view account) {
    std::optional<std::string> data;
    const KeychainStatus status = keychain_.copyMatching(queryFor(account), data);
    // Success without data is still a failure, reported with the status 0 the keychain gave.
    if (status != kKeychainSuccess || !data) return keychainFailure(systemWording().keychainReadFailed, status);
    return std::move(*data);
}

Result<void> Vault::remove(std::string_view account) {
    const KeychainStatus status = keychain_.remove(queryFor(account));
    // Nothing to remove is what the caller wanted.
    if (status != kKeychainSuccess && status != kKeychainItemNotFound) {
        return keychainFailure(systemWording().keychainRemoveFailed, status);
    }
    return {};
}

}  // namespace quorvi
