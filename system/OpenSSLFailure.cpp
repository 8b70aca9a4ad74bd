/*
 * Builds a Failure from the newest OpenSSL error, then empties the thread's error queue.
 */
#include "system/OpenSSLFailure.h"

#include <array>

#include <openssl/err.h>

namespace quorvi {

Failure openSSLFailure() {
    const unsigned long code = ERR_peek_last_error();
    // Longer error text is cut to fit; the buffer stays NUL-terminated.
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    ERR_clear_error();
    return Failure{kOpenSSLErrorDomain, static_cast<std::int64_t>(code), text.data()};
}

}  // namespace quorvi
