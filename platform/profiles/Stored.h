// The content of the settings file "profiles.json": the profile records and the preferences.
// No version field; keys other than these two are dropped at the next write.
#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/records/Preferences.h"
#include "platform/records/VPNProfile.h"

namespace quorvi {

struct Stored {
    std::vector<VPNProfile> profiles;
    Preferences preferences;
};

void to_json(nlohmann::json& json, const Stored& stored);
// Both keys are required, and every record in them is read strictly.
void from_json(const nlohmann::json& json, Stored& stored);

}  // namespace quorvi
