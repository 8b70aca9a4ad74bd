// A failed OpenSSL call as a failure value, carrying the library's own error text.
#pragma once

#include "system/Failure.h"

namespace quorvi {

inline constexpr const char* kOpenSSLErrorDomain = "org.openssl";

// Takes (and clears) the calling thread's OpenSSL error queue.
Failure openSSLFailure();

}  // namespace quorvi
