#include "ovpn/ProfileLines.h"

#include <cstdint>

namespace ovpn {
namespace {

// Decodes the code point at `i` of valid UTF-8 and its length in bytes.
char32_t codePointAt(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto next = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b0 < 0x80) { length = 1; return b0; }
    if (b0 < 0xE0 && i + 1 < s.size()) { length = 2; return ((b0 & 0x1F) << 6) | next(1); }
    if (b0 < 0xF0 && i + 2 < s.size()) { length = 3; return ((b0 & 0x0F) << 12) | (next(1) << 6) | next(2); }
    if (i + 3 < s.size()) { length = 4; return ((b0 & 0x07) << 18) | (next(1) << 12) | (next(2) << 6) | next(3); }
    length = 1;  // truncated sequence: treat the byte as an ordinary character
    return b0;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The tab and the Unicode space separators (general category Zs).
bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isContinuationByte(unsigned char b) { return (b & 0xC0) == 0x80; }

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
        if (!isBlank(codePointAt(line, start, length))) break;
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
