// The platform layer pushes nothing, so the shell polls the snapshot and makes its three native
// surfaces follow it: the theme of the window "main", and the tray item's menu and tooltip.
// apply_snapshot runs on worker threads, also twice at once (the poll beside a page command).
#pragma once

#include <string>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "src/main/AppHandle.h"
#include "webview/Menu.h"

namespace quorvi {

inline constexpr const char* kStatusPrefix = "Quorvi VPN · ";
inline constexpr const char* kCheckMark = "✓ ";

// Asks for a snapshot at once and then this long after each answer, for the life of the process.
inline constexpr auto kSnapshotPollInterval = std::chrono::seconds(2);

asio::awaitable<void> poll_snapshot(AppHandle app);

void apply_snapshot(const AppHandle& app, const nlohmann::json& snapshot);

// The compact text of [profiles, status.phase, status.profileId]; the menu is rebuilt only when
// it changes.
std::string menu_key(const nlohmann::json& snapshot);

// The tray item's menu for this snapshot.
webview::Menu tray_menu(const nlohmann::json& snapshot);

// "light" and "dark" fix the window's theme; any other text follows the desktop.
webview::Theme theme_for(const std::string& appearance);

}  // namespace quorvi
