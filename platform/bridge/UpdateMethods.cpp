// "checkForUpdates" and "setUpdatePreferences".
#include "platform/bridge/ParameterReaders.h"
#include "platform/bridge/PlatformBridge.h"

namespace quorvi {

Task<Result<nlohmann::json>> PlatformBridge::checkForUpdates(const nlohmann::json&) {
    // The update coordinator is created on first use here if no earlier method made it. True means
    // the check was requested.
    if (auto checked = updates().checkForUpdates(); !checked) co_return checked.failure();
    co_return nlohmann::json(true);
}

Task<Result<nlohmann::json>> PlatformBridge::setUpdatePreferences(const nlohmann::json& params) {
    auto read = readSetUpdatePreferencesParams(params);
    if (!read) co_return read.failure();
    // Reached only when automatic is a Boolean; any other value fails before the coordinator is
    // touched.
    updates().setAutomatic(read->automatic);
    co_return nlohmann::json(true);
}

}  // namespace quorvi
