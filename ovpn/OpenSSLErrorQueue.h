// The library's checks ask OpenSSL whether something parses; a "no" leaves entries on the
// calling thread's OpenSSL error queue, which must not leak into whatever that thread does next.
#pragma once

#include <openssl/err.h>

namespace ovpn {

struct OpenSSLErrorQueueGuard {
    OpenSSLErrorQueueGuard() = default;
    ~OpenSSLErrorQueueGuard() { ERR_clear_error(); }
    OpenSSLErrorQueueGuard(const OpenSSLErrorQueueGuard&) = delete;
    OpenSSLErrorQueueGuard& operator=(const OpenSSLErrorQueueGuard&) = delete;
};

}  // namespace ovpn
