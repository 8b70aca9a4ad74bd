#include "system/Utf8.h"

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

}  // namespace quorvi
