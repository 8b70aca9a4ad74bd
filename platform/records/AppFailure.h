// The platform layer's own failure: one user-facing message, which is also its description.
#pragma once

#include <string>

#include "system/Failure.h"

namespace quorvi {

inline constexpr const char* kAppFailureDomain = "com.quorvi.vpn.app";

inline Failure AppFailure(std::string message) {
    return Failure{kAppFailureDomain, 1, std::move(message)};
}

}  // namespace quorvi
