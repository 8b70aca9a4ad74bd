// Linux has no system extensions: whatever the application carries is already in place, so every
// activation finishes at once with "completed".
#pragma once

#include "system/MainQueue.h"
#include "system/SystemExtensions.h"

namespace quorvi {

class LinuxSystemExtensions final : public SystemExtensions {
public:
    explicit LinuxSystemExtensions(MainQueue& queue) : queue_(queue) {}

    void submit(std::shared_ptr<SystemExtensionRequest> request) override;

private:
    MainQueue& queue_;
};

}  // namespace quorvi
