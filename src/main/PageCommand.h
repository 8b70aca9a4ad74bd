// The page's one command, native_command {method, params}: its caller checks, the operation lock
// for state-changing methods, and the hand-over to the platform layer. Each call runs as its own
// task on the asynchronous runtime.
#pragma once

#include <string>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "src/main/AppHandle.h"
#include "src/platform/PlatformResult.h"

namespace quorvi {

inline constexpr const char* kNativeCommand = "native_command";
inline constexpr std::size_t kMaxParamsBytes = 65536;

inline constexpr const char* kCannotVerifyWindow = "Cannot verify the application window.";
inline constexpr const char* kUntrustedRequest = "Untrusted application request.";
inline constexpr const char* kUnsupportedCommand = "Unsupported application command.";
inline constexpr const char* kInvalidParams = "Invalid command parameters.";
inline constexpr const char* kOperationInProgress = "Another operation is in progress.";
// The shell's own argument errors, before native_command is entered.
inline constexpr const char* kMissingMethod = "The command needs a method text.";
inline constexpr const char* kMissingParams = "The command needs params.";

// Routes a page call: native_command is started as a task and reported handled; any other
// command name is left to the web-view shell, which refuses it.
bool invoke_handler(const AppHandle& app, webview::Invocation invocation);

asio::awaitable<PlatformResult> native_command(AppHandle app, webview::Caller caller, std::string method,
                                               nlohmann::json params);

}  // namespace quorvi
