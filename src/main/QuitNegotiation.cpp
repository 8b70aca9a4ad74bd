#include "src/main/QuitNegotiation.h"

#include "src/main/ExitCodes.h"
#include "src/main/MenuEvents.h"
#include "src/main/WindowBehaviour.h"
#include "src/platform/PlatformClient.h"

namespace quorvi {

void request_quit(const AppHandle& app) {
    if (app.runtime->quitting.exchange(true)) return;
    app.spawn(prepare_quit_task(app));
}

asio::awaitable<void> prepare_quit_task(AppHandle app) {
    // The operation lock is not taken: a quit is negotiated even while an operation holds it.
    auto answer = co_await PlatformClient::request("prepareQuit", nlohmann::json::object());
    if (!answer) {
        show_main_window(app);
        (void)emit_native_error(app, answer.failure().description);
    } else if (answer.value().is_boolean() && answer.value().get<bool>()) {
        // Set before the exit request, so the run-event handler lets that request pass.
        app.runtime->allow_exit = true;
        app.shell->request_exit(kExitAgreedQuit);
    }
    app.runtime->quitting = false;
}

}  // namespace quorvi
