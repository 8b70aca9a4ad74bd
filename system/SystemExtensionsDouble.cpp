/*
 * Plays the system's side of a submitted request: each method posts one delegate callback onto
 * queue_, chosen by the request's index in submitted, and it runs when queue_ does.
 */
#include "system/SystemExtensionsDouble.h"

namespace quorvi {

template <typename Call>
void SystemExtensionsDouble::deliver(size_t request, Call call) {
    // The delegate is read when the task runs, not when it is posted, so one cleared in between
    // gets no callback.
    queue_.post([target = submitted.at(request), call] {
        if (auto* delegate = target->delegate()) call(*delegate, *target);
    });
}

void SystemExtensionsDouble::askReplacement(size_t request, std::string existingVersion, std::string newVersion) {
    // Captures this, so the double must outlive its queued tasks; answers land in
    // replacementAnswers in the order the tasks run.
    deliver(request, [this, existingVersion, newVersion](SystemExtensionRequestDelegate& delegate, SystemExtensionRequest& target) {
        replacementAnswers.push_back(delegate.actionForReplacingExtension(target, existingVersion, newVersion));
    });
}

void SystemExtensionsDouble::needUserApproval(size_t request) {
    deliver(request, [](SystemExtensionRequestDelegate& delegate, SystemExtensionRequest& target) {
        delegate.requestNeedsUserApproval(target);
    });
}

void SystemExtensionsDouble::finish(size_t request, int result) {
    deliver(request, [result](SystemExtensionRequestDelegate& delegate, SystemExtensionRequest& target) {
        delegate.requestDidFinish(target, result);
    });
}

void SystemExtensionsDouble::fail(size_t request, Failure error) {
    deliver(request, [error](SystemExtensionRequestDelegate& delegate, SystemExtensionRequest& target) {
        delegate.requestDidFail(target, error);
    });
}

}  // namespace quorvi
