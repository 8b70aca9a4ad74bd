// PlatformClient: the shell's side of the platform request entry. One method name and one
// parameter value become one request text; the answer comes back once, on the main thread,
// through on_response, and wakes the waiting task on the shell's Asio runtime. Several requests
// may be in flight at once; they share nothing.
#pragma once

#include <string_view>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "src/platform/PlatformResult.h"

namespace quorvi {

inline constexpr const char* kInvalidRequest = "Invalid request.";
inline constexpr const char* kPlatformStopped = "The platform service stopped.";
inline constexpr const char* kInvalidText = "The platform returned invalid text.";
inline constexpr const char* kInvalidResponse = "The platform returned an invalid response.";
inline constexpr const char* kIncompleteResponse = "The platform returned an incomplete response.";

class PlatformClient {
public:
    // Waits for the answer without a time limit and without blocking a thread. The arguments are
    // taken by value: the task may first run after the caller has returned.
    static asio::awaitable<PlatformResult> request(std::string method, nlohmann::json params);

    // The completion handed to platform_request: never throws, may run on any thread.
    static void on_response(void* context, const char* response) noexcept;

    // The request text without its terminating NUL, exactly as it is sent.
    static std::string request_text(std::string_view method, const nlohmann::json& params);

    // The reduction of one response text to a result.
    static PlatformResult parse_response(std::string_view response);
};

}  // namespace quorvi
