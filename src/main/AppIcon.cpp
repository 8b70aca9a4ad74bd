/*
 * Decodes the embedded application icon with decode_png and throws, carrying the decoder's
 * description, when it fails.
 */
#include "src/main/AppIcon.h"

#include <stdexcept>

#include "src/main/MenuBarIcon.h"

namespace quorvi {

webview::Image app_icon() {
    auto decoded = decode_png(kAppIconPng);
    if (!decoded) throw std::runtime_error("The bundled application icon does not decode: " + decoded.failure().description);
    return std::move(decoded).value();
}

}  // namespace quorvi
