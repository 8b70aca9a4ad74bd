// The open panel that picks a profile file to import.
#include <system_error>

#include "platform/prompts/Prompts.h"
#include "platform/wording/SystemWording.h"
#include "system/async/OneShot.h"

namespace quorvi {
namespace {

constexpr const char* kProfileExtension = "ovpn";
constexpr const char* kOpenVPNSource = "openvpn";

}  // namespace

Task<std::optional<std::filesystem::path>> Prompts::runProfileOpenPanel(std::optional<std::string> source) {
    OpenPanelRequest request{systemWording().openPanelMessage, kProfileExtension, std::nullopt};
    if (source == kOpenVPNSource) {
        const auto folder = workspace_.homeFolder() / kOpenVPNConnectProfiles;
        // Where the other client never ran, its folder is missing and the panel keeps its own start.
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) request.directory = folder;
    }
    co_return co_await completionOf<std::optional<std::filesystem::path>>(
        queue_, [&](auto done) { panels_.runOpenPanel(request, std::move(done)); });
}

}  // namespace quorvi
