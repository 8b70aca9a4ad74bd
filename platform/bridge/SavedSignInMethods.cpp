// The sign-in dialog's view of a profile's saved credentials. On Linux the web view offers no
// saved sign-ins of its own, so the application is that offer: the dialog learns the saved user
// name and whether a password is saved (never the password: connect completes an empty password
// from the keyring itself), and a connect can stop keeping the saved password. Asked only when
// the dialog opens, since each read may meet a locked keyring and its unlock prompt.
#include "platform/bridge/ParameterReaders.h"
#include "platform/bridge/PlatformBridge.h"

namespace quorvi {
namespace {

constexpr const char* kProfileIdKey = "profileId";

struct SavedSignIn {
    std::string username;
    std::string password;
};

// The saved item as connect reads it; an item that is missing, unreadable or not two texts is
// no saved sign-in at all.
std::optional<SavedSignIn> readSavedSignIn(Vault& vault, const std::string& profileId) {
    auto data = vault.read(Vault::credentialsAccount(profileId));
    if (!data) return std::nullopt;
    const auto saved = nlohmann::json::parse(*data, nullptr, false);
    if (!saved.is_object()) return std::nullopt;
    const auto text = [&](const char* key) {
        const auto value = saved.find(key);
        return value != saved.end() && value->is_string() ? value->get<std::string>() : std::string();
    };
    return SavedSignIn{text("username"), text("password")};
}

}  // namespace

Task<Result<nlohmann::json>> PlatformBridge::savedSignIn(const nlohmann::json& params) {
    auto profileId = requiredString(kProfileIdKey, params);
    if (!profileId) co_return profileId.failure();
    const auto saved = readSavedSignIn(*vault_, *profileId);
    co_return nlohmann::json{{"username", saved ? saved->username : ""},
                             {"passwordSaved", saved && !saved->password.empty()}};
}

// The connect that stops keeping the saved password still signs in with it, when the request
// brings no password of its own; the item keeps only the user name, so that no later connect
// fills an empty password from it. Done before the set-up starts: the password then travels
// only in this request's credentials.
Result<void> PlatformBridge::takeSavedPassword(const std::string& profileId, nlohmann::json::object_t& credentials) {
    const auto saved = readSavedSignIn(*vault_, profileId);
    if (!saved || saved->password.empty()) return {};
    const auto sent = credentials.find("password");
    if (sent == credentials.end() || !sent->second.is_string() || sent->second.get_ref<const std::string&>().empty()) {
        credentials["password"] = saved->password;
    }
    return vault_->save(Vault::credentialsAccount(profileId), nlohmann::json{{"username", saved->username}}.dump());
}

}  // namespace quorvi
