// The question before quitting while a VPN connection is active.
#include "platform/prompts/ModalAlert.h"
#include "platform/prompts/Prompts.h"

namespace quorvi {
namespace {

constexpr const char* kQuitTitle = "Disconnect and quit?";
constexpr const char* kQuitText = "The active VPN connection will stop.";

}  // namespace

Task<bool> Prompts::confirmDisconnectAndQuit() {
    // The quit may come from the tray menu while another application is in front.
    application_.activateIgnoringOtherApps();
    AlertContent question{kQuitTitle, kQuitText, {"Keep running", "Disconnect and quit"}};
    const int answer = co_await runModalAlert(queue_, alerts_, std::move(question));
    co_return answer == kAlertSecondButtonReturn;
}

}  // namespace quorvi
