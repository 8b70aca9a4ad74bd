// Errors of the engine bridge: domain "com.quorvi.vpn.engine", code 1, the message as description.
#pragma once

#include <string>

#include "system/Failure.h"

namespace quorvi {

inline constexpr const char* kEngineErrorDomain = "com.quorvi.vpn.engine";
inline constexpr int kEngineErrorCode = 1;

using EngineError = Failure;

EngineError makeEngineError(std::string message);

}  // namespace quorvi
