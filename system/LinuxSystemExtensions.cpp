/*
 * Posts each request's completion to the main queue, telling its delegate, when present, that it
 * completed.
 */
#include "system/LinuxSystemExtensions.h"

namespace quorvi {

void LinuxSystemExtensions::submit(std::shared_ptr<SystemExtensionRequest> request) {
    queue_.post([request] {
        if (auto* delegate = request->delegate()) delegate->requestDidFinish(*request, kSystemExtensionCompleted);
    });
}

}  // namespace quorvi
