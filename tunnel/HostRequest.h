// Reading one request line of the host's socket (system/TunnelHostProtocol.h): a plain function
// over the line's bytes, so the fuzz target calls it as the server does. The depth and the size
// are bounded before anything is built; a line that is not a request is a refusal that carries
// the request's id whenever one could be read.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "system/Failure.h"

namespace quorvi::tunnel {

enum class HostMethod { start, stop, status, message, lastDisconnectError, subscribe };

struct HostRequest {
    nlohmann::json id;  // an integer, repeated in the reply
    HostMethod method = HostMethod::status;
    nlohmann::json options;  // start: the start options object
    std::string message;     // message: the provider message
};

struct RefusedRequest {
    nlohmann::json id;  // null when the line had no id that could be read
    Failure failure;    // HostError::malformedRequest
};

std::variant<HostRequest, RefusedRequest> readHostRequest(std::string_view line);

// The refusal of a line longer than tunnelhost::kMaxRequestBytes, also for a server that stops
// collecting such a line before its end.
Failure requestTooLarge();

}  // namespace quorvi::tunnel
