/*
 * Suspends a task until the queue's timer or a cancellation completes one shared OneShot,
 * whichever comes first; the later complete() is dropped.
 */
#include "system/async/Delay.h"

#include "system/async/OneShot.h"

namespace quorvi {

Task<Result<void>> delay(MainQueue& queue, std::chrono::milliseconds duration,
                         std::shared_ptr<Cancellation> cancellation) {
    if (cancellation && cancellation->cancelled()) co_return cancellationFailure();
    OneShot<Result<void>> done(queue);
    queue.postAfter(duration, [done] { done.complete(Result<void>{}); });
    if (cancellation) cancellation->onCancel([done] { done.complete(cancellationFailure()); });
    Result<void> outcome = co_await done;
    // Clears the registration so a later cancel() does not call into this finished wait.
    if (cancellation) cancellation->waitEnded();
    co_return outcome;
}

}  // namespace quorvi
