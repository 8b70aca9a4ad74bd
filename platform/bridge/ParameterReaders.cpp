/*
 * Reads each method's fields out of a request's params object. optionalValue finds a key and
 * copies its value, and every typed reader is built on it. A params value that is not a JSON
 * object finds no key, since nlohmann's find returns end() for non-objects. Each read function
 * checks its required fields in order and returns the first failure, so a commit request lacking
 * both token and name reports only "Missing request field: token.".
 */
#include "platform/bridge/ParameterReaders.h"

#include <algorithm>

#include "platform/records/AppFailure.h"

namespace quorvi {
namespace {

constexpr const char* kInvalidUpdatePreference = "Invalid update preference.";

// A present key whose value is null, a number or any other non-text reads as absent, the same as a
// missing key.
std::optional<std::string> optionalString(const std::string& name, const nlohmann::json& params) {
    auto value = optionalValue(name, params);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> optionalBool(const std::string& name, const nlohmann::json& params) {
    auto value = optionalValue(name, params);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// The match is exact and case-sensitive. For example, appearance "Dark" against {"system",
// "light", "dark"} fails isOneOf and reads as absent, so setPreferences leaves that preference
// unchanged rather than failing.
std::optional<std::string> optionalChoice(const std::string& name, const nlohmann::json& params,
                                          std::initializer_list<std::string_view> choices) {
    auto text = optionalString(name, params);
    if (!text || !isOneOf(*text, choices)) return std::nullopt;
    return text;
}

}  // namespace

// Absent and wrongly typed are one case here, so a client sending a number for "id" sees the same
// missing-field message.
Result<std::string> requiredString(const std::string& name, const nlohmann::json& params) {
    auto value = optionalValue(name, params);
    if (!value || !value->is_string()) return AppFailure("Missing request field: " + name + ".");
    return value->get<std::string>();
}

// Callers must check the type themselves, because a key present with JSON null still yields a
// value.
std::optional<nlohmann::json> optionalValue(const std::string& name, const nlohmann::json& params) {
    auto found = params.find(name);
    if (found == params.end()) return std::nullopt;
    return *found;
}

// Compares whole texts byte for byte; an empty list never matches.
bool isOneOf(std::string_view text, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

ChooseProfileParams readChooseProfileParams(const nlohmann::json& params) {
    return {optionalString("source", params)};
}

Result<CommitImportParams> readCommitImportParams(const nlohmann::json& params) {
    auto token = requiredString("token", params);
    if (!token) return token.failure();
    auto name = requiredString("name", params);
    if (!name) return name.failure();
    return CommitImportParams{std::move(*token), std::move(*name), optionalString("replaceId", params)};
}

Result<CancelImportParams> readCancelImportParams(const nlohmann::json& params) {
    auto token = requiredString("token", params);
    if (!token) return token.failure();
    return CancelImportParams{std::move(*token)};
}

Result<RenameProfileParams> readRenameProfileParams(const nlohmann::json& params) {
    auto id = requiredString("id", params);
    if (!id) return id.failure();
    auto name = requiredString("name", params);
    if (!name) return name.failure();
    return RenameProfileParams{std::move(*id), std::move(*name)};
}

Result<RemoveProfileParams> readRemoveProfileParams(const nlohmann::json& params) {
    auto id = requiredString("id", params);
    if (!id) return id.failure();
    return RemoveProfileParams{std::move(*id)};
}

// Only profileId can fail. For example,
// {"profileId":"a","switchConnection":"yes","credentials":[1]} reads as switchConnection false,
// forgetSavedPassword false and empty credentials, because wrongly typed flags fall back to false
// and non-object credentials are dropped.
Result<ConnectParams> readConnectParams(const nlohmann::json& params) {
    auto profileId = requiredString("profileId", params);
    if (!profileId) return profileId.failure();
    ConnectParams read{std::move(*profileId), {}, optionalBool("switchConnection", params).value_or(false),
                       optionalBool("forgetSavedPassword", params).value_or(false)};
    if (auto credentials = optionalValue("credentials", params); credentials && credentials->is_object()) {
        read.credentials = credentials->get<nlohmann::json::object_t>();
    }
    return read;
}

// Each field stays empty unless it is present and valid, so a partial request changes only the
// keys it carries.
SetPreferencesParams readSetPreferencesParams(const nlohmann::json& params) {
    return {
        optionalChoice("appearance", params, {"system", "light", "dark"}),
        optionalChoice("connectionAnimation", params, {"system", "on", "off"}),
        optionalBool("reconnect", params),
        optionalBool("launchAtLogin", params),
    };
}

// Unlike the other optional Booleans, a missing or non-Boolean automatic is an error here rather
// than absent, since the method has nothing else to set.
Result<SetUpdatePreferencesParams> readSetUpdatePreferencesParams(const nlohmann::json& params) {
    auto automatic = optionalBool("automatic", params);
    if (!automatic) return AppFailure(kInvalidUpdatePreference);
    return SetUpdatePreferencesParams{*automatic};
}

}  // namespace quorvi
