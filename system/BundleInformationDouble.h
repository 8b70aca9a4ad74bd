// Information keys that a test sets.
#pragma once

#include "system/BundleInformation.h"

namespace quorvi {

class BundleInformationDouble final : public BundleInformation {
public:
    // Starts as an empty JSON object, so value() can look keys up with find before a test assigns
    // any.
    nlohmann::json keys = nlohmann::json::object();

    std::optional<nlohmann::json> value(const std::string& key) const override {
        auto found = keys.find(key);
        if (found == keys.end()) return std::nullopt;
        return *found;
    }
};

}  // namespace quorvi
