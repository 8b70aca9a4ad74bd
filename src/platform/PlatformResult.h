// PlatformResult: what one platform request gives the shell, a JSON value or one error text.
// The text travels unchanged to the page or a "native-error" event, so it is the Failure's
// description and nothing else.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "system/Result.h"

namespace quorvi {

inline constexpr const char* kShellDomain = "com.quorvi.vpn.shell";

struct PlatformResult : Result<nlohmann::json> {
    using Result::Result;
    PlatformResult(Result<nlohmann::json> result) : Result(std::move(result)) {}
    // Asio's co_spawn needs a value for a task that ends by an exception; it is never read.
    PlatformResult() : Result(nlohmann::json()) {}
};

inline Failure shellFailure(std::string message) {
    return Failure{kShellDomain, 0, std::move(message)};
}

}  // namespace quorvi
