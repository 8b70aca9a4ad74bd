/*
 * Serves the embedded page's files. serve_asset finds the entry with the exact requested path and
 * Brotli-decompresses its bytes. It then pairs them with a MIME type taken from the path's
 * extension and with the entry's policy text.
 */
#include "webview/AssetServer.h"

#include <brotli/decode.h>

namespace quorvi::webview {

Result<std::string> brotli_decompress(std::span<const unsigned char> data) {
    auto* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::string out;
    const std::uint8_t* next = data.data();
    std::size_t available = data.size();
    BrotliDecoderResult state = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The state starts as needing output, so the loop runs at least once. Each pass fills a 64 KiB
    // buffer and appends what was written. Truncated input ends as needing more input and is
    // reported as a failure.
    while (state == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buffer[65536];
        std::uint8_t* outNext = buffer;
        std::size_t outAvailable = sizeof buffer;
        state = BrotliDecoderDecompressStream(decoder, &available, &next, &outAvailable, &outNext, nullptr);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - outAvailable);
    }
    // The error code is read before the decoder is destroyed.
    auto code = BrotliDecoderGetErrorCode(decoder);
    BrotliDecoderDestroyInstance(decoder);
    if (state != BROTLI_DECODER_RESULT_SUCCESS) {
        return Failure{"brotli", code, BrotliDecoderErrorString(code)};
    }
    return out;
}

std::string mime_type_for(std::string_view path) {
    struct Type {
        std::string_view extension;
        const char* mime;
    };
    static constexpr Type types[] = {
        {".html", "text/html"},      {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},        {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},       {".ico", "image/x-icon"},   {".woff2", "font/woff2"},
        {".txt", "text/plain"},      {".map", "application/json"}, {".wasm", "application/wasm"},
    };
    // The first extension the path ends with wins. A path with none of them is served as
    // octet-stream.
    for (const auto& type : types) {
        if (path.ends_with(type.extension)) return type.mime;
    }
    return "application/octet-stream";
}

std::optional<ServedFile> serve_asset(const EmbeddedAssets& assets, std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    for (const auto& file : assets.files) {
        if (file.path != path) continue;
        auto body = brotli_decompress(file.brotli);
        if (!body) return std::nullopt;  // a defect of the build: answered like a missing file
        return ServedFile{std::move(body).value(), mime_type_for(path), std::string(file.policy)};
    }
    return std::nullopt;
}

}  // namespace quorvi::webview
