// Reading JSON that comes from outside: the page, files and sockets. Every such text goes through
// parseJSON, which refuses nesting deeper than kJSONNestingLimit before anything is built, because
// copying, comparing and writing a JSON value recurse once per level: a few hundred thousand
// brackets in a request would otherwise overflow the stack. Our own documents nest a few levels.
// Failures are values, and their text never carries the input's invalid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "system/Failure.h"
#include "system/Result.h"

namespace quorvi {

inline constexpr const char* kJSONErrorDomain = "com.quorvi.vpn.json";
inline constexpr std::size_t kJSONNestingLimit = 64;
// Beside nlohmann's own error ids (101 to 501), which the other failures of this domain carry.
inline constexpr std::int64_t kJSONTooDeepCode = 1000;

// The exception's own text, e.g. "[json.exception.out_of_range.403] key 'scope' not found"; a
// parse error quotes the bytes it last read, which are repaired to valid UTF-8.
Failure jsonFailure(const nlohmann::json::exception& error);

Result<nlohmann::json> parseJSON(std::string_view text);

}  // namespace quorvi
