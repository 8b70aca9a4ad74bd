// System extensions: the application asks the system to activate an extension it carries and
// hears back through the request's delegate. Callbacks arrive on the main queue, and only while
// the request still has a delegate: clearing it detaches the application from the request.
#pragma once

#include <memory>
#include <string>

#include "system/Failure.h"

namespace quorvi {

// Results of a finished request, as the service reports them.
inline constexpr int kSystemExtensionCompleted = 0;
inline constexpr int kSystemExtensionWillCompleteAfterReboot = 1;

enum class ReplacementAction { cancel, replace };

class SystemExtensionRequest;

class SystemExtensionRequestDelegate {
public:
    virtual ~SystemExtensionRequestDelegate() = default;

    virtual ReplacementAction actionForReplacingExtension(SystemExtensionRequest& request,
                                                          const std::string& existingVersion,
                                                          const std::string& newVersion) = 0;
    virtual void requestNeedsUserApproval(SystemExtensionRequest& request) = 0;
    virtual void requestDidFinish(SystemExtensionRequest& request, int result) = 0;
    virtual void requestDidFail(SystemExtensionRequest& request, const Failure& error) = 0;
};

class SystemExtensionRequest {
public:
    explicit SystemExtensionRequest(std::string extensionIdentifier) : identifier_(std::move(extensionIdentifier)) {}

    const std::string& extensionIdentifier() const { return identifier_; }
    SystemExtensionRequestDelegate* delegate() const { return delegate_; }
    void setDelegate(SystemExtensionRequestDelegate* delegate) { delegate_ = delegate; }

private:
    std::string identifier_;
    SystemExtensionRequestDelegate* delegate_ = nullptr;
};

class SystemExtensions {
public:
    virtual ~SystemExtensions() = default;

    // Hands an activation request to the system; the outcome comes through its delegate.
    virtual void submit(std::shared_ptr<SystemExtensionRequest> request) = 0;
};

}  // namespace quorvi
