/*
 * Reads a static key block line by line through a three-state machine. Lines before the begin
 * marker may only be empty or comments, and lines between the markers supply hexadecimal digits
 * packed two per byte. Lines after the end marker must be empty. Each line is first trimmed of
 * spaces, tabs and carriage returns, so CRLF text and indented markers read the same.
 */
#include "ovpn/StaticKey.h"

#include <cstddef>

namespace ovpn {
namespace {

constexpr std::string_view kBegin = "-----BEGIN OpenVPN Static key V1-----";
constexpr std::string_view kEnd = "-----END OpenVPN Static key V1-----";

std::optional<std::uint8_t> hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

std::string_view trimmed(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::optional<StaticKeyBytes> parseStaticKey(std::string_view text) {
    enum class Part { before, key, after } part = Part::before;
    StaticKeyBytes key{};
    std::size_t digits = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // A final line without a newline is consumed whole, ending the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        switch (part) {
        case Part::before:
            if (line == kBegin) {
                part = Part::key;
            } else if (!line.empty() && line.front() != '#' && line.front() != ';') {
                return std::nullopt;
            }
            break;
        case Part::key:
            if (line == kEnd) {
                part = Part::after;
                break;
            }
            for (const char c : line) {
                const auto value = hexValue(c);
                // A non-hex character, including a space inside a key line, fails the parse, as
                // does a digit beyond 2 * kStaticKeySize (512).
                if (!value || digits == 2 * kStaticKeySize) return std::nullopt;
                // High digit first: "a3" gives key[0] = 0 then 10, then 10 << 4 | 3 = 163 (0xA3).
                key[digits / 2] = static_cast<std::uint8_t>(key[digits / 2] << 4 | *value);
                ++digits;
            }
            break;
        case Part::after:
            if (!line.empty()) return std::nullopt;
            break;
        }
    }
    // A missing end marker or fewer than 512 digits gives nullopt.
    if (part != Part::after || digits != 2 * kStaticKeySize) return std::nullopt;
    return key;
}

bool isStaticKey(std::string_view text) { return parseStaticKey(text).has_value(); }

}  // namespace ovpn
