// How a profile text is cut into lines. The profile validator and the library's own parser both
// read profiles through these functions, so no line that one side skips as inline-section content
// can be read as a directive by the other.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace ovpn {

// Splits text at every line break: U+000A to U+000D, U+0085, U+2028 and U+2029. Each piece is
// one line; empty pieces are kept, so "a\n" gives "a" and "". In these functions a byte that does
// not start a well-formed UTF-8 sequence is a character of its own, never a blank or a break.
std::vector<std::string_view> splitProfileLines(std::string_view text);

// Removes leading and trailing blanks: the tab and every Unicode space separator.
std::string_view trimProfileLine(std::string_view line);

// The length in bytes of the blank (tab or Unicode space separator) that starts at byte `i` of
// `line`, or 0 when another character starts there. Inside a line these are exactly the
// White_Space characters, so they also separate a directive's arguments.
std::size_t blankLengthAt(std::string_view line, std::size_t i);

// A trimmed line that opens or closes an inline section, or is a comment.
bool isCommentLine(std::string_view trimmed);
// "</name>" exactly: "</ca >" does not close "ca".
bool closesSection(std::string_view trimmed, std::string_view sectionName);
// "<connection>" and "</connection>" group directives; they open no section.
bool isConnectionTag(std::string_view trimmed);
// "<...>": the name between the brackets (it begins with "/" for a stray closing tag).
bool isSectionTag(std::string_view trimmed);
std::string_view sectionTagName(std::string_view trimmed);

}  // namespace ovpn
