// Holds the update framework's relaunch until its prepare step (disconnecting the VPN) has
// succeeded. At most one relaunch callback is held: a newer postponement replaces an older one,
// whose relaunch the framework has given up by then. Main thread only.
#pragma once

#include <functional>

#include "system/Result.h"
#include "system/async/Task.h"

namespace quorvi {

class UpdateInstallGate {
public:
    using Prepare = std::function<Task<Result<void>>()>;

    explicit UpdateInstallGate(Prepare prepare) : prepare_(std::move(prepare)) {}

    void setContinuation(std::function<void()> continuation) { continuation_ = std::move(continuation); }
    void clearContinuation() { continuation_ = nullptr; }
    bool hasContinuation() const { return static_cast<bool>(continuation_); }
    bool preparing() const { return preparing_; }

    // Runs the prepare step and then the held callback. Does nothing when no callback is held or
    // a run is already under way; a failed prepare step keeps the callback for a retry.
    Task<Result<void>> run();

private:
    Prepare prepare_;
    std::function<void()> continuation_;
    bool preparing_ = false;
};

}  // namespace quorvi
