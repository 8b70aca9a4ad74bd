/*
 * Builds stock failures: an errno paired with the system's text, and a cancellation with code 1.
 */
#include "system/Failure.h"

#include <cstring>

namespace quorvi {

Failure posixFailure(int errorNumber) {
    return Failure{kPosixErrorDomain, errorNumber, std::strerror(errorNumber)};
}

Failure cancellationFailure() {
    return Failure{kCancellationDomain, 1, "The operation was cancelled."};
}

}  // namespace quorvi
