// SHA-256 from the system's cryptography library (OpenSSL).
#pragma once

#include <string>
#include <string_view>

#include "system/Result.h"

namespace quorvi {

// The digest of `bytes` as 64 lower-case hexadecimal digits, in digest order.
Result<std::string> sha256Hex(std::string_view bytes);

}  // namespace quorvi
