// The origins of the page-shell bridge, literal on both sides: the page is served only from
// qv://localhost/, and the bridge posts to qvipc://localhost/<command>.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvi::webview {

inline constexpr const char* kPageScheme = "qv";
inline constexpr const char* kIpcScheme = "qvipc";
inline constexpr const char* kLocalHost = "localhost";
inline constexpr const char* kPageOrigin = "qv://localhost";

struct Origin {
    std::string scheme;  // lower case, as the URL parser normalises it
    std::string host;    // lower case; empty for addresses without one
    bool operator==(const Origin&) const = default;
};

// The scheme and host of an absolute address, or nothing when it does not parse.
std::optional<Origin> origin_of(std::string_view address);

// The address is on the page's own origin, qv://localhost (port, path and the rest aside).
bool is_page_origin(std::string_view address);

}  // namespace quorvi::webview
