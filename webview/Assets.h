// The embedded page: files keyed by absolute path, stored Brotli-compressed, and for each HTML
// file the policy header it is served with. Generated at build time by embed_page.
#pragma once

#include <span>
#include <string_view>

namespace quorvi::webview {

struct EmbeddedFile {
    std::string_view path;
    std::span<const unsigned char> brotli;
    std::string_view policy;  // the Content-Security-Policy header; empty for files other than HTML
};

struct EmbeddedAssets {
    std::span<const EmbeddedFile> files;
};

// Defined by the generated source of the page that is linked in.
extern const EmbeddedAssets kEmbeddedPage;

}  // namespace quorvi::webview
