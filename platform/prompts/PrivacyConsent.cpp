// The first-use privacy consent, asked before the first connection until the user accepts it.
#include "platform/prompts/ModalAlert.h"
#include "platform/prompts/Prompts.h"
#include "platform/records/AppFailure.h"

namespace quorvi {
namespace {

constexpr const char* kConsentTitle = "Your connections. Your data.";
constexpr const char* kConsentText =
    "Quorvi VPN stores profiles on this Mac and optional credentials in Keychain. It collects no analytics and "
    "sends VPN traffic only to your chosen VPN server. The server operator handles that traffic. Continue to "
    "macOS VPN authorization?";
constexpr const char* kConnectionCancelled = "Connection cancelled.";

}  // namespace

Task<Result<void>> Prompts::ensurePrivacyConsent() {
    if (defaults_.boolForKey(kPrivacyAcceptedKey)) co_return Result<void>{};
    // Not brought to the front: the user started the connection from the application itself.
    AlertContent consent{kConsentTitle, kConsentText, {"Continue", "Cancel"}};
    const int answer = co_await runModalAlert(queue_, alerts_, std::move(consent));
    if (answer != kAlertFirstButtonReturn) co_return AppFailure(kConnectionCancelled);
    // The user has answered for this run either way; a value that cannot be written only means
    // the next start asks again.
    (void)defaults_.setBool(kPrivacyAcceptedKey, true);
    co_return Result<void>{};
}

}  // namespace quorvi
