#include "webview/MainThread.h"

#include <glib.h>

namespace quorvi::webview {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void post_to_main(std::function<void()> fn) {
    auto* owned = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quorvi::webview
