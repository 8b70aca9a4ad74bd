// An in-memory keychain for tests: items live in a map, and a test can make any call answer a
// chosen status instead, to reach the failure paths a real keychain rarely takes. It answers
// like SecretServiceKeychain: -25300 for a missing item, -25299 for a duplicate.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/Keychain.h"

namespace quorvi {

class KeychainDouble : public Keychain {
public:
    enum class Call { Update, Add, CopyMatching, Remove };

    // Every later call of this kind answers `status` without touching the items; with an
    // account, only calls on that account do. A scripted copyMatching answers no data, so
    // status 0 there stands for "success without data".
    void fail(Call call, KeychainStatus status, std::string account = {});
    void clearFailures();

    // The data stored under this service and account, if any.
    std::optional<std::string> item(const std::string& service, const std::string& account) const;
    std::size_t itemCount() const;

    KeychainStatus update(const KeychainQuery& query, const std::string& data) override;
    KeychainStatus add(const KeychainQuery& query, const std::string& data) override;
    KeychainStatus copyMatching(const KeychainQuery& query, std::optional<std::string>& data) override;
    KeychainStatus remove(const KeychainQuery& query) override;

private:
    struct Script {
        Call call;
        KeychainStatus status;
        std::string account;  // empty: every account
    };

    std::optional<KeychainStatus> scriptedFailure(Call call, const KeychainQuery& query) const;

    std::map<std::pair<std::string, std::string>, std::string> items_;
    std::vector<Script> failures_;
};

}  // namespace quorvi
