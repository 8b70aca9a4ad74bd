#include "src/main/MenuEvents.h"

#include "src/main/QuitNegotiation.h"
#include "src/main/SnapshotFields.h"
#include "src/main/WindowBehaviour.h"
#include "src/platform/PlatformClient.h"

namespace quorvi {

namespace {

// The last snapshot says that this profile is connected.
bool isConnected(const AppHandle& app, std::string_view profileId) {
    auto snapshot = app.runtime->snapshot_copy();
    auto id = snapshot_text(snapshot, "status", "profileId");
    auto phase = snapshot_text(snapshot, "status", "phase");
    return id && *id == profileId && phase && *phase == "connected";
}

void connectProfile(const AppHandle& app, std::string_view profileId) {
    show_main_window(app);
    if (isConnected(app, profileId)) return;
    (void)app.shell->emit(kConnectProfileEvent, nlohmann::json(std::string(profileId)).dump());
}

// Waits for the lock, sends the method and reports a failure; the lock is held until after the
// failure has been reported.
asio::awaitable<void> lockedMenuTask(AppHandle app, const char* method, bool showOnFailure) {
    auto permit = co_await app.runtime->operation_lock.take();
    auto result = co_await PlatformClient::request(method, nlohmann::json::object());
    if (!result) {
        if (showOnFailure) show_main_window(app);
        (void)emit_native_error(app, result.failure().description);
    }
}

}  // namespace

void on_menu_event(const AppHandle& app, std::string_view id) {
    if (id == "check-updates") {
        show_main_window(app);
        app.spawn(check_for_updates_task(app));
    } else if (id == "disconnect") {
        app.spawn(disconnect_task(app));
    } else if (id == "open") {
        show_main_window(app);
    } else if (id == "quit") {
        request_quit(app);
    } else if (id.starts_with(kProfileItemPrefix)) {
        connectProfile(app, id.substr(kProfileItemPrefix.size()));
    }
}

asio::awaitable<void> check_for_updates_task(AppHandle app) {
    // The window was shown when the item was chosen; it is not shown again on failure.
    co_await lockedMenuTask(app, "checkForUpdates", false);
}

asio::awaitable<void> disconnect_task(AppHandle app) {
    co_await lockedMenuTask(app, "disconnect", true);
}

Result<void> emit_native_error(const AppHandle& app, std::string message) {
    return app.shell->emit(kNativeErrorEvent,
                           nlohmann::json(std::move(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace quorvi
