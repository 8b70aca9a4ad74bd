/*
 * Tests the two main-queue implementations. PlainMainQueue runs posted work and timers only when
 * the test runs it, on virtual time moved by advance, and drain runs whatever remains.
 * GLibMainQueue dispatches posts and timers on the loop of a given GLib main context and also
 * takes posts from other threads.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <thread>
#include <vector>

#include "system/GLibMainQueue.h"
#include "system/PlainMainQueue.h"

using namespace std::chrono_literals;

namespace quorvi {
namespace {

TEST(PlainMainQueue, RunsPostedWorkInOrderOnlyWhenRun) {
    PlainMainQueue queue;
    std::vector<int> ran;
    queue.post([&] {
        ran.push_back(1);
        // Work posted while the queue runs goes behind work already waiting, so 3 comes after 2.
        queue.post([&] { ran.push_back(3); });
    });
    queue.post([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    queue.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(PlainMainQueue, TimersRunAtTheirVirtualTimeInDueOrder) {
    PlainMainQueue queue;
    std::vector<std::pair<int, long>> ran;
    // Each record pairs a timer's id with the virtual elapsed milliseconds at which it ran.
    auto record = [&](int id) { return [&, id] { ran.emplace_back(id, queue.elapsed().count()); }; };
    queue.postAfter(300ms, record(3));
    queue.postAfter(100ms, record(1));
    // Two timers with the same due time run in the order they were posted.
    queue.postAfter(100ms, record(2));
    queue.advance(99ms);
    EXPECT_TRUE(ran.empty());
    queue.advance(1ms);
    // advance(99ms) leaves every timer pending. The next 1 ms reaches 100, which runs 1 and then
    // 2, both stamped 100.
    EXPECT_EQ(ran, (std::vector<std::pair<int, long>>{{1, 100}, {2, 100}}));
    queue.drain();
    // drain moves to the last due timer, so timer 3 sees exactly 300.
    EXPECT_EQ(ran.back(), (std::pair<int, long>{3, 300}));
}

TEST(PlainMainQueue, TimerPostedByATimerCountsFromItsOwnDueTime) {
    PlainMainQueue queue;
    long secondAt = -1;
    // The inner timer counts from 100 ms, when the outer one ran, not from when the test started,
    // so it is due at 200.
    queue.postAfter(100ms, [&] { queue.postAfter(100ms, [&] { secondAt = queue.elapsed().count(); }); });
    queue.advance(150ms);
    // At 150 ms only the outer timer has run; the inner one is still 50 ms away.
    EXPECT_EQ(secondAt, -1);
    queue.advance(50ms);
    EXPECT_EQ(secondAt, 200);
}

TEST(PlainMainQueue, WorkPostedFromAnotherThreadRunsOnTheLoop) {
    PlainMainQueue queue;
    std::thread::id ranOn;
    std::thread poster([&] { queue.post([&] { ranOn = std::this_thread::get_id(); }); });
    poster.join();
    queue.runUntilIdle();
    // Work posted on the other thread runs on the thread that runs the queue, here the test
    // thread.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(GLibMainQueue, RunsPostsInOrderThenTimersOnTheContextThread) {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::vector<std::string> ran;
    {
        // The queue posts into its own new context, so only this loop dispatches its work. The
        // block ends the queue before the loop and the context are unreferenced.
        GLibMainQueue queue(context);
        std::thread poster([&] { queue.post([&] { ran.push_back("from thread"); }); });
        poster.join();
        // The timer is set from the loop itself: set before the loop runs, it could already be
        // due when the loop starts on a busy machine, and due sources run in attachment order.
        queue.post([&] {
            ran.push_back("second");
            queue.postAfter(5ms, [&] {
                ran.push_back("timer");
                // Quitting from the timer ends g_main_loop_run only after both posts have run.
                g_main_loop_quit(loop);
            });
        });
        g_main_loop_run(loop);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"from thread", "second", "timer"}));
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

TEST(GLibMainQueue, WorkPostedFromAThreadWhileTheLoopRunsSeesWhatThatThreadMade) {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    constexpr int kPosts = 200;
    std::vector<std::string> seen;
    {
        GLibMainQueue queue(context);
        // The poster runs while the loop dispatches, so only the queue orders the texts it makes
        // (longer than a string keeps inline) before the loop reads them.
        std::thread poster([&] {
            for (int i = 0; i < kPosts; ++i) {
                // Each text is built on the poster thread and moved into its closure; seen is
                // touched only by the loop thread.
                queue.post([&, text = "posted from the thread, number " + std::to_string(i)] {
                    seen.push_back(text);
                    // The loop stops after the last of the posts, so the join below returns after
                    // every post has run.
                    if (seen.size() == kPosts) g_main_loop_quit(loop);
                });
            }
        });
        g_main_loop_run(loop);
        poster.join();
    }
    ASSERT_EQ(seen.size(), static_cast<size_t>(kPosts));
    EXPECT_EQ(seen.back(), "posted from the thread, number " + std::to_string(kPosts - 1));
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

}  // namespace
}  // namespace quorvi
