// Answers a qv://localhost/ address from the embedded page: the decompressed bytes, their MIME
// type and, for HTML, the policy header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "system/Result.h"
#include "webview/Assets.h"

namespace quorvi::webview {

struct ServedFile {
    std::string body;
    std::string mimeType;
    std::string policy;  // empty: no Content-Security-Policy header
};

// The path "/" serves "/index.html". Nothing when the path is not embedded.
std::optional<ServedFile> serve_asset(const EmbeddedAssets& assets, std::string_view path);

std::string mime_type_for(std::string_view path);

Result<std::string> brotli_decompress(std::span<const unsigned char> data);

}  // namespace quorvi::webview
