#include "webview/PageSettings.h"

namespace quorvi::webview {

void prepare_page_process_environment() {
    // Layers painted by the CPU into shared memory instead of through GL: with GPU painting the
    // graphics driver's buffers and threads cost the web process more than the whole page, and a
    // window this size that redraws a few small regions a second gains nothing from the GPU.
    // Compositing itself stays on: the dialogs' backdrop blur and WebDriver screenshots need it.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    // The page's script is small and runs a few milliseconds a second: the baseline compilers
    // serve it, and the optimising tiers would only spend compiler threads and code memory.
    g_setenv("JSC_useDFGJIT", "false", FALSE);
}

void configure_page_context(WebKitWebContext* context) {
    // The page's files come from memory through the page scheme: a memory cache of decoded
    // resources would only hold copies.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

WebKitSettings* new_page_settings() {
    WebKitSettings* settings = webkit_settings_new();
    // The page never navigates: nothing to keep for going back.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    return settings;
}

}  // namespace quorvi::webview
