// Handing work to the main thread: a post is always queued for the thread that iterates the
// main loop, also when made on that thread or while nobody iterates it.
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "webview/MainThread.h"

namespace quorvi::webview {
namespace {

void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(PostToMainTest, APostFromTheMainThreadRunsLaterInTheLoop) {
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    std::vector<int> order;
    post_to_main([&] { order.push_back(2); });
    order.push_back(1);
    drain();
    g_main_context_release(g_main_context_default());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(PostToMainTest, APostFromAWorkerWhileNobodyIteratesWaitsForTheLoop) {
    std::thread::id ranOn;
    std::thread worker([&] { post_to_main([&] { ranOn = std::this_thread::get_id(); }); });
    worker.join();
    EXPECT_EQ(ranOn, std::thread::id());  // not on the worker, and not yet
    drain();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvi::webview
