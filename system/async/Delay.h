// A wait on the main queue's clock, ended early with cancellationFailure() when the task that
// waits is cancelled.
#pragma once

#include <chrono>
#include <memory>

#include "system/MainQueue.h"
#include "system/Result.h"
#include "system/async/Cancellation.h"
#include "system/async/Task.h"

namespace quorvi {

Task<Result<void>> delay(MainQueue& queue, std::chrono::milliseconds duration,
                         std::shared_ptr<Cancellation> cancellation);

}  // namespace quorvi
