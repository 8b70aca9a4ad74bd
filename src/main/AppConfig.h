// The application context compiled into the executable: identity, the one window "main", the
// four built-in commands the page may use, the default window icon, and the embedded page (linked
// in from the build of web/dist, with its policy checked against content-security-policy.txt at
// build time).
#pragma once

#include <span>
#include <string_view>

#include "webview/ShellConfig.h"

namespace quorvi {

inline constexpr const char* kProductName = "Quorvi VPN";
inline constexpr const char* kApplicationId = "com.quorvi.vpn";
inline constexpr const char* kVersion = "0.1.4";

webview::ShellConfig app_context();

// The one command-line flag: WebKit's WebDriver starts the application with it to drive the
// window in the end-to-end tests. Any other argument is ignored, as before.
inline constexpr std::string_view kAutomationFlag = "--automation";
bool automation_requested(std::span<char* const> arguments);

}  // namespace quorvi
