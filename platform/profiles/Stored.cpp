/*
 * Converts the settings file's content to and from a JSON object with exactly two keys, each read
 * strictly through at().
 */
#include "platform/profiles/Stored.h"

#include <nlohmann/json.hpp>

namespace quorvi {

void to_json(nlohmann::json& json, const Stored& stored) {
    json = {{"profiles", stored.profiles}, {"preferences", stored.preferences}};
}

void from_json(const nlohmann::json& json, Stored& stored) {
    json.at("profiles").get_to(stored.profiles);
    json.at("preferences").get_to(stored.preferences);
}

}  // namespace quorvi
