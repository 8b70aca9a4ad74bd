#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "engine/SerialQueue.h"

namespace quorvi {
namespace {

TEST(SerialQueue, DispatchToAnIdleQueueRunsAtOnceOnTheCallingThreadAsTheQueuesWork) {
    SerialQueue queue("dispatch-test");
    std::thread::id ranOn;
    bool current = false;
    queue.dispatch([&] {
        ranOn = std::this_thread::get_id();
        current = queue.isCurrent();
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, DispatchNeverOvertakesWorkAlreadyWaitingNorRunsBesideIt) {
    SerialQueue queue("dispatch-test");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    std::vector<int> order;  // written only by the queue's work
    queue.post([&] {
        started.set_value();
        released.wait();
        order.push_back(1);
    });
    started.get_future().wait();
    queue.post([&] { order.push_back(2); });
    // Busy and with work waiting: both dispatches must queue behind it, on the queue's thread.
    std::thread::id ranOn = std::this_thread::get_id();
    queue.dispatch([&] {
        order.push_back(3);
        ranOn = std::this_thread::get_id();
    });
    std::thread other([&] { queue.dispatch([&] { order.push_back(4); }); });
    other.join();
    release.set_value();
    queue.runSync([] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(SerialQueue, WorkDispatchedFromInsideTheQueueWaitsItsTurnAheadOfWorkPostedAfterIt) {
    using namespace std::chrono_literals;
    SerialQueue queue("dispatch-test");
    std::vector<int> order;  // written only by the queue's work
    std::promise<void> inside;
    queue.post([&] {
        queue.dispatch([&] { order.push_back(2); });
        order.push_back(1);
        inside.set_value();
        // Still the work at hand while the test posts from outside: that work must come after
        // the work dispatched above, whatever the timing.
        std::this_thread::sleep_for(50ms);
    });
    inside.get_future().wait();
    queue.runSync([&] { order.push_back(3); });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace quorvi
