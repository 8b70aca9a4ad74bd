// The application's secrets in the keychain: profile texts ("profile-" + id) and saved
// credentials ("credentials-" + id), all under the service "com.quorvi.vpn". Nothing is cached:
// every call goes straight to the keychain.
#pragma once

#include <string>
#include <string_view>

#include "system/Keychain.h"
#include "system/Result.h"

namespace quorvi {

inline constexpr const char* kKeychainService = "com.quorvi.vpn";

class Vault {
public:
    explicit Vault(Keychain& keychain) : keychain_(keychain) {}

    static std::string profileAccount(std::string_view profileId);
    static std::string credentialsAccount(std::string_view profileId);

    Result<void> save(std::string_view account, std::string_view data);
    Result<std::string> read(std::string_view account);
    Result<void> remove(std::string_view account);

private:
    Keychain& keychain_;
};

}  // namespace quorvi
