// Start-up: the shell state, the handlers, the compiled-in context built on a thread with an
// 8 MiB stack, the application built from it, and the event loop on the main thread. Returns the
// process's exit code: 0 after an agreed quit, 101 when start-up fails (with its message on
// standard error).
#pragma once

#include <functional>

#include "webview/ShellConfig.h"

namespace quorvi {

inline constexpr const char* kThreadFailure = "unable to create thread with 8MiB stack";
inline constexpr const char* kContextFailure = "The generated application context failed during creation.";
inline constexpr const char* kCouldNotStart = "Quorvi VPN could not start";
inline constexpr const char* kSetupFailed = "Failed to setup app: ";

// makeContext is the context builder; the application passes app_context.
int start_application(std::function<webview::ShellConfig()> makeContext);

}  // namespace quorvi
