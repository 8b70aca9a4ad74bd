/*
 * Decodes embedded PNG bytes to RGBA through libpng's simplified API and supplies the tray icon
 * from them. A tray icon that fails to decode ends the process with the start-failure exit code.
 */
#include "src/main/MenuBarIcon.h"

#include <cstdio>
#include <cstdlib>

#include <png.h>

#include "src/main/ExitCodes.h"
#include "src/main/MenuBarIconData.h"

namespace quorvi {

Result<webview::Image> decode_png(std::span<const unsigned char> png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        return Failure{"libpng", 0, image.message};
    }
    image.format = PNG_FORMAT_RGBA;
    webview::Image decoded;
    decoded.width = static_cast<int>(image.width);
    decoded.height = static_cast<int>(image.height);
    // The buffer is sized after the RGBA format is set, so it counts four bytes per pixel: a 44 x
    // 44 image needs 7744 bytes. Stride 0 on the next line means rows packed at that width.
    decoded.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) {
        Failure failure{"libpng", 0, image.message};
        png_image_free(&image);
        return failure;
    }
    return decoded;
}

webview::Image menu_bar_icon() {
    auto decoded = decode_png(kMenuBarIconPng);
    if (!decoded) {
        // A defect of the build, never of input: there is nothing to fall back to.
        std::fprintf(stderr, "%s: %s\n", kInvalidMenuBarIcon, decoded.failure().description.c_str());
        std::exit(kExitStartFailure);
    }
    return std::move(decoded).value();
}

}  // namespace quorvi
