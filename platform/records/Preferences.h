// The user's settings, kept in the settings file next to the profiles. Values are not checked
// here: which ones a command accepts is the dispatcher's business.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quorvi {

struct Preferences {
    std::string appearance = "light";  // "system", "light" or "dark"
    bool launchAtLogin = false;
    bool reconnect = true;
    bool showMenuBar = true;           // no command changes it; kept as read
    std::optional<std::string> connectionAnimation;  // "system", "on" or "off"; absent reads as "system"

    bool operator==(const Preferences&) const = default;
};

// An absent connectionAnimation is left out, never written as null.
void to_json(nlohmann::json& json, const Preferences& preferences);
// Strict on the first four keys; connectionAnimation may be missing or null (both absent).
void from_json(const nlohmann::json& json, Preferences& preferences);

}  // namespace quorvi
