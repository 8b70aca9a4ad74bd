// How WebKit is set up for the application's one page: an embedded page that never navigates,
// in a small window that is still most of the time. Each choice saves memory in the web process
// that such a page would never use. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace quorvi::webview {

// The web process's environment (it inherits the application's): call before any thread starts,
// since it sets environment variables. A variable the user has set already is left as it is.
void prepare_page_process_environment();

// The context's caches sized for one local document.
void configure_page_context(WebKitWebContext* context);

// Settings for the page's web view; a new reference.
WebKitSettings* new_page_settings();

}  // namespace quorvi::webview
