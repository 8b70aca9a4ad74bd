// What the engine takes from the library: its texts, and the settings every configuration of
// it carries.
#pragma once

#include <string>

namespace quorvi {

// The version the library reports to servers in its peer information.
inline constexpr const char* kGuiVersion = "QuorviVPN 0.1.3";
inline constexpr const char* kCompressionMode = "no";

// The library's texts are UTF-8 by contract; one that is not is taken as the empty text.
std::string utf8OrEmpty(const std::string& text);

}  // namespace quorvi
