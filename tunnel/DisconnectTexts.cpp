/*
 * Builds the engine failure reported when a connection ends, wrapping the event's name as
 * "Connection ended (name).".
 */
#include "tunnel/DisconnectTexts.h"

#include "engine/EngineError.h"

namespace quorvi::tunnel {
namespace {

constexpr const char* kConnectionEndedPrefix = "Connection ended (";
constexpr const char* kConnectionEndedSuffix = ").";

}  // namespace

Failure connectionEnded(const std::string& eventName) {
    return makeEngineError(kConnectionEndedPrefix + eventName + kConnectionEndedSuffix);
}

}  // namespace quorvi::tunnel
