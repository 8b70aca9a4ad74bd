// The shell's state over a fake web-view shell and the fake platform entry, with a real Asio
// runtime of two worker threads. The test itself plays the main thread that answers requests.
#pragma once

#include <future>

#include <asio.hpp>
#include <gtest/gtest.h>

#include "src/main/AppHandle.h"
#include "src/main/tests/FakeShell.h"
#include "src/platform/tests/FakePlatformEntry.h"

namespace quorvi {

class ShellFixture : public testing::Test {
protected:
    ShellFixture() { fake_platform::reset(); }
    ~ShellFixture() override {
        pool_.stop();
        pool_.join();
        fake_platform::reset();
    }

    template <typename T>
    std::future<T> run(asio::awaitable<T> task) {
        return asio::co_spawn(pool_, std::move(task), asio::use_future);
    }

    // Waits until every task started so far has run as far as it can: on the one pool thread,
    // work queued before these empty tasks runs before them.
    void settle() {
        for (int i = 0; i < 3; ++i) asio::co_spawn(pool_, []() -> asio::awaitable<void> { co_return; }, asio::use_future).get();
    }

    asio::thread_pool pool_{1};
    testing_shell::FakeShell shell_;
    Runtime runtime_;
    AppHandle app_{&shell_, &runtime_, pool_.get_executor()};
};

}  // namespace quorvi
