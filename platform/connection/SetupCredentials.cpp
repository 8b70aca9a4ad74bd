// The credentials step of a set-up: save them when asked, and fill an empty password (and any
// other empty text) from the saved item. Every key the page sent is forwarded.
#include "platform/connection/VPNController.h"

#include "platform/records/JSONCoding.h"

namespace quorvi {

namespace {

std::string textAt(const VPNController::ConnectCredentials& credentials, const std::string& key) {
    auto found = credentials.find(key);
    return found != credentials.end() && found->second.is_string() ? found->second.get<std::string>() : std::string();
}

bool isNonEmptyText(const VPNController::ConnectCredentials& credentials, const std::string& key) {
    auto found = credentials.find(key);
    return found != credentials.end() && found->second.is_string() && !found->second.get_ref<const std::string&>().empty();
}

}  // namespace

Result<VPNController::ConnectCredentials> VPNController::completeCredentials(const VPNProfile& profile,
                                                                             ConnectCredentials credentials) {
    const std::string account = Vault::credentialsAccount(profile.id);
    auto savePassword = credentials.find("savePassword");
    if (savePassword != credentials.end() && savePassword->second == true) {
        auto item = encodeJSON({{"username", textAt(credentials, "username")}, {"password", textAt(credentials, "password")}});
        if (!item) return item.failure();
        if (auto saved = vault_.save(account, *item); !saved) return saved.failure();
    }
    if (isNonEmptyText(credentials, "password")) return credentials;

    // A saved item that is missing, unreadable or not of our form fills nothing, and says nothing.
    auto item = vault_.read(account);
    if (!item) return credentials;
    auto saved = parseJSON(*item);
    if (!saved || !saved->is_object()) return credentials;
    for (const auto& [key, value] : saved->items()) {
        if (!value.is_string()) return credentials;
    }
    for (const auto& [key, value] : saved->items()) {
        if (!isNonEmptyText(credentials, key)) credentials[key] = value;
    }
    return credentials;
}

}  // namespace quorvi
