// What other threads ask of a running connection, and the counters they read from it. The
// client's stop, pause and reconnect are called from the host's thread while connect blocks on
// its own thread; they land here. A connection that runs an event loop registers a wake-up, called
// at once with every stop, pause and reconnect so that its loop takes the request without
// polling; a simple connection blocks in `waitForRequest` instead. Every member is safe from any
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace ovpn {

class SessionControl {
public:
    struct Request {
        enum class Kind { pause, reconnect };
        Kind kind;
        std::string reason;  // pause: why the client waits
        int seconds = 0;     // reconnect: after how long
    };

    // Ends the connection. Lasting: a connect that starts after a stop ends at once.
    void stop();
    void pause(std::string reason);
    void reconnect(int seconds);

    bool stopped() const;
    // Blocks until a request arrives (returned oldest first) or the connection is stopped
    // (nothing returned; requests still queued are dropped with the connection).
    std::optional<Request> waitForRequest();
    // Blocks until the connection is stopped.
    void waitForStop();
    // The oldest request not yet taken, without waiting.
    std::optional<Request> takeRequest();
    // Called (on the requesting thread, outside the lock) after every stop, pause and reconnect;
    // empty to stop being woken. The call must be cheap and must not call back in here.
    void setWakeup(std::function<void()> wakeup);
    // Requests not yet taken.
    std::size_t queuedRequests() const;

    // Bytes the transport received from and sent to the server.
    void countIn(std::uint64_t bytes);
    void countOut(std::uint64_t bytes);
    std::uint64_t bytesIn() const;
    std::uint64_t bytesOut() const;

private:
    void changed();

    mutable std::mutex mutex_;
    std::function<void()> wakeup_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::deque<Request> requests_;
    std::atomic<std::uint64_t> bytesIn_{0};
    std::atomic<std::uint64_t> bytesOut_{0};
};

}  // namespace ovpn
