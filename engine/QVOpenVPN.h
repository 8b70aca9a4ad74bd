// The engine object over our OpenVPN client library. The application itself only uses its
// class operation `evaluate`, which needs no session and may run on any thread.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/EngineError.h"

namespace quorvi {

// Always holds the six keys "host", "port", "protocol" (texts), "requiresCredentials",
// "requiresKeyPassword" (Booleans) and "challenge" (text) when evaluation succeeds.
using ProfileEvaluation = nlohmann::json;

class QVOpenVPN {
public:
    // Evaluates a profile text. Returns the evaluation, or nothing and, when `error` is given,
    // an EngineError in it.
    static std::optional<ProfileEvaluation> evaluate(std::string_view profileText,
                                                     EngineError* error = nullptr);
};

}  // namespace quorvi
