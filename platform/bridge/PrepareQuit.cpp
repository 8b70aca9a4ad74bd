// "prepareQuit": whether the application may quit now, disconnecting first where it must.
#include "platform/bridge/PlatformBridge.h"
#include "platform/bridge/ParameterReaders.h"

namespace quorvi {

Task<Result<nlohmann::json>> PlatformBridge::prepareQuit(const nlohmann::json&) {
    // An update's relaunch is waiting for the tunnel to stop: stop it without asking.
    if (updates().isInstalling()) {
        auto stopped = co_await vpn_->disconnect();
        if (!stopped) co_return stopped.failure();
        co_return nlohmann::json(true);
    }
    nlohmann::json status = co_await vpn_->status();
    auto phase = status.find("phase");
    const std::string current = phase != status.end() && phase->is_string() ? phase->get<std::string>() : "";
    if (!isOneOf(current, {"connected", "connecting", "reconnecting", "disconnecting"})) co_return nlohmann::json(true);
    if (!co_await prompts_.confirmDisconnectAndQuit()) co_return nlohmann::json(false);
    auto stopped = co_await vpn_->disconnect();
    if (!stopped) co_return stopped.failure();
    co_return nlohmann::json(true);
}

}  // namespace quorvi
