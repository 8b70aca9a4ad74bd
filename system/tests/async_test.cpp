/*
 * Checks the coroutine pieces on a PlainMainQueue, whose runUntilIdle, advance and drain run
 * posted work and a virtual clock by hand. The tests cover when spawned tasks start, that OneShot
 * resumes its waiter through the queue, and how delay ends on time or on cancellation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/PlainMainQueue.h"
#include "system/async/Cancellation.h"
#include "system/async/Delay.h"
#include "system/async/OneShot.h"
#include "system/async/Task.h"

using namespace std::chrono_literals;

namespace quorvi {
namespace {

Task<int> waitFor(OneShot<int> shot) {
    int value = co_await shot;
    co_return value * 2;
}

TEST(Task, SpawnedTaskStartsOnALaterTurnAndGetsTheAwaitedResult) {
    PlainMainQueue queue;
    OneShot<int> shot(queue);
    std::vector<std::string> steps;
    auto body = [&]() -> Task<void> {
        steps.push_back("started");
        int doubled = co_await waitFor(shot);
        steps.push_back("got " + std::to_string(doubled));
    };
    spawn(queue, body());
    // spawn only posts, so none of the body has run before the queue does.
    EXPECT_TRUE(steps.empty());
    queue.runUntilIdle();
    EXPECT_EQ(steps, (std::vector<std::string>{"started"}));

    // waitFor doubles 21 into the 42 checked below; the second complete with 99 returns false and
    // leaves the value as it was.
    EXPECT_TRUE(shot.complete(21));
    EXPECT_EQ(steps.size(), 1u) << "the waiter resumes through the queue, not inside complete()";
    EXPECT_FALSE(shot.complete(99));
    queue.runUntilIdle();
    EXPECT_EQ(steps, (std::vector<std::string>{"started", "got 42"}));
}

TEST(OneShot, CompletedBeforeTheWaitDoesNotSuspend) {
    PlainMainQueue queue;
    OneShot<int> shot(queue);
    shot.complete(5);
    int got = 0;
    auto body = [&]() -> Task<void> { got = co_await shot; };
    spawn(queue, body());
    queue.runUntilIdle();
    EXPECT_EQ(got, 5);
}

TEST(OneShot, CompletionHandlerCalledOnAnotherThreadCompletesOnTheQueueOnce) {
    PlainMainQueue queue;
    std::function<void(int)> handler;
    // Each handler call posts its own completion; the first to run on the queue wins, so 1 is read
    // and 2 is dropped.
    auto shot = completionOf<int>(queue, [&](std::function<void(int)> done) { handler = done; });
    handler(1);
    handler(2);
    EXPECT_FALSE(shot.completed()) << "nothing completes before the queue runs";
    int got = 0;
    auto body = [&]() -> Task<void> { got = co_await shot; };
    spawn(queue, body());
    queue.runUntilIdle();
    EXPECT_EQ(got, 1);
}

TEST(Delay, EndsAfterItsDurationOnTheVirtualClock) {
    PlainMainQueue queue;
    std::optional<Result<void>> outcome;
    auto body = [&]() -> Task<void> { outcome = co_await delay(queue, 100ms, nullptr); };
    spawn(queue, body());
    // 99ms leaves the timer one millisecond short; the next 1ms reaches 100ms and sets the
    // outcome.
    queue.advance(99ms);
    EXPECT_FALSE(outcome);
    queue.advance(1ms);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok());
}

TEST(CancellableTask, CancellationEndsTheCurrentWaitAndLaterChecksSeeIt) {
    PlainMainQueue queue;
    CancellableTask task;
    std::vector<std::string> steps;
    auto body = [&](std::shared_ptr<Cancellation> cancellation) -> Task<void> {
        auto first = co_await delay(queue, 1000ms, cancellation);
        steps.push_back(first.ok() ? "waited" : first.failure().description);
        if (first.ok() || !first.failure().isCancellation()) co_return;
        auto second = co_await delay(queue, 1000ms, cancellation);
        steps.push_back(second.ok() ? "waited again" : "cancelled again");
    };
    task.start(queue, body(task.cancellation()));
    queue.advance(500ms);
    // Cancelling at 500ms completes the first wait with cancellationFailure(); the second delay
    // finds cancelled() already set and returns at once, without posting a timer.
    task.cancel();
    queue.runUntilIdle();
    EXPECT_EQ(steps, (std::vector<std::string>{cancellationFailure().description, "cancelled again"}));
    // The clock never moved past 500ms, so neither 1000ms timer ended a wait.
    EXPECT_EQ(queue.elapsed(), 500ms);
    queue.drain();  // the abandoned timer fires into a completed wait and changes nothing
    EXPECT_EQ(steps.size(), 2u);
}

}  // namespace
}  // namespace quorvi
