// The first-use privacy consent, asked before the first connection until the user accepts it.
#include "platform/prompts/ModalAlert.h"
#include "platform/prompts/Prompts.h"
#include "platform/records/AppFailure.h"
#include "platform/wording/SystemWording.h"

namespace quorvi {
namespace {

constexpr const char* kConsentTitle = "Your connections. Your data.";
constexpr const char* kConnectionCancelled = "Connection cancelled.";

}  // namespace

Task<Result<void>> Prompts::ensurePrivacyConsent() {
    if (defaults_.boolForKey(kPrivacyAcceptedKey)) co_return Result<void>{};
    // Not brought to the front: the user started the connection from the application itself.
    AlertContent consent{kConsentTitle, systemWording().privacyConsentText, {"Continue", "Cancel"}};
    const int answer = co_await runModalAlert(queue_, alerts_, std::move(consent));
    if (answer != kAlertFirstButtonReturn) co_return AppFailure(kConnectionCancelled);
    // The user has answered for this run either way; a value that cannot be written only means
    // the next start asks again.
    (void)defaults_.setBool(kPrivacyAcceptedKey, true);
    co_return Result<void>{};
}

}  // namespace quorvi
