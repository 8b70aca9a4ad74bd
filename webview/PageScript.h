// Runs a function body in the page of a web view (it may await) and hands its value back as
// JSON. The shell's evaluate uses it; the application's end-to-end tests, which only see the
// GTK window, drive the page through it too.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "system/Result.h"

namespace quorvi::webview {

// Main thread; done runs on the main thread, once. An undefined value arrives as null.
void call_page_function(WebKitWebView* view, const std::string& body, std::function<void(Result<nlohmann::json>)> done);

}  // namespace quorvi::webview
