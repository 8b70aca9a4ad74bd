#include "tunnel/ProfileCheckWorker.h"

#include <utility>

#include "engine/EngineError.h"

namespace quorvi::tunnel {
namespace {

// The validator wants a name for the record it makes; the host keeps only the text.
constexpr const char* kProfileName = "tunnel";
constexpr const char* kNotChecked = "The profile could not be checked. Try connecting again.";

// Nothing may leave the thread: an exception there would end the host.
Result<std::string> evaluated(CheckedProfile profile) {
    try {
        auto validated = ProfileValidator::evaluate(std::move(profile), kProfileName);
        if (!validated) return validated.failure();
        return std::move(validated->text);
    } catch (...) {
        return makeEngineError(kNotChecked);
    }
}

}  // namespace

ProfileCheckWorker::~ProfileCheckWorker() {
    if (thread_.joinable()) thread_.join();
}

void ProfileCheckWorker::submit(CheckedProfile profile, Completion done) {
    done_ = std::move(done);
    if (running_) {
        waiting_ = std::move(profile);
        return;
    }
    begin(std::move(profile));
}

void ProfileCheckWorker::cancel() {
    done_ = nullptr;
    waiting_.reset();
}

void ProfileCheckWorker::begin(CheckedProfile profile) {
    running_ = true;
    thread_ = std::thread([&queue = mainQueue_, weak = std::weak_ptr(self_), profile = std::move(profile)]() mutable {
        Result<std::string> outcome = evaluated(std::move(profile));
        queue.post([weak, outcome = std::move(outcome)]() mutable {
            if (const auto self = weak.lock()) (*self)->finished(std::move(outcome));
        });
    });
}

void ProfileCheckWorker::finished(Result<std::string> outcome) {
    thread_.join();
    running_ = false;
    if (waiting_) {
        // The outcome belongs to a cancelled check; the waiting one is the outstanding check.
        begin(*std::exchange(waiting_, std::nullopt));
        return;
    }
    if (auto done = std::exchange(done_, nullptr)) done(std::move(outcome));
}

}  // namespace quorvi::tunnel
