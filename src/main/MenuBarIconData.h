// The bytes of icons/menu-bar-icon.png, generated into the build when the library is built.
#pragma once

#include <span>

namespace quorvi {

extern const std::span<const unsigned char> kMenuBarIconPng;

}  // namespace quorvi
