/*
 * Converts preferences to and from JSON: the four settings are required keys, the animation
 * setting is optional.
 */
#include "platform/records/Preferences.h"

#include <nlohmann/json.hpp>

namespace quorvi {

void to_json(nlohmann::json& json, const Preferences& preferences) {
    json = {
        {"appearance", preferences.appearance},
        {"launchAtLogin", preferences.launchAtLogin},
        {"reconnect", preferences.reconnect},
        {"showMenuBar", preferences.showMenuBar},
    };
    if (preferences.connectionAnimation) json["connectionAnimation"] = *preferences.connectionAnimation;
}

void from_json(const nlohmann::json& json, Preferences& preferences) {
    json.at("appearance").get_to(preferences.appearance);
    json.at("launchAtLogin").get_to(preferences.launchAtLogin);
    json.at("reconnect").get_to(preferences.reconnect);
    json.at("showMenuBar").get_to(preferences.showMenuBar);
    const auto animation = json.find("connectionAnimation");
    // A present value that is neither null nor a string makes get throw the reader's type error.
    if (animation == json.end() || animation->is_null()) {
        // Clears any value the target already held, so reading always reflects the JSON alone.
        preferences.connectionAnimation.reset();
    } else {
        preferences.connectionAnimation = animation->get<std::string>();
    }
}

}  // namespace quorvi
