/*
 * Keeps items in a map keyed by service and account, and lets a test script answers for each kind
 * of call. Each keychain call first asks scriptedFailure: a matching script answers its status and
 * leaves the items untouched; otherwise the call acts on the map and answers success, not-found or
 * duplicate. Scripts pile up until clearFailures empties them.
 */
#include "system/KeychainDouble.h"

#include "system/Keychain.h"

namespace quorvi {

void KeychainDouble::fail(Call call, KeychainStatus status, std::string account) {
    // Appended, not replaced: earlier scripts stay, and a later one shadows them only for the
    // calls it matches.
    failures_.push_back({call, status, std::move(account)});
}

void KeychainDouble::clearFailures() {
    failures_.clear();
}

std::optional<std::string> KeychainDouble::item(const std::string& service,
                                                const std::string& account) const {
    auto found = items_.find({service, account});
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

std::size_t KeychainDouble::itemCount() const {
    return items_.size();
}

// The most recent matching script wins, so a test can narrow or override an earlier one.
std::optional<KeychainStatus> KeychainDouble::scriptedFailure(Call call,
                                                              const KeychainQuery& query) const {
    for (auto failure = failures_.rbegin(); failure != failures_.rend(); ++failure) {
        // An empty script account matches every account. Example: scripts (Add,
        // kKeychainNotAvailable, "") then (Add, 0, "a") make add on "a" answer 0 and add on "b"
        // answer kKeychainNotAvailable.
        if (failure->call == call && (failure->account.empty() || failure->account == query.account)) {
            return failure->status;
        }
    }
    return std::nullopt;
}

KeychainStatus KeychainDouble::update(const KeychainQuery& query, const std::string& data) {
    if (auto status = scriptedFailure(Call::Update, query)) return *status;
    auto found = items_.find({query.service, query.account});
    if (found == items_.end()) return kKeychainItemNotFound;
    found->second = data;
    return kKeychainSuccess;
}

KeychainStatus KeychainDouble::add(const KeychainQuery& query, const std::string& data) {
    if (auto status = scriptedFailure(Call::Add, query)) return *status;
    return items_.try_emplace({query.service, query.account}, data).second ? kKeychainSuccess
                                                                            : kKeychainDuplicateItem;
}

KeychainStatus KeychainDouble::copyMatching(const KeychainQuery& query, std::optional<std::string>& data) {
    // Cleared first, so a scripted or not-found answer never leaves data from an earlier call in
    // the caller's variable.
    data.reset();
    if (auto status = scriptedFailure(Call::CopyMatching, query)) return *status;
    auto found = items_.find({query.service, query.account});
    if (found == items_.end()) return kKeychainItemNotFound;
    data = found->second;
    return kKeychainSuccess;
}

KeychainStatus KeychainDouble::remove(const KeychainQuery& query) {
    if (auto status = scriptedFailure(Call::Remove, query)) return *status;
    return items_.erase({query.service, query.account}) > 0 ? kKeychainSuccess : kKeychainItemNotFound;
}

}  // namespace quorvi
