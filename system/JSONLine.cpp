/*
 * Turns one JSON message into compact text ending in a newline.
 */
#include "system/JSONLine.h"

namespace quorvi {

std::string jsonLine(const nlohmann::json& message) {
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

}  // namespace quorvi
