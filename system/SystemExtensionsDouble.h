// Scriptable system extensions for tests: keeps each submitted request and plays the service's
// callbacks for it on the main queue when the test says so; a callback reaches the request's
// delegate only if it still has one when the callback runs.
#pragma once

#include <vector>

#include "system/MainQueue.h"
#include "system/SystemExtensions.h"

namespace quorvi {

class SystemExtensionsDouble final : public SystemExtensions {
public:
    explicit SystemExtensionsDouble(MainQueue& queue) : queue_(queue) {}

    std::vector<std::shared_ptr<SystemExtensionRequest>> submitted;
    // The delegate's answers to replacement questions, in order.
    std::vector<ReplacementAction> replacementAnswers;

    void submit(std::shared_ptr<SystemExtensionRequest> request) override { submitted.push_back(std::move(request)); }

    void askReplacement(size_t request, std::string existingVersion, std::string newVersion);
    void needUserApproval(size_t request);
    void finish(size_t request, int result);
    void fail(size_t request, Failure error);

private:
    template <typename Call>
    void deliver(size_t request, Call call);

    MainQueue& queue_;
};

}  // namespace quorvi
