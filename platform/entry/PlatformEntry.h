// The request entry's work on the main thread: parse the envelope, create the platform bridge on
// the first request that gets that far (and again after a failed creation), dispatch, and answer
// with exactly one compact JSON response. `platform_request` runs the process's one entry; tests
// may run their own over doubles.
#pragma once

#include <memory>
#include <string>

#include "platform/PlatformRequest.h"
#include "platform/bridge/PlatformBridge.h"
#include "platform/bridge/PlatformServices.h"

namespace quorvi {

inline constexpr const char* kInvalidPlatformResponse = R"({"error":"Invalid platform response."})";

class PlatformEntry {
public:
    explicit PlatformEntry(const PlatformServices& services) : services_(services) {}

    // Callable from any thread: posts the request to the main queue and returns.
    void request(std::string text, void* context, PlatformCompletion completion);

    // The bridge once a creation has succeeded; main thread only.
    PlatformBridge* sharedBridge() const { return sharedBridge_.get(); }

    // Parses a request text as the system's JSON reader does: only an object or an array may
    // stand at the top level. Nesting deeper than the reader's bound is an invalid request.
    static Result<nlohmann::json> readRequest(const std::string& text);
    // {"result": value} or {"error": message}, compact; the fixed invalid-response text when the
    // object cannot be written. A failure's text may quote outside bytes: it is repaired to UTF-8.
    static std::string response(const Result<nlohmann::json>& outcome);

private:
    Task<void> answer(std::string text, void* context, PlatformCompletion completion);
    Task<Result<nlohmann::json>> outcome(const std::string& text);

    PlatformServices services_;
    std::shared_ptr<PlatformBridge> sharedBridge_;
};

}  // namespace quorvi
