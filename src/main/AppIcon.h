// The application's icon, icons/app-icon.png (drawn by icons/draw_app_icon.py), embedded in the
// executable. It is the default icon of every window the application opens: the window "main"
// and the platform layer's alerts and panels.
#pragma once

#include <span>

#include "webview/Shell.h"

namespace quorvi {

extern const std::span<const unsigned char> kAppIconPng;

// The embedded icon decoded to RGBA. It always decodes; if it does not, the build is broken and
// this throws, which the start-up reports as a failed application context.
webview::Image app_icon();

}  // namespace quorvi
