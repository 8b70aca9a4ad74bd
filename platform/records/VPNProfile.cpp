/*
 * Converts a profile record to and from a flat JSON object with one key per field, matched by name
 * in both directions.
 */
#include "platform/records/VPNProfile.h"

#include <nlohmann/json.hpp>

namespace quorvi {

void to_json(nlohmann::json& json, const VPNProfile& profile) {
    // The keys are listed in this order, but nlohmann's default object sorts them, so the written
    // text has them alphabetically.
    json = {
        {"id", profile.id},
        {"name", profile.name},
        {"host", profile.host},
        {"port", profile.port},
        {"protocol", profile.protocol},
        {"requiresCredentials", profile.requiresCredentials},
        {"requiresKeyPassword", profile.requiresKeyPassword},
        {"challenge", profile.challenge},
        {"scope", profile.scope},
        {"fingerprint", profile.fingerprint},
        {"createdAt", profile.createdAt},
    };
}

void from_json(const nlohmann::json& json, VPNProfile& profile) {
    // Each at() throws for a missing key and get_to throws for a wrong type; fields read before a
    // throw stay changed in the target.
    json.at("id").get_to(profile.id);
    json.at("name").get_to(profile.name);
    json.at("host").get_to(profile.host);
    // The port must be a JSON string; a number such as 1194 fails.
    json.at("port").get_to(profile.port);
    json.at("protocol").get_to(profile.protocol);
    json.at("requiresCredentials").get_to(profile.requiresCredentials);
    json.at("requiresKeyPassword").get_to(profile.requiresKeyPassword);
    json.at("challenge").get_to(profile.challenge);
    json.at("scope").get_to(profile.scope);
    json.at("fingerprint").get_to(profile.fingerprint);
    // Any JSON number is accepted here, integer or fractional.
    json.at("createdAt").get_to(profile.createdAt);
}

}  // namespace quorvi
