#include "engine/LibraryText.h"

#include <cstdint>

#include <unicode/ustring.h>

namespace quorvi {

std::string utf8OrEmpty(const std::string& text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    // Preflighting valid text reports only that the (absent) buffer is too small.
    return U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR ? std::string() : text;
}

}  // namespace quorvi
