/*
 * Reads start options in a fixed order. First the shape: an object, a "config" string, optional
 * "credentials" and optional "reconnect". Only then does the validator's policy check run. A badly
 * shaped request is therefore reported as malformedRequest even when its profile would fail too. A
 * policy refusal becomes invalidProfile and carries the validator's own description.
 */
#include "tunnel/StartOptions.h"

#include <array>

#include "system/TunnelHostProtocol.h"

namespace quorvi::tunnel {
namespace {

using tunnelhost::HostError;
using tunnelhost::hostFailure;

constexpr const char* kNotAnObject = "The start options are not an object.";
constexpr const char* kNoProfile = "The start options carry no profile text.";
constexpr const char* kCredentialsNotTexts = "The credentials must be an object of texts.";
constexpr const char* kReconnectNotBoolean = "The reconnect option must be true or false.";

// A request's profile limit must equal the validator's, so any profile text an import keeps fits
// in a start request.
static_assert(tunnelhost::kMaxProfileTextBytes == ProfileValidator::kMaximumTextBytes,
              "a request must have room for every profile text that the import keeps");

constexpr std::array<const char*, 4> kCredentialKeys = {"username", "password", "response", "privateKeyPassword"};

}  // namespace

Result<StartOptions> readStartOptions(const nlohmann::json& options) {
    if (!options.is_object()) return hostFailure(HostError::malformedRequest, kNotAnObject);
    StartOptions read;

    const auto config = options.find("config");
    if (config == options.end() || !config->is_string()) return hostFailure(HostError::malformedRequest, kNoProfile);

    const auto credentials = options.find("credentials");
    // A null "credentials" counts as absent.
    if (credentials != options.end() && !credentials->is_null()) {
        if (!credentials->is_object()) return hostFailure(HostError::malformedRequest, kCredentialsNotTexts);
        // Only these four keys are copied; other keys are ignored and null values are skipped. For
        // example, {"username":"a","token":"x","password":null} reads as {"username":"a"}.
        for (const char* key : kCredentialKeys) {
            const auto value = credentials->find(key);
            if (value == credentials->end() || value->is_null()) continue;
            if (!value->is_string()) return hostFailure(HostError::malformedRequest, kCredentialsNotTexts);
            read.credentials[key] = *value;
        }
    }

    // Without "reconnect" the default, true, stays.
    const auto reconnect = options.find("reconnect");
    if (reconnect != options.end()) {
        if (!reconnect->is_boolean()) return hostFailure(HostError::malformedRequest, kReconnectNotBoolean);
        read.reconnect = reconnect->get<bool>();
    }

    // Runs only after every shape check has passed.
    auto checked = ProfileValidator::checkKeptText(config->get_ref<const std::string&>());
    if (!checked) return hostFailure(HostError::invalidProfile, checked.failure().description);
    read.profile = std::move(*checked);
    return read;
}

}  // namespace quorvi::tunnel
