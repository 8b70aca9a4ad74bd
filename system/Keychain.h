// The keychain service: generic-password items found by service and account. Every call answers
// with the keychain's 32-bit status code (0 for success), as the platform layer expects them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvi {

using KeychainStatus = std::int32_t;

inline constexpr KeychainStatus kKeychainSuccess = 0;
inline constexpr KeychainStatus kKeychainItemNotFound = -25300;
inline constexpr KeychainStatus kKeychainDuplicateItem = -25299;
inline constexpr KeychainStatus kKeychainNotAvailable = -25291;
inline constexpr KeychainStatus kKeychainInteractionNotAllowed = -25308;
inline constexpr KeychainStatus kKeychainNoDefaultKeychain = -25307;
inline constexpr KeychainStatus kKeychainAuthFailed = -25293;
inline constexpr KeychainStatus kKeychainUserCanceled = -128;
inline constexpr KeychainStatus kKeychainParam = -50;
inline constexpr KeychainStatus kKeychainInternalComponent = -2070;

struct KeychainQuery {
    std::string service;
    std::string account;
};

class Keychain {
public:
    virtual ~Keychain() = default;

    // Replaces the data of the matching item; kKeychainItemNotFound when there is none.
    virtual KeychainStatus update(const KeychainQuery& query, const std::string& data) = 0;
    // Creates the item.
    virtual KeychainStatus add(const KeychainQuery& query, const std::string& data) = 0;
    // Copies the data of the matching item into `data` (left empty when there is no data).
    virtual KeychainStatus copyMatching(const KeychainQuery& query, std::optional<std::string>& data) = 0;
    // Deletes the matching items; kKeychainItemNotFound when there is none.
    virtual KeychainStatus remove(const KeychainQuery& query) = 0;
};

}  // namespace quorvi
