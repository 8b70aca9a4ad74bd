// Reading a request's params object, and the parameter record of each method that takes any.
// A required text that is missing or not a text fails with "Missing request field: <key>.";
// every other value of the wrong type counts as absent.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "system/Result.h"

namespace quorvi {

Result<std::string> requiredString(const std::string& name, const nlohmann::json& params);
// The value when the key is present (JSON null included).
std::optional<nlohmann::json> optionalValue(const std::string& name, const nlohmann::json& params);
bool isOneOf(std::string_view text, std::initializer_list<std::string_view> list);

struct ChooseProfileParams {
    std::optional<std::string> source;
};
struct CommitImportParams {
    std::string token;
    std::string name;
    std::optional<std::string> replaceId;
};
struct CancelImportParams {
    std::string token;
};
struct RenameProfileParams {
    std::string id;
    std::string name;
};
struct RemoveProfileParams {
    std::string id;
};
struct ConnectParams {
    std::string profileId;
    nlohmann::json::object_t credentials;
    bool switchConnection = false;
    // The saved password is used by this connect once more and then no longer kept.
    bool forgetSavedPassword = false;
};
struct SetPreferencesParams {
    std::optional<std::string> appearance;
    std::optional<std::string> connectionAnimation;
    std::optional<bool> reconnect;
    std::optional<bool> launchAtLogin;
};
struct SetUpdatePreferencesParams {
    bool automatic = false;
};

ChooseProfileParams readChooseProfileParams(const nlohmann::json& params);
Result<CommitImportParams> readCommitImportParams(const nlohmann::json& params);
Result<CancelImportParams> readCancelImportParams(const nlohmann::json& params);
Result<RenameProfileParams> readRenameProfileParams(const nlohmann::json& params);
Result<RemoveProfileParams> readRemoveProfileParams(const nlohmann::json& params);
Result<ConnectParams> readConnectParams(const nlohmann::json& params);
// Values outside their lists are left out.
SetPreferencesParams readSetPreferencesParams(const nlohmann::json& params);
// "Invalid update preference." unless `automatic` is a Boolean.
Result<SetUpdatePreferencesParams> readSetUpdatePreferencesParams(const nlohmann::json& params);

}  // namespace quorvi
