#include "ovpn/StaticKey.h"

#include <cstddef>

namespace ovpn {
namespace {

constexpr std::string_view kBegin = "-----BEGIN OpenVPN Static key V1-----";
constexpr std::string_view kEnd = "-----END OpenVPN Static key V1-----";
constexpr std::size_t kKeyHexDigits = 2 * 256;

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view trimmed(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

bool isStaticKey(std::string_view text) {
    enum class Part { before, key, after } part = Part::before;
    std::size_t digits = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        switch (part) {
        case Part::before:
            if (line == kBegin) {
                part = Part::key;
            } else if (!line.empty() && line.front() != '#' && line.front() != ';') {
                return false;
            }
            break;
        case Part::key:
            if (line == kEnd) {
                part = Part::after;
                break;
            }
            for (const char c : line) {
                if (!isHexDigit(c)) return false;
                ++digits;
            }
            break;
        case Part::after:
            if (!line.empty()) return false;
            break;
        }
    }
    return part == Part::after && digits == kKeyHexDigits;
}

}  // namespace ovpn
