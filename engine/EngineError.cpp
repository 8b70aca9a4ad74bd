/*
 * Builds engine errors with the fixed engine domain and code.
 */
#include "engine/EngineError.h"

namespace quorvi {

EngineError makeEngineError(std::string message) {
    return EngineError{kEngineErrorDomain, kEngineErrorCode, std::move(message)};
}

}  // namespace quorvi
