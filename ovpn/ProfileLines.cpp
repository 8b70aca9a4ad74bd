#include "ovpn/ProfileLines.h"

#include <cstdint>

namespace ovpn {
namespace {

bool isContinuationByte(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the code point at `i` and its length in bytes. A byte that does not start a complete
// sequence (the text is only checked for UTF-8 on import; the engine evaluates whatever it is
// given) is one character of its own, U+FFFD: never a blank or a line break, so the trim, the
// split and the tokenizer all see the same characters.
char32_t codePointAt(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    length = 1;
    if (b0 < 0x80) return b0;
    const std::size_t needed = b0 >= 0xC2 && b0 < 0xE0 ? 2 : b0 >= 0xE0 && b0 < 0xF0 ? 3 : b0 >= 0xF0 && b0 < 0xF5 ? 4 : 0;
    if (needed == 0 || i + needed > s.size()) return 0xFFFD;
    char32_t c = b0 & (0x7F >> needed);
    for (std::size_t k = 1; k < needed; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (!isContinuationByte(b)) return 0xFFFD;
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms (an overlong space would be a blank), surrogates and values past U+10FFFF.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[needed] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    length = needed;
    return c;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The tab and the Unicode space separators (general category Zs).
bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::vector<std::string_view> splitProfileLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Most profile text is ASCII; only its own line breaks need a look here.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80 && (byte < 0x0A || byte > 0x0D)) {
            ++i;
            continue;
        }
        std::size_t length = 1;
        if (isLineBreak(codePointAt(text, i, length))) {
            lines.push_back(text.substr(start, i - start));
            start = i + length;
        }
        i += length;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string_view trimProfileLine(std::string_view line) {
    std::size_t begin = 0;
    while (begin < line.size()) {
        std::size_t length = 1;
        if (!isBlank(codePointAt(line, begin, length))) break;
        begin += length;
    }
    std::size_t end = line.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && isContinuationByte(static_cast<unsigned char>(line[start]))) --start;
        std::size_t length = 1;
        const char32_t c = codePointAt(line, start, length);
        // A blank is stripped only when it ends exactly at `end`: a stray continuation byte is a
        // character of its own, as the forward reading sees it.
        if (start + length != end || !isBlank(c)) break;
        end = start;
    }
    return line.substr(begin, end - begin);
}

std::size_t blankLengthAt(std::string_view line, std::size_t i) {
    std::size_t length = 1;
    return isBlank(codePointAt(line, i, length)) ? length : 0;
}

bool isCommentLine(std::string_view trimmed) {
    return !trimmed.empty() && (trimmed.front() == '#' || trimmed.front() == ';');
}

bool closesSection(std::string_view trimmed, std::string_view sectionName) {
    return trimmed.size() == sectionName.size() + 3 && trimmed.starts_with("</") && trimmed.ends_with('>') &&
           trimmed.substr(2, sectionName.size()) == sectionName;
}

bool isConnectionTag(std::string_view trimmed) {
    return trimmed == "<connection>" || trimmed == "</connection>";
}

bool isSectionTag(std::string_view trimmed) {
    return trimmed.size() >= 2 && trimmed.front() == '<' && trimmed.back() == '>';
}

std::string_view sectionTagName(std::string_view trimmed) {
    return trimmed.substr(1, trimmed.size() - 2);
}

}  // namespace ovpn
