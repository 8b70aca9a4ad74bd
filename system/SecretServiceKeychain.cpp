#include "system/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <memory>
#include <vector>

namespace quorvi {
namespace {

// Our own schema, so items of other programs that happen to use "service" and "account"
// attributes are never matched (libsecret also matches on the schema's name).
const SecretSchema* schema() {
    static const SecretSchema kSchema = [] {
        SecretSchema built{};
        built.name = "com.quorvi.vpn.GenericPassword";
        built.flags = SECRET_SCHEMA_NONE;
        built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return built;
    }();
    return &kSchema;
}

constexpr const char* kContentType = "application/octet-stream";
constexpr const char* kLabelPrefix = "Quorvi VPN ";

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, ObjectUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

KeychainStatus statusFor(const GError* error) {
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED: return kKeychainInteractionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT: return kKeychainItemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS: return kKeychainDuplicateItem;
        default: return kKeychainInternalComponent;
        }
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
            return kKeychainAuthFailed;
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_NETWORK:
        case G_DBUS_ERROR_ADDRESS_IN_USE:
        case G_DBUS_ERROR_BAD_ADDRESS:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return kKeychainNotAvailable;
        default:
            return kKeychainInternalComponent;
        }
    }
    if (error->domain == G_IO_ERROR) {
        // An error of the service that GIO has no name for arrives as a remote D-Bus error.
        if (error->code == G_IO_ERROR_DBUS_ERROR) return kKeychainInternalComponent;
        if (error->code == G_IO_ERROR_CANCELLED) return kKeychainUserCanceled;
        // The rest come from reaching the bus itself: no address, no socket, a closed connection.
        return kKeychainNotAvailable;
    }
    return kKeychainInternalComponent;
}

// D-Bus strings must be UTF-8 without NUL bytes; libsecret would abort on anything else.
bool isDBusString(const std::string& text) {
    return text.find('\0') == std::string::npos &&
           g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The connection to the service and the items of our schema that match a query.
struct Matches {
    KeychainStatus status = kKeychainSuccess;
    ServicePtr service;
    TablePtr attributes;
    std::vector<ItemPtr> items;
};

// Finds every matching item in every collection. With `unlock`, locked items are unlocked
// through the service (which may prompt); an item that stays locked fails the search, since
// neither its data nor a change to it is within reach.
Matches findItems(const KeychainQuery& query, bool unlock) {
    Matches matches;
    if (!isDBusString(query.service) || !isDBusString(query.account)) {
        matches.status = kKeychainParam;
        return matches;
    }
    GError* rawError = nullptr;
    matches.service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError));
    ErrorPtr error(rawError);
    if (error) {
        matches.status = statusFor(error.get());
        return matches;
    }
    matches.attributes.reset(secret_attributes_build(schema(), "service", query.service.c_str(),
                                                     "account", query.account.c_str(), nullptr));
    int flags = SECRET_SEARCH_ALL;
    if (unlock) flags |= SECRET_SEARCH_UNLOCK;
    GList* found = secret_service_search_sync(matches.service.get(), schema(), matches.attributes.get(),
                                              static_cast<SecretSearchFlags>(flags), nullptr, &rawError);
    error.reset(rawError);
    for (GList* link = found; link != nullptr; link = link->next) {
        matches.items.emplace_back(static_cast<SecretItem*>(link->data));
    }
    g_list_free(found);
    if (error) {
        matches.status = statusFor(error.get());
        return matches;
    }
    if (unlock) {
        for (const ItemPtr& item : matches.items) {
            if (secret_item_get_locked(item.get())) {
                matches.status = kKeychainInteractionNotAllowed;
                return matches;
            }
        }
    }
    return matches;
}

ValuePtr secretValue(const std::string& data) {
    return ValuePtr(secret_value_new(data.data(), static_cast<gssize>(data.size()), kContentType));
}

}  // namespace

KeychainStatus SecretServiceKeychain::update(const KeychainQuery& query, const std::string& data) {
    Matches matches = findItems(query, true);
    if (matches.status != kKeychainSuccess) return matches.status;
    if (matches.items.empty()) return kKeychainItemNotFound;
    ValuePtr value = secretValue(data);
    for (const ItemPtr& item : matches.items) {
        GError* rawError = nullptr;
        secret_item_set_secret_sync(item.get(), value.get(), nullptr, &rawError);
        ErrorPtr error(rawError);
        if (error) return statusFor(error.get());
    }
    return kKeychainSuccess;
}

KeychainStatus SecretServiceKeychain::add(const KeychainQuery& query, const std::string& data) {
    // A locked item is still a duplicate, so the check needs no unlock.
    Matches matches = findItems(query, false);
    if (matches.status != kKeychainSuccess) return matches.status;
    if (!matches.items.empty()) return kKeychainDuplicateItem;
    const std::string label = kLabelPrefix + query.account;
    ValuePtr value = secretValue(data);
    GError* rawError = nullptr;
    secret_service_store_sync(matches.service.get(), schema(), matches.attributes.get(),
                              SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                              &rawError);
    ErrorPtr error(rawError);
    if (!error) return kKeychainSuccess;
    // With no default collection the service offers to create one; when that is refused, the
    // store reaches for a collection that does not exist.
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT)) {
        return kKeychainNoDefaultKeychain;
    }
    return statusFor(error.get());
}

KeychainStatus SecretServiceKeychain::copyMatching(const KeychainQuery& query,
                                                   std::optional<std::string>& data) {
    data.reset();
    Matches matches = findItems(query, true);
    if (matches.status != kKeychainSuccess) return matches.status;
    if (matches.items.empty()) return kKeychainItemNotFound;
    // Loading the one secret itself, rather than through the search, reports why it failed.
    SecretItem* item = matches.items.front().get();
    GError* rawError = nullptr;
    secret_item_load_secret_sync(item, nullptr, &rawError);
    ErrorPtr error(rawError);
    if (error) return statusFor(error.get());
    ValuePtr value(secret_item_get_secret(item));
    if (value) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        data.emplace(bytes, length);
    }
    return kKeychainSuccess;
}

KeychainStatus SecretServiceKeychain::remove(const KeychainQuery& query) {
    Matches matches = findItems(query, true);
    if (matches.status != kKeychainSuccess) return matches.status;
    if (matches.items.empty()) return kKeychainItemNotFound;
    for (const ItemPtr& item : matches.items) {
        GError* rawError = nullptr;
        secret_item_delete_sync(item.get(), nullptr, &rawError);
        ErrorPtr error(rawError);
        if (error) return statusFor(error.get());
    }
    return kKeychainSuccess;
}

}  // namespace quorvi
