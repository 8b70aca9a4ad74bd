#include "engine/SerialQueue.h"

#include <pthread.h>

#include <cassert>
#include <future>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace quorvi {
namespace {

// The turn this thread holds, if any: the queue whose work runs here now.
thread_local const SerialQueue::Turn* heldTurn = nullptr;

}  // namespace

SerialQueue::Held::Held(const std::shared_ptr<Turn>& turn) : Held(turn, std::unique_lock(turn->running)) {}

SerialQueue::Held::Held(std::shared_ptr<Turn> turn, std::unique_lock<std::mutex> lock)
    : turn_(std::move(turn)), lock_(std::move(lock)), outer_(heldTurn) {
    heldTurn = turn_.get();
}

SerialQueue::Held::~Held() { heldTurn = outer_; }

// Built for posts from any thread: a context told that one thread runs it holds back what that
// thread posts until its work at hand ends, so work another thread posted in the meantime
// would overtake it.
SerialQueue::SerialQueue(const std::string& label)
    : context_(std::make_shared<asio::io_context>()), turn_(std::make_shared<Turn>()),
      waiting_(std::make_shared<std::atomic<std::size_t>>(0)), work_(asio::make_work_guard(*context_)) {
    thread_ = std::thread([context = context_, name = label.substr(0, 15)] {
        pthread_setname_np(pthread_self(), name.c_str());
        context->run();
    });
}

SerialQueue::SerialQueue(std::shared_ptr<asio::io_context> loop, std::shared_ptr<Turn> turn)
    : context_(std::move(loop)), turn_(std::move(turn)), waiting_(std::make_shared<std::atomic<std::size_t>>(0)) {}

SerialQueue::~SerialQueue() {
    // A queue on another's loop leaves the loop to its owner; work still queued there finds the
    // queue's state through what it holds.
    if (!thread_.joinable()) return;
    work_.reset();
    context_->stop();
    // From the queue's own work (on its thread, or run at once on another), joining would wait
    // for the very work that lets go; the thread then finishes by itself.
    if (isCurrent() || std::this_thread::get_id() == thread_.get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SerialQueue::dispatch(std::function<void()> work) {
    // Idle and not already inside the queue's work: run it here, holding the turn. Work that is
    // waiting keeps its place, so nothing overtakes it.
    if (!isCurrent() && waiting_->load() == 0) {
        std::unique_lock lock(turn_->running, std::try_to_lock);
        if (lock.owns_lock() && waiting_->load() == 0) {
            Held held(turn_, std::move(lock));
            work();
            return;
        }
    }
    post(std::move(work));
}

void SerialQueue::post(std::function<void()> work) {
    waiting_->fetch_add(1);
    asio::post(*context_, [turn = turn_, waiting = waiting_, work = std::move(work)] {
        Held held(turn);
        waiting->fetch_sub(1);
        work();
    });
}

void SerialQueue::postAfter(std::chrono::nanoseconds delay, std::function<void()> work) {
    auto timer = std::make_shared<asio::steady_timer>(*context_, delay);
    timer->async_wait([timer, turn = turn_, work = std::move(work)](const std::error_code& error) {
        if (error) return;
        Held held(turn);
        work();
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

bool SerialQueue::isCurrent() const { return heldTurn == turn_.get(); }

}  // namespace quorvi
