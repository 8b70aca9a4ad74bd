/*
 * Wraps the callback-style modal alert in a coroutine that resumes on the main queue with the
 * pressed button's code.
 */
#include "platform/prompts/ModalAlert.h"

#include "system/async/OneShot.h"

namespace quorvi {

Task<int> runModalAlert(MainQueue& queue, Alerts& alerts, AlertContent alert) {
    co_return co_await completionOf<int>(queue, [&](auto done) { alerts.runModal(alert, std::move(done)); });
}

}  // namespace quorvi
