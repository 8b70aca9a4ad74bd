/*
 * Reduces an address to its scheme and host through GLib's URI parser, lower-cased, and compares
 * the result with the page's own origin.
 */
#include "webview/Origin.h"

#include <glib.h>

namespace quorvi::webview {

std::optional<Origin> origin_of(std::string_view address) {
    std::string text(address);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::nullopt;
    auto lower = [](const char* value) {
        // A missing part, such as the host of an address without one, becomes an empty string
        // rather than null.
        if (!value) return std::string();
        gchar* folded = g_ascii_strdown(value, -1);
        std::string result(folded);
        g_free(folded);
        return result;
    };
    Origin origin{lower(g_uri_get_scheme(uri)), lower(g_uri_get_host(uri))};
    g_uri_unref(uri);
    return origin;
}

bool is_page_origin(std::string_view address) {
    // An address that does not parse gives nothing, which never equals the page's origin, so it is
    // refused.
    return origin_of(address) == Origin{kPageScheme, kLocalHost};
}

}  // namespace quorvi::webview
