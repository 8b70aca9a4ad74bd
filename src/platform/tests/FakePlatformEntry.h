// A scripted platform request entry for the shell's tests: every request is queued, and the test,
// playing the main thread, takes it and answers it (or never does).
#pragma once

#include <cstddef>
#include <string>

#include "platform/PlatformRequest.h"

namespace quorvi::fake_platform {

struct Request {
    std::string text;  // without the terminating NUL
    void* context = nullptr;
    PlatformCompletion completion = nullptr;

    void answer(const std::string& response) const { completion(context, response.c_str()); }
};

// The next unanswered request, waiting for it to arrive (a missing request fails the test after
// a generous bound instead of hanging the run).
Request take();

// Whether another request arrives within a short grace period; used to show that none was sent.
bool arrives();

// How many requests reached the entry since the last reset.
std::size_t count();

// Forgets queued requests and the count; queued contexts are answered as stopped first.
void reset();

}  // namespace quorvi::fake_platform
