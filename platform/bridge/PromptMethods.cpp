// "exportDiagnostics" and "showLicenses".
#include "platform/bridge/PlatformBridge.h"

namespace quorvi {

Task<Result<nlohmann::json>> PlatformBridge::exportDiagnostics(const nlohmann::json&) {
    // Answers with the save panel's result converted to JSON; a panel failure is passed on
    // unchanged.
    auto exported = co_await prompts_.runDiagnosticsSavePanel(*vpn_);
    if (!exported) co_return exported.failure();
    co_return nlohmann::json(*exported);
}

Task<Result<nlohmann::json>> PlatformBridge::showLicenses(const nlohmann::json&) {
    // Answers true once the notices open; there is nothing to await.
    if (auto opened = prompts_.openLicenseNotices(); !opened) co_return opened.failure();
    co_return nlohmann::json(true);
}

}  // namespace quorvi
