// The texts of the last disconnect error the host records when a tunnel ends without a stop
// request. The application shows errors of the engine's domain to the user unchanged, so these
// are user-facing sentences of the same kind as the engine's own start failure
// ("Connection failed (AUTH_FAILED).").
#pragma once

#include <string>

#include "system/Failure.h"

namespace quorvi::tunnel {

// "Connection ended (TRANSPORT_ERROR)." in the engine's domain.
Failure connectionEnded(const std::string& eventName);

}  // namespace quorvi::tunnel
