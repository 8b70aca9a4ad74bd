#include "platform/records/JSONCoding.h"

namespace quorvi {

Result<std::string> encodeJSON(const nlohmann::json& value) {
    try {
        // Strict UTF-8: a text that is not valid UTF-8 fails the write instead of being altered.
        return value.dump();
    } catch (const nlohmann::json::exception& error) {
        return jsonFailure(error);
    }
}

}  // namespace quorvi
