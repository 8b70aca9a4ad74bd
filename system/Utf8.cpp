#include "system/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/utf8.h>

namespace quorvi {

bool isValidUTF8(std::string_view bytes) {
    // ICU indexes text with int32_t.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        // Profiles are mostly ASCII: step over it eight bytes at a time.
        while (i + 8 <= length) {
            std::uint64_t block;
            std::memcpy(&block, s + i, sizeof block);
            if (block & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= length) break;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string repairedUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string repaired;
    repaired.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    // Only an error text or a log line gets here: far below ICU's int32_t index range.
    const auto length = static_cast<int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        // On an ill-formed sequence U8_NEXT steps over its longest valid prefix, so each one
        // becomes a single replacement character.
        U8_NEXT(s, i, length, c);
        if (c < 0) repaired += kReplacement;
        else repaired.append(bytes.data() + start, static_cast<std::size_t>(i - start));
    }
    return repaired;
}

}  // namespace quorvi
