#include "engine/SerialQueue.h"

#include <pthread.h>

#include <cassert>
#include <future>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace quorvi {

SerialQueue::SerialQueue(const std::string& label)
    : context_(std::make_shared<asio::io_context>(1)), work_(asio::make_work_guard(*context_)) {
    thread_ = std::thread([context = context_, name = label.substr(0, 15)] {
        pthread_setname_np(pthread_self(), name.c_str());
        context->run();
    });
}

SerialQueue::~SerialQueue() {
    work_.reset();
    context_->stop();
    if (isCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SerialQueue::post(std::function<void()> work) { asio::post(*context_, std::move(work)); }

void SerialQueue::postAfter(std::chrono::nanoseconds delay, std::function<void()> work) {
    auto timer = std::make_shared<asio::steady_timer>(*context_, delay);
    timer->async_wait([timer, work = std::move(work)](const std::error_code& error) {
        if (!error) work();
    });
}

void SerialQueue::runSync(const std::function<void()>& work) {
    assert(!isCurrent());
    std::promise<void> done;
    post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

}  // namespace quorvi
