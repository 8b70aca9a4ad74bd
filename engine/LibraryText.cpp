/*
 * Replaces library text that is not valid UTF-8 with an empty string.
 */
#include "engine/LibraryText.h"

#include "system/Utf8.h"

namespace quorvi {

std::string utf8OrEmpty(const std::string& text) { return isValidUTF8(text) ? text : std::string(); }

}  // namespace quorvi
