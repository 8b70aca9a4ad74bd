// The tray item's icon: a 44 x 44 black-on-transparent PNG embedded in the executable, decoded
// to RGBA. The embedded file always decodes; if it does not, the build is broken and start-up
// stops with kInvalidMenuBarIcon and the decoder's error.
#pragma once

#include <span>

#include "system/Result.h"
#include "webview/Shell.h"

namespace quorvi {

inline constexpr const char* kInvalidMenuBarIcon = "The bundled Quorvi menu-bar icon is valid";

webview::Image menu_bar_icon();

// Decodes any PNG to 8-bit RGBA.
Result<webview::Image> decode_png(std::span<const unsigned char> png);

}  // namespace quorvi
