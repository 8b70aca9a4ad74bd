// The costly part of checking a start's profile, the engine's evaluation (certificates, keys, key
// derivations), run on a thread of its own so that the host's loop answers status, stop and
// other users meanwhile. One check at a time: a check submitted while another still runs waits
// for it. OpenSSL cannot interrupt a key derivation, so a cancelled check runs to its end and its
// outcome is dropped; the library's bound on one profile's derivations keeps that short.
//
// Thread: submit, cancel and the destructor on the host's main queue, where the completion is
// called. The check's thread reads only the text it was given and touches nothing of the host.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/profiles/ProfileValidator.h"
#include "system/MainQueue.h"
#include "system/Result.h"

namespace quorvi::tunnel {

class ProfileCheckWorker {
public:
    // The text to run, or why the profile does not pass.
    using Completion = std::function<void(Result<std::string> text)>;

    explicit ProfileCheckWorker(MainQueue& mainQueue) : mainQueue_(mainQueue) {}
    // Waits for a check still running: its cost is bounded.
    ~ProfileCheckWorker();
    ProfileCheckWorker(const ProfileCheckWorker&) = delete;
    ProfileCheckWorker& operator=(const ProfileCheckWorker&) = delete;

    // Evaluates `profile` and calls `done` with the outcome, unless cancelled before. At most one
    // check is outstanding: the previous one must have completed or been cancelled.
    void submit(CheckedProfile profile, Completion done);
    // The outstanding check's completion is never called; a check still waiting never runs.
    void cancel();

private:
    void begin(CheckedProfile profile);
    void finished(Result<std::string> outcome);

    MainQueue& mainQueue_;
    std::thread thread_;
    bool running_ = false;
    Completion done_;
    // A check submitted while a cancelled one still runs.
    std::optional<CheckedProfile> waiting_;
    // Outcomes posted from the thread hold this weakly: the worker may be gone when they run.
    std::shared_ptr<ProfileCheckWorker*> self_ = std::make_shared<ProfileCheckWorker*>(this);
};

}  // namespace quorvi::tunnel
