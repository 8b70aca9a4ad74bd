// Reading a start request's options {"config", "credentials", "reconnect"}. The host runs as
// root and trusts no caller, so the profile goes through the same validator as an import: no
// file, script or device a profile names is ever opened by the host. Only the validator's cheap
// policy checks run here; its evaluation is the host's to run off its loop.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/profiles/ProfileValidator.h"
#include "system/Result.h"

namespace quorvi::tunnel {

struct StartOptions {
    CheckedProfile profile;  // policy-checked, not evaluated yet
    // Only the texts "username", "password", "response" and "privateKeyPassword", each optional.
    nlohmann::json credentials = nlohmann::json::object();
    bool reconnect = true;
};

// Failures are the host's own (tunnelhost::HostError): malformed options or a profile that the
// policy refuses.
Result<StartOptions> readStartOptions(const nlohmann::json& options);

}  // namespace quorvi::tunnel
