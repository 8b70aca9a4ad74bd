// The application context compiled into the executable: identity, the one window "main", the
// four built-in commands the page may use, the default window icon, and the embedded page (linked
// in from the build of web/dist, with its policy checked against content-security-policy.txt at
// build time).
#pragma once

#include "webview/ShellConfig.h"

namespace quorvi {

inline constexpr const char* kProductName = "Quorvi VPN";
inline constexpr const char* kApplicationId = "com.quorvi.vpn";
inline constexpr const char* kVersion = "0.1.4";

webview::ShellConfig app_context();

}  // namespace quorvi
