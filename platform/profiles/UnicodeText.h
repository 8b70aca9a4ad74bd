// The Unicode rules that profile files and profile names are held to, from ICU: the White_Space
// property and user-perceived characters (extended grapheme clusters). Well-formed UTF-8 is
// system/Utf8.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi {

// The pieces between runs of White_Space characters, empty pieces dropped.
std::vector<std::string_view> whiteSpaceTokens(std::string_view text);

// Without leading and trailing White_Space characters (blanks and line breaks alike).
std::string_view trimWhiteSpace(std::string_view text);

// Full Unicode lower-casing, independent of the user's language.
std::string lowerCased(std::string_view text);

// The number of user-perceived characters: a letter with a combining accent, or an emoji with
// its modifiers, counts once.
std::size_t characterCount(std::string_view text);

// The first `count` user-perceived characters, or the whole text when it is shorter. Always
// valid UTF-8: an ill-formed sequence comes back as U+FFFD.
std::string firstCharacters(std::string_view text, std::size_t count);

}  // namespace quorvi
