/*
 * Writes an activity entry as a JSON object of its three fields; no reader exists.
 */
#include "platform/records/ActivityEntry.h"

#include <nlohmann/json.hpp>

namespace quorvi {

void to_json(nlohmann::json& json, const ActivityEntry& entry) {
    json = {{"timestamp", entry.timestamp}, {"level", entry.level}, {"message", entry.message}};
}

}  // namespace quorvi
