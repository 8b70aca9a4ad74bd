#include <future>
#include <mutex>
#include <vector>

#include <asio.hpp>
#include <gtest/gtest.h>

#include "src/main/OperationLock.h"

namespace quorvi {
namespace {

class OperationLockTest : public testing::Test {
protected:
    // Queues a task that takes the lock, records its name and holds the permit until released.
    std::future<void> queue(const char* name, std::shared_future<void> holdUntil,
                            asio::cancellation_slot slot = {}) {
        return asio::co_spawn(pool_, holder(name, holdUntil), asio::bind_cancellation_slot(slot, asio::use_future));
    }

    // A coroutine's parameters live in its frame (a lambda's captures would not).
    asio::awaitable<void> holder(const char* name, std::shared_future<void> holdUntil) {
        auto permit = co_await lock_.take();
        {
            std::lock_guard guard(mutex_);
            order_.push_back(name);
        }
        holdUntil.wait();
    }

    // Waits until the pool thread has started every task queued so far.
    void settle() { asio::co_spawn(pool_, []() -> asio::awaitable<void> { co_return; }, asio::use_future).get(); }

    std::vector<std::string> order() {
        std::lock_guard guard(mutex_);
        return order_;
    }

    OperationLock lock_;
    asio::thread_pool pool_{1};  // one thread: tasks start in the order they were queued
    std::mutex mutex_;
    std::vector<std::string> order_;
};

TEST_F(OperationLockTest, WaitersAreServedInTheOrderTheyBeganToWait) {
    auto held = lock_.try_take();
    ASSERT_TRUE(held);
    std::shared_future<void> free = std::async([] {}).share();
    auto a = queue("a", free);
    auto b = queue("b", free);
    auto c = queue("c", free);
    settle();
    EXPECT_TRUE(order().empty());
    held.reset();
    a.get();
    b.get();
    c.get();
    EXPECT_EQ(order(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(lock_.try_take());
}

TEST_F(OperationLockTest, ATryTakeNeverOvertakesAWaiter) {
    auto held = lock_.try_take();
    ASSERT_TRUE(held);
    EXPECT_FALSE(lock_.try_take());
    std::promise<void> release;
    auto waiter = queue("waiter", release.get_future().share());
    settle();
    held.reset();
    // The permit passed straight to the waiter, which still holds it.
    EXPECT_FALSE(lock_.try_take());
    release.set_value();
    waiter.get();
    EXPECT_EQ(order(), std::vector<std::string>{"waiter"});
    EXPECT_TRUE(lock_.try_take());
}

TEST_F(OperationLockTest, AnAbandonedWaiterLeavesTheQueue) {
    auto held = lock_.try_take();
    std::shared_future<void> free = std::async([] {}).share();
    asio::cancellation_signal abandon;
    auto first = queue("abandoned", free, abandon.slot());
    auto second = queue("second", free);
    settle();
    asio::post(pool_, [&] { abandon.emit(asio::cancellation_type::terminal); });
    EXPECT_THROW(first.get(), std::system_error);
    held.reset();
    second.get();
    EXPECT_EQ(order(), std::vector<std::string>{"second"});
    EXPECT_TRUE(lock_.try_take());
}

TEST_F(OperationLockTest, APermitIsReleasedWhenItsHolderEnds) {
    {
        auto permit = lock_.try_take();
        ASSERT_TRUE(permit);
    }
    EXPECT_TRUE(lock_.try_take());
}

}  // namespace
}  // namespace quorvi
