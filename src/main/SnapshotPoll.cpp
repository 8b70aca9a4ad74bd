/*
 * Polls the platform layer's snapshot and mirrors it onto the window theme and the tray menu and
 * tooltip. apply_snapshot stores the snapshot for other readers. applyTheme and applyTray then
 * each compare it against a cached value in Runtime, under that value's own mutex, so an unchanged
 * snapshot does no native work.
 */
#include "src/main/SnapshotPoll.h"

#include "src/main/SnapshotFields.h"
#include "src/main/MenuEvents.h"
#include "src/main/ShellMenus.h"
#include "src/main/WindowBehaviour.h"
#include "src/platform/PlatformClient.h"

namespace quorvi {

namespace {

std::string appearanceOf(const nlohmann::json& snapshot) {
    // A missing or non-text appearance falls back to light, which theme_for maps to a fixed light
    // theme.
    return snapshot_text(snapshot, "preferences", "appearance").value_or("light");
}

std::string phaseOf(const nlohmann::json& snapshot) {
    return snapshot_text(snapshot, "status", "phase").value_or("disconnected");
}

void applyTheme(const AppHandle& app, const nlohmann::json& snapshot) {
    auto appearance = appearanceOf(snapshot);
    // Held across the lookup and set_theme, so the compare, apply and cache update form one step
    // for concurrent callers.
    std::lock_guard lock(app.runtime->appearance_mutex);
    if (app.runtime->appearance == appearance) return;
    // Without the window the cache stays as it was, so a later snapshot tries again.
    auto window = find_main_window(app);
    if (!window) return;
    if (window->set_theme(theme_for(appearance))) app.runtime->appearance = appearance;
}

void applyTray(const AppHandle& app, const nlohmann::json& snapshot) {
    auto item = find_menu_bar_item(app);
    if (!item) return;
    auto key = menu_key(snapshot);
    std::lock_guard lock(app.runtime->tray_key_mutex);
    if (app.runtime->tray_key == key) return;
    // A menu that cannot be installed is not retried until the key changes again.
    (void)item->set_menu(tray_menu(snapshot));
    app.runtime->tray_key = key;
    (void)item->set_tooltip(kStatusPrefix + phaseOf(snapshot));
}

}  // namespace

webview::Theme theme_for(const std::string& appearance) {
    if (appearance == "light") return webview::Theme::Light;
    if (appearance == "dark") return webview::Theme::Dark;
    return webview::Theme::None;
}

std::string menu_key(const nlohmann::json& snapshot) {
    // A missing profiles member becomes null, so a snapshot without profiles still gives a
    // three-element key, e.g. [null,"connected","a"].
    nlohmann::json profiles = snapshot.is_object() && snapshot.contains("profiles") ? snapshot["profiles"] : nullptr;
    nlohmann::json key = nlohmann::json::array(
        {profiles, snapshot_member(snapshot, "status", "phase"), snapshot_member(snapshot, "status", "profileId")});
    // Invalid UTF-8 is replaced rather than thrown on, so any snapshot yields a key.
    return key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

webview::Menu tray_menu(const nlohmann::json& snapshot) {
    auto phase = phaseOf(snapshot);
    auto connectedId = snapshot_text(snapshot, "status", "profileId");
    webview::Menu menu;
    menu.push_back(webview::TextItem{"status", kStatusPrefix + phase, false, std::nullopt});
    menu.push_back(webview::Separator{});
    const nlohmann::json* profiles = snapshot.is_object() && snapshot.contains("profiles") ? &snapshot["profiles"] : nullptr;
    if (profiles && profiles->is_array()) {
        for (const auto& profile : *profiles) {
            if (!profile.is_object()) continue;
            auto id = profile.find("id");
            auto name = profile.find("name");
            if (id == profile.end() || name == profile.end() || !id->is_string() || !name->is_string()) continue;
            auto idText = id->get<std::string>();
            // A profile is checked only while the phase is connected and its id equals
            // status.profileId. Profiles without a text id and name were skipped above.
            bool checked = phase == "connected" && connectedId == idText;
            menu.push_back(webview::TextItem{std::string(kProfileItemPrefix) + idText,
                                             (checked ? kCheckMark : "") + name->get<std::string>(), true,
                                             std::nullopt});
        }
    }
    // Disconnect is offered while a connection exists or is being made. Its id reaches
    // disconnect_task through on_menu_event.
    if (phase == "connected" || phase == "connecting" || phase == "reconnecting") {
        menu.push_back(webview::TextItem{"disconnect", "Disconnect", true, std::nullopt});
    }
    menu.push_back(webview::Separator{});
    for (auto& item : tray_startup_menu()) menu.push_back(std::move(item));
    return menu;
}

void apply_snapshot(const AppHandle& app, const nlohmann::json& snapshot) {
    {
        // The snapshot is stored in its own scope, so this mutex is released before the appearance
        // and tray mutexes are taken. Runtime never holds two at once.
        std::lock_guard lock(app.runtime->last_snapshot_mutex);
        app.runtime->last_snapshot = snapshot;
    }
    applyTheme(app, snapshot);
    applyTray(app, snapshot);
}

asio::awaitable<void> poll_snapshot(AppHandle app) {
    asio::steady_timer timer(app.executor);
    for (;;) {
        // The lock is not taken; an error is dropped and the next request follows as usual.
        auto snapshot = co_await PlatformClient::request("snapshot", nlohmann::json::object());
        if (snapshot) apply_snapshot(app, snapshot.value());
        // The timer starts after the answer arrives, so a slow request delays the next one rather
        // than overlapping it.
        timer.expires_after(kSnapshotPollInterval);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace quorvi
