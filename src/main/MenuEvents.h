// The chosen items of both menus arrive here as ids, on the main thread. The handler never waits
// for the platform layer: it shows the window, starts quit negotiation, starts one of the two
// menu tasks, or tells the page to connect a profile.
#pragma once

#include <string>
#include <string_view>

#include <asio.hpp>

#include "src/main/AppHandle.h"

namespace quorvi {

inline constexpr const char* kConnectProfileEvent = "connect-profile";
inline constexpr const char* kNativeErrorEvent = "native-error";
inline constexpr std::string_view kProfileItemPrefix = "profile:";

void on_menu_event(const AppHandle& app, std::string_view id);

asio::awaitable<void> check_for_updates_task(AppHandle app);
asio::awaitable<void> disconnect_task(AppHandle app);

// Sends "native-error" with the message to every web view; every caller drops the failure.
Result<void> emit_native_error(const AppHandle& app, std::string message);

}  // namespace quorvi
