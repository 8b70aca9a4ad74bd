// User defaults in memory for tests; a test can make every write fail and give the notice of
// an unreadable file.
#pragma once

#include "system/UserDefaults.h"

namespace quorvi {

class UserDefaultsDouble final : public UserDefaults {
public:
    nlohmann::json values = nlohmann::json::object();
    std::optional<Failure> writeFailure;
    std::optional<std::string> notice;

    std::optional<nlohmann::json> value(const std::string& key) const override {
        auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return *found;
    }
    Result<void> setValue(const std::string& key, nlohmann::json value) override {
        values[key] = std::move(value);
        if (writeFailure) return *writeFailure;
        return {};
    }
    std::optional<std::string> unreadableNotice() const override { return notice; }
};

}  // namespace quorvi
