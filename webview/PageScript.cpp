/*
 * Runs a function body in a web view's page and hands its value to a callback, as parsed JSON or
 * as a failure. The callback is moved to the heap and its pointer passed as user data to the
 * completion handler, which owns it from then on.
 */
#include "webview/PageScript.h"

#include <memory>

#include "system/JSONReading.h"

namespace quorvi::webview {

namespace {

using Done = std::function<void(Result<nlohmann::json>)>;

Failure scriptFailure(std::string message) { return Failure{"com.quorvi.vpn.webview", 1, std::move(message)}; }

void finished(GObject* view, GAsyncResult* result, gpointer data) {
    // Owning the callback here frees it on both return paths after its one call.
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        (*done)(scriptFailure(error ? error->message : "The script failed."));
        g_clear_error(&error);
        return;
    }
    // An undefined value has no JSON text, so it is read as the text null; a text that fails to
    // parse also arrives as null JSON.
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    auto parsed = parseJSON(json ? json : "null");
    g_free(json);
    g_object_unref(value);
    (*done)(parsed ? std::move(*parsed) : nlohmann::json());
}

}  // namespace

void call_page_function(WebKitWebView* view, const std::string& body, Done done) {
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   &finished, new Done(std::move(done)));
}

}  // namespace quorvi::webview
