// One line of the activity log. Entries only ever leave the platform layer as JSON; nothing
// reads them back.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quorvi {

struct ActivityEntry {
    double timestamp = 0;  // epoch milliseconds, from now()
    std::string level;     // "info" or "error"
    std::string message;

    bool operator==(const ActivityEntry&) const = default;
};

void to_json(nlohmann::json& json, const ActivityEntry& entry);

}  // namespace quorvi
