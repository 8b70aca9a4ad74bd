// The one failure value of the whole application: a domain, a code and the text a user sees.
// Operating-system calls, the keychain, the engine and the platform layer all report through it,
// so a failure can travel from the layer that raised it to an alert or the page unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace quorvi {

inline constexpr const char* kPosixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kCancellationDomain = "com.quorvi.vpn.cancelled";

struct Failure {
    std::string domain;
    std::int64_t code = 0;
    std::string description;

    bool isCancellation() const { return domain == kCancellationDomain; }
    bool operator==(const Failure&) const = default;
};

// A system call failed with this errno; the description is the system's own text for it.
Failure posixFailure(int errorNumber);

// A waiting operation was cancelled by its owner.
Failure cancellationFailure();

}  // namespace quorvi
