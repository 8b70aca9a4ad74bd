// Reading a start request's options {"config", "credentials", "reconnect"}. The host runs as
// root and trusts no caller, so the profile goes through the same validator as an import: no
// file, script or device a profile names is ever opened by the host.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "system/Result.h"

namespace quorvi::tunnel {

struct StartOptions {
    std::string profileText;  // the validated text
    // Only the texts "username", "password", "response" and "privateKeyPassword", each optional.
    nlohmann::json credentials = nlohmann::json::object();
    bool reconnect = true;
};

// Failures are the host's own (tunnelhost::HostError): malformed options or an invalid profile.
Result<StartOptions> readStartOptions(const nlohmann::json& options);

}  // namespace quorvi::tunnel
