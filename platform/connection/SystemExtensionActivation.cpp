// Activating the packet-tunnel extension as a system extension before a connection is set up,
// when the application is configured to deliver it that way.
#include "platform/connection/VPNController.h"

#include "platform/records/AppFailure.h"
#include "platform/wording/SystemWording.h"

namespace quorvi {

namespace {

constexpr const char* kActivationInProgressText = "VPN extension activation is already in progress.";

}  // namespace

Task<Result<void>> VPNController::activate() {
    // Without a true system-extension flag in the bundle, activation succeeds at once and nothing
    // is submitted.
    if (!useSystemExtension()) co_return Result<void>{};
    // A second call while one still waits fails at once instead of submitting another request.
    if (activation_) co_return AppFailure(kActivationInProgressText);
    OneShot<Result<void>> outcome(queue_);
    // The stored copy lets the delegate callbacks complete the same one-shot this coroutine awaits
    // below.
    activation_ = outcome;
    activationRequest_ = std::make_shared<SystemExtensionRequest>(providerID_);
    activationRequest_->setDelegate(this);
    extensions_.submit(activationRequest_);
    co_return co_await outcome;
}

ReplacementAction VPNController::actionForReplacingExtension(SystemExtensionRequest&, const std::string&,
                                                             const std::string&) {
    // Any installed version is replaced, whatever the two version strings are.
    return ReplacementAction::replace;
}

void VPNController::requestNeedsUserApproval(SystemExtensionRequest& request) {
    // Callbacks for any request other than the current one, such as a request dropped by
    // cancelSetup, change nothing.
    if (activationRequest_.get() != &request) return;
    lastStatus_.setMessage(systemWording().extensionApprovalText);
    log(systemWording().extensionApprovalText, false);
}

void VPNController::requestDidFinish(SystemExtensionRequest& request, int result) {
    if (activationRequest_.get() != &request) return;
    // Taking the waiter out first clears the in-progress state before the caller is completed, so
    // a new activate is not refused.
    auto waiting = std::exchange(activation_, std::nullopt);
    activationRequest_.reset();
    if (!waiting) return;
    // Only kSystemExtensionCompleted counts as success; any other result fails with the restart
    // wording.
    if (result == kSystemExtensionCompleted) waiting->complete(Result<void>{});
    else waiting->complete(AppFailure(systemWording().restartForExtensionText));
}

void VPNController::requestDidFail(SystemExtensionRequest& request, const Failure& error) {
    if (activationRequest_.get() != &request) return;
    auto waiting = std::exchange(activation_, std::nullopt);
    activationRequest_.reset();
    if (waiting) waiting->complete(error);
}

}  // namespace quorvi
