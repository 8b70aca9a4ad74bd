// Random (version 4) UUIDs from OpenSSL's random generator.
#pragma once

#include <string>

#include "system/Result.h"

namespace quorvi {

// 36 characters, upper-case hexadecimal in the groups 8-4-4-4-12.
Result<std::string> randomUUID();

}  // namespace quorvi
