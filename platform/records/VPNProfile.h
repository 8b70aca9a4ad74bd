// One imported OpenVPN profile as the profile library keeps it. The profile text itself is not
// here: it lives in the keychain under the profile's id.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quorvi {

struct VPNProfile {
    std::string id;           // upper-case UUID, 8-4-4-4-12
    std::string name;         // 1 to 80 user-perceived characters once stored
    std::string host;
    std::string port;         // text, not a number: "1194"
    std::string protocol;
    bool requiresCredentials = false;
    bool requiresKeyPassword = false;
    std::string challenge;    // empty when the profile has no static challenge
    std::string scope;
    std::string fingerprint;  // lower-case hex SHA-256 of the stored profile text
    double createdAt = 0;     // epoch milliseconds

    bool operator==(const VPNProfile&) const = default;
};

// Writes exactly the eleven keys.
void to_json(nlohmann::json& json, const VPNProfile& profile);
// Strict: every key must be there with its JSON type; other keys are dropped. Throws the JSON
// reader's own exceptions, which decodeJSON turns into failures.
void from_json(const nlohmann::json& json, VPNProfile& profile);

}  // namespace quorvi
