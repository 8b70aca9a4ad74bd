#include "src/main/PageCommand.h"

#include <array>
#include <algorithm>
#include <string_view>

#include "src/main/SnapshotPoll.h"
#include "src/main/WindowBehaviour.h"
#include "src/platform/PlatformClient.h"
#include "webview/Origin.h"

namespace quorvi {

namespace {

// Every platform method except "prepareQuit", which only the shell's quit negotiation sends.
constexpr std::array<std::string_view, 14> kAllowedMethods = {
    "snapshot",       "connect",       "disconnect",        "chooseProfile",   "commitImport",
    "cancelImport",   "renameProfile", "removeProfile",     "setPreferences",  "exportDiagnostics",
    "showLicenses",   "checkForUpdates", "setUpdatePreferences", "savedSignIn"};

// Methods that only read take no part in the operation lock: a sign-in dialog that opens while
// an action runs still learns what is saved.
constexpr std::array<std::string_view, 2> kReadingMethods = {"snapshot", "savedSignIn"};

bool paramsAcceptable(const nlohmann::json& params) {
    if (!params.is_object()) return false;
    // The limit counts the compact form: whitespace the page sent does not count.
    return params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() <= kMaxParamsBytes;
}

}  // namespace

bool invoke_handler(const AppHandle& app, webview::Invocation invocation) {
    if (invocation.command != kNativeCommand) return false;
    const auto& args = invocation.args;
    auto respond = std::move(invocation.respond);
    if (!args.is_object() || !args.contains("method") || !args["method"].is_string()) {
        respond(shellFailure(kMissingMethod));
        return true;
    }
    if (!args.contains("params")) {
        respond(shellFailure(kMissingParams));
        return true;
    }
    asio::co_spawn(app.executor,
                   native_command(app, std::move(invocation.caller), args["method"].get<std::string>(), args["params"]),
                   [respond = std::move(respond)](std::exception_ptr error, PlatformResult result) {
                       // The task's failures are values; an exception would be a defect, and the
                       // page still gets its one answer.
                       respond(error ? PlatformResult(shellFailure(kInvalidRequest)) : std::move(result));
                   });
    return true;
}

asio::awaitable<PlatformResult> native_command(AppHandle app, webview::Caller caller, std::string method,
                                               nlohmann::json params) {
    if (caller.address.empty() || !webview::origin_of(caller.address)) co_return shellFailure(kCannotVerifyWindow);
    if (caller.label != kMainWindowLabel || !webview::is_page_origin(caller.address)) {
        co_return shellFailure(kUntrustedRequest);
    }
    if (std::find(kAllowedMethods.begin(), kAllowedMethods.end(), method) == kAllowedMethods.end()) {
        co_return shellFailure(kUnsupportedCommand);
    }
    if (!paramsAcceptable(params)) co_return shellFailure(kInvalidParams);

    bool isSnapshot = method == "snapshot";
    std::optional<OperationLock::Permit> permit;
    if (std::find(kReadingMethods.begin(), kReadingMethods.end(), method) == kReadingMethods.end()) {
        permit = app.runtime->operation_lock.try_take();
        if (!permit) co_return shellFailure(kOperationInProgress);
    }
    auto result = co_await PlatformClient::request(method, std::move(params));
    if (result && isSnapshot) apply_snapshot(app, result.value());
    co_return result;  // the permit is released here, before the page receives the answer
}

}  // namespace quorvi
