// platform_request itself: the process's one entry over the doubles, called from other threads.
// The process keeps its bridge for good, so this binary holds one test that goes through the
// entry's whole life in order.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/PlatformRequest.h"
#include "platform/tests/ProcessDoubles.h"

namespace quorvi {
namespace {

struct Replies {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::thread::id>> received;
};

void record(void* context, const char* response) {
    auto* replies = static_cast<Replies*>(context);
    std::lock_guard lock(replies->mutex);
    replies->received.emplace_back(response, std::this_thread::get_id());
}

TEST(PlatformRequest, FromAnyThreadAnsweredOnceOnTheMainThreadAndCreatedOnceItCanBe) {
    ProcessDoubles doubles;
    doubles.install();
    EXPECT_FALSE(installPlatformServices(PlatformServices{doubles.queue, doubles.keychain, doubles.tunnels,
                                                          doubles.extensions, doubles.bundle, doubles.resources,
                                                          doubles.defaults, doubles.alerts, doubles.panels,
                                                          doubles.workspace, doubles.application, doubles.loginItems,
                                                          doubles.updates}))
        << "the entry is never replaced";
    const auto settings = doubles.folder / "Quorvi VPN" / "profiles.json";
    std::filesystem::create_directories(settings.parent_path());
    std::ofstream(settings) << "{";

    Replies replies;
    // Requests from another thread; their texts are gone as soon as each call returns.
    std::thread caller([&] {
        for (int i = 0; i < 2; ++i) {
            auto text = std::make_unique<std::string>(R"({"method":"snapshot"})");
            platform_request(text->c_str(), &replies, record);
        }
    });
    caller.join();
    EXPECT_TRUE(replies.received.empty()) << "nothing runs before the main loop turns";
    doubles.queue.drain();
    ASSERT_EQ(replies.received.size(), 2u);
    for (const auto& [text, thread] : replies.received) {
        EXPECT_EQ(thread, std::this_thread::get_id());
        const auto reply = nlohmann::json::parse(text);
        ASSERT_TRUE(reply.contains("error")) << "an unreadable settings file fails the creation: " << text;
    }

    std::filesystem::remove(settings);
    platform_request(R"({"method":"snapshot"})", &replies, record);
    doubles.queue.drain();
    ASSERT_EQ(replies.received.size(), 3u);
    EXPECT_TRUE(nlohmann::json::parse(replies.received[2].first).contains("result")) << replies.received[2].first;
    EXPECT_EQ(doubles.updates.starts, 1);
}

}  // namespace
}  // namespace quorvi
